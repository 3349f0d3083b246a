// Writes the starting corpus of every fuzz target from the testkit's builders: the synthetic
// game's files and small streams, a few of each, into <folder>/<target>/. Nothing of it is
// kept in the repository; scripts/fuzz runs this before the targets.
//
// Usage: fuzz_seeds <folder>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/disc/disc_image.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/engine/navigator.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/front/attract.hpp"
#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/result_camera.hpp"
#include "vantrel/formats/stack_tables.hpp"
#include "vantrel/formats/qoi.hpp"
#include "vantrel/formats/replay_file.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/gpu/pipeline_cache.hpp"
#include "vantrel/image/rgba.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bit_writer.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/cabinet_writer.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/dib.hpp"
#include "vantrel/testkit/lettering_art.hpp"
#include "vantrel/testkit/media_tools.hpp"
#include "vantrel/testkit/mpeg1_writer.hpp"
#include "vantrel/testkit/oracle_csv.hpp"
#include "vantrel/testkit/pes_mux.hpp"
#include "vantrel/testkit/resource_dir.hpp"
#include "vantrel/testkit/route_builder.hpp"
#include "vantrel/testkit/sector_wrap.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"
#include "vantrel/testkit/synth_pe.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"
#include "vantrel/testkit/synth_save.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::testkit;
namespace fs = std::filesystem;

// Seeds gathered in memory under the name of their target, which becomes the folder name. The
// builder functions below fill it, and main writes it out only after the last of them has
// returned, so a builder that throws leaves the disk as it was. A seed's position in its vector
// becomes the number in its file name, so a new seed belongs after the old ones if their numbers
// are to stay.
std::map<std::string, std::vector<Bytes>> corpus;

// Takes the bytes by value, so one image can be given to several targets and each keeps a copy of
// its own. The first seed for a name creates its entry. Equal seeds are not merged.
void add(const std::string& target, Bytes bytes) { corpus[target].push_back(std::move(bytes)); }

// Takes `a` by value and extends the copy, so a named image passed here stays usable for further
// seeds. Most callers use it to put parameters behind a format. Read with fuzz::Tail such bytes
// come back last first, so four bytes in little-endian order at the end give their number through
// u32.
Bytes concat(Bytes a, std::span<const std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The same image with its long zero stretches backed by one shared block of zeros in the
// file, and everything else kept: every address reads the same bytes, in a file a fuzzer can
// mutate at a useful rate (the synthetic executable is mostly zeros). Data keeps a margin of
// zeros on both sides, so that a table read running from data into zeros stays inside one
// section.
constexpr std::uint32_t kPage = 0x400;
// Pages kept on each side of a page that holds data: with data in page 5 alone, pages 4, 5 and 6
// are kept.
constexpr std::uint32_t kMarginPages = 1;
// Size of the shared zero block in pages, 0x1000 bytes in all, and also the shortest zero stretch
// worth sharing. Shorter ones are copied as data.
constexpr std::uint32_t kZeroPages = 4;

// Works in four steps: mark the pages to keep, cut each section into data runs and zero runs, lay
// the runs out as sections of a new image in which all zero runs point at one block, then compare
// both images word by word. One original section may become several of the same name at adjoining
// addresses. Throws std::runtime_error when either image does not parse or a word differs.
Bytes compact_pe(const Bytes& full) {
    auto image = PeImage::parse(full);
    if (!image) throw std::runtime_error("synthetic executable does not parse");
    struct Run {
        std::string name;
        std::uint32_t va;
        std::uint32_t len;
        bool zero;
        std::size_t from;  // file offset in `full`
    };
    // Filled in section order and by rising address within a section. The merge further down looks
    // only at the last run, so it depends on that order.
    std::vector<Run> runs;
    for (const PeSection& s : image->sections) {
        // Bytes past the raw size are not in the file, and bytes past the virtual size are padding
        // outside the section, so the smaller of the two bounds the work. A section without file
        // bytes gives no run and is absent from the result.
        const std::uint32_t len = std::min(s.raw_size, s.virtual_size);
        // Rounds up, so a partial last page counts: 0x401 bytes make two pages.
        const std::uint32_t pages = (len + kPage - 1) / kPage;
        std::vector<bool> keep(pages, false);
        for (std::uint32_t p = 0; p < pages; ++p) {
            const std::size_t from = std::size_t{s.raw_offset} + std::size_t{p} * kPage;
            // The last page may be short: with a length of 0x500, page 1 has 0x100 bytes. Testing
            // a full page there would read bytes that belong to whatever follows the section.
            const std::size_t n = std::min<std::size_t>(kPage, len - p * kPage);
            // One nonzero byte keeps the page and its margin. The lower bound is tested before
            // subtracting because the page numbers are unsigned and would wrap at page 0; the
            // upper bound stops at the section's last page.
            if (std::any_of(full.begin() + static_cast<std::ptrdiff_t>(from),
                            full.begin() + static_cast<std::ptrdiff_t>(from + n),
                            [](std::uint8_t b) { return b != 0; }))
                for (std::uint32_t q = p > kMarginPages ? p - kMarginPages : 0;
                     q < std::min(pages, p + kMarginPages + 1); ++q)
                    keep[q] = true;
        }
        // Walks the pages as stretches with equal marks, [p, q). A stretch has at least one page,
        // and a zero stretch at least one whole block, so p advances on each round.
        std::uint32_t p = 0;
        while (p < pages) {
            std::uint32_t q = p;
            while (q < pages && keep[q] == keep[p]) ++q;
            // An unmarked stretch of fewer than four pages is treated as data, since it cannot
            // fill one shared block.
            const bool zero = !keep[p] && q - p >= kZeroPages;
            // A zero stretch is cut into blocks of the shared block's size; what is left at
            // its end is taken as data, joining what follows.
            const std::uint32_t step = zero ? kZeroPages : q - p;
            // Cuts a zero stretch down to whole blocks. For pages 3 to 12, p is 3 and q is 13, so
            // end is 3 + 10 / 4 * 4 = 11: zero runs start at pages 3 and 7, and pages 11 and 12
            // are left over.
            const std::uint32_t end = zero ? p + (q - p) / kZeroPages * kZeroPages : q;
            // Goes round once for a data stretch, whose step is its whole length, and once per
            // block for a zero stretch.
            for (std::uint32_t at = p; at < end; at += step) {
                // The run that reaches the section's end stops at its last byte, so a zero run
                // there may be shorter than the shared block.
                const std::uint32_t n = std::min(step * kPage, len - at * kPage);
                const std::uint32_t va = s.va + at * kPage;
                const std::size_t from = std::size_t{s.raw_offset} + std::size_t{at} * kPage;
                // Data that directly follows data of the same section extends that run instead of
                // opening a new section, which saves a header and keeps a table that spans both
                // readable within one section. The run's `from` stays valid because bytes
                // adjoining in a section's addresses also adjoin in its file data.
                if (!zero && !runs.empty() && !runs.back().zero && runs.back().name == s.name &&
                    runs.back().va + runs.back().len == va)
                    runs.back().len += n;
                else
                    runs.push_back({s.name, va, n, zero, from});
            }
            // Marks the left-over pages as data, so that the next round, starting at `end`, takes
            // them in one stretch with the kept pages behind them.
            for (std::uint32_t r = end; r < q; ++r) keep[r] = true;
            p = end;
        }
    }
    // Rebuilds the file with the testkit's builder, so only section contents and addresses carry
    // over from the full image; the headers are the builder's own.
    SynthPe pe;
    // 40 bytes is the size of a PE section header, so the table's end moves with the number of
    // runs. The zero block must start after it, or filling the block would wipe out headers.
    const std::uint32_t table_end = 0x178 + 40 * static_cast<std::uint32_t>(runs.size());
    // Rounds up to a multiple of 0x200. Three runs end the table at 0x1F0 and put the block at
    // 0x200; four end it at 0x218 and put it at 0x400.
    const std::uint32_t zero_at = (table_end + 0x1FF) & ~0x1FFu;
    // Data runs are placed one after another behind the shared block, starting 0x1000 bytes after
    // zero_at.
    std::uint32_t next = zero_at + kZeroPages * kPage;
    // Both sizes of a new section are the run's length, and its address is the original one, so
    // lookups by address resolve as before while the file offsets change.
    for (const Run& r : runs) {
        SynthSection s;
        s.name = r.name;
        s.va = r.va;
        s.virtual_size = r.len;
        s.raw_size = r.len;
        if (r.zero) {
            // All zero runs name the same file offset and bring no bytes of their own; this
            // sharing is what shrinks the file.
            s.raw_offset = zero_at;
        } else {
            s.raw_offset = next;
            s.bytes.assign(full.begin() + static_cast<std::ptrdiff_t>(r.from),
                           full.begin() + static_cast<std::ptrdiff_t>(r.from + r.len));
            next += r.len;
        }
        pe.section(std::move(s));
    }
    Bytes out = pe.bytes();
    // Zero sections bring no bytes, so the builder's output may end before the shared block does.
    // It is lengthened to the layout's end before the fill below writes there.
    if (out.size() < next) out.resize(next, 0);
    std::fill(out.begin() + zero_at, out.begin() + zero_at + kZeroPages * kPage, 0);
    // Every address must read as before.
    auto small = PeImage::parse(out);
    if (!small) throw std::runtime_error("compacted executable does not parse");
    // Checks the result rather than trusting the layout: a wrong offset, a lost run or a shared
    // block that is not zero shows up as a differing word.
    for (const PeSection& s : image->sections)
        for (std::uint32_t at = 0; at + 4 <= std::min(s.raw_size, s.virtual_size); at += 4) {
            // Run boundaries lie on 0x400-byte pages and `at` moves in steps of four from the
            // section's start, so no word compared here straddles two of the new sections.
            auto a = image->u32_at_va(s.va + at);
            auto b = small->u32_at_va(s.va + at);
            if (!a || !b || *a != *b) throw std::runtime_error("compacted executable differs");
        }
    return out;
}

// The stack-table code the interpreter reads: sub esp, one store per entry, ret.
Bytes stack_code(std::size_t entries) {
    ByteWriter w;
    // Four bytes per entry: 20 entries make a frame of 80, 336 entries one of 1344.
    const std::uint32_t frame = static_cast<std::uint32_t>(4 * entries);
    // The one-byte operand is sign-extended by the processor, so it serves up to 127; 128 would
    // read as -128. An 80-byte frame is encoded 83 EC 50, one of 1344 as 81 EC 40 05 00 00.
    if (frame < 128) w.bytes({0x83, 0xEC, static_cast<std::uint8_t>(frame)});
    else w.bytes({0x81, 0xEC}).u32(frame);
    for (std::size_t i = 0; i < entries; ++i) {
        // The same limit holds for the store's displacement. Entry 31 at offset 124 still takes
        // the short form of 8 bytes, entry 32 at 128 the long form of 11, so a table of 336
        // entries covers both encodings and one of 20 only the first.
        const std::uint32_t at = static_cast<std::uint32_t>(4 * i);
        if (at < 128) w.bytes({0xC7, 0x44, 0x24, static_cast<std::uint8_t>(at)});
        else w.bytes({0xC7, 0x84, 0x24}).u32(at);
        // Values count up from 100, so each entry differs and none is zero, and an entry read from
        // the wrong slot is noticeable.
        w.u32(static_cast<std::uint32_t>(100 + i));
    }
    w.u8(0xC3);
    return w.take();
}

// Builds one full executable, compacts it, proves that the loaders accept it and only then hands
// it to the table targets. A change to a builder that leaves a table unreadable therefore ends the
// run with that table's name instead of producing a seed that stops at the first check.
void executables() {
    SyntheticGame game = synthetic_game();
    // The table writers change game.exe in place, so all of them, and the pokes below, must run
    // before the image is compacted.
    SynthDriveTables::distinct().write_to(game.exe);
    SynthDemoTables::sample().write_to(game.exe);
    write_sound_tables(game.exe);
    game.exe.poke(stage_intro_stack_table.va, stack_code(20));
    // The longer of the two tables: its code takes 3607 bytes, against 164 for the 20 entries
    // above.
    game.exe.poke(cab_hud_stack_table.va, stack_code(336));
    // Result camera records: a spread of values rather than zeros.
    ByteWriter camera;
    // 49 floats from 1.0 to 25.0 in steps of 0.5, all exact in binary and none zero.
    for (int i = 0; i < 7 * 7; ++i) camera.f32(static_cast<float>(i) * 0.5f + 1.0f);
    game.exe.poke(ResultCameraTables::records_va, camera.data());
    // From here on the compacted bytes are used, so the loaders below check the seed itself and
    // not the image it came from.
    const Bytes pc = compact_pe(game.exe.bytes());
    // The seed is only worth its size if every table loader reads it whole.
    auto image = PeImage::parse(pc);
    // Does not return: it turns a FormatError into an exception that names the table. The loaders
    // whose errors are put into words differently throw in place below.
    const auto fail = [](const char* what, const FormatError& e) {
        throw std::runtime_error(std::string(what) + " does not load from the seed: " + e.message());
    };
    if (auto t = StageTables::load(*image); !t) fail("stage tables", t.error());
    if (auto t = SceneTables::load(*image, 48); !t) fail("scene tables", t.error());
    if (auto t = ResultCameraTables::load(*image); !t) fail("result camera", t.error());
    // The entry counts given to stack_code above have to satisfy these two sites; a mismatch would
    // surface here.
    for (const StackTableSite& site : {stage_intro_stack_table, cab_hud_stack_table})
        if (auto t = stack_table(*image, site); !t) fail("stack table", t.error());
    if (auto t = engine::RuleTables::load(*image); !t)
        throw std::runtime_error("rule tables do not load from the seed: " + t.error().message());
    if (auto t = engine::DriveTables::load(*image); !t) fail("drive tables", t.error());
    if (auto t = engine::load_stage_ranks(*image); !t) fail("stage ranks", t.error());
    // Loaded one stage at a time, 0 to 19, so a fault in any one of them stops the run.
    for (std::uint64_t stage = 0; stage < 20; ++stage)
        if (auto t = engine::NavigatorTables::load_stage(*image, stage); !t)
            throw std::runtime_error("navigator tables do not load from the seed: " + engine::to_string(t.error()));
    if (auto t = engine::NavigatorTables::load_cues(*image); !t)
        throw std::runtime_error("navigator cues do not load from the seed: " + engine::to_string(t.error()));
    if (auto t = audio::SoundTables::load(*image); !t)
        throw std::runtime_error("sound tables do not load from the seed: " + t.error().message());
    if (auto t = CabHudTables::load(*image); !t) fail("cab HUD tables", t.error());
    if (auto t = HudTables::load(*image); !t) fail("HUD tables", t.error());
    // The same image serves 18 targets, since they read different tables of one executable.
    for (const char* t : {"pe_image", "stage_tables", "scene_tables", "stack_tables",
                          "result_camera", "rule_tables", "bonus_tables", "drive_tables",
                          "exe_strings", "sound_tables", "hud_tables", "hud_play_tables",
                          "navigator_tables", "stage_sound", "stage_views", "ending_tables",
                          "opening_tables", "bonus_hud_tables"}) {
        add(t, pc);
    }
    // The string reader's address in the tail: a COM name of the synthetic executable.
    add("exe_strings", concat(pc, Bytes{0x00, 0x49, 0x00, 0x00}));
    // Strings without an executable around them: a zero at the start, 0xFF, mixed Japanese and
    // ASCII text, then 0x81 followed by 0x00, which is a Shift-JIS lead byte without a valid
    // second byte, and two half-width katakana before the closing zero.
    add("exe_strings", concat(concat(Bytes{0, 0xFF, 'a'}, sjis("合成一条 station ｶﾀｶﾅ")),
                              concat(Bytes{0x81, 0x00, 0xB1, 0xB2, 0}, sjis("ｶﾀｶﾅ"))));
    // Small images of the header shapes.
    add("pe_image", SynthPe().section(".text", 0x401000, Bytes(64, 0x90)).bytes());
    add("pe_image", SynthPe().pe32_plus().section(".data", 0x1000, Bytes(32, 1)).bytes());
    add("pe_image", SynthPe().section(".vtrdc", 0x480000, Bytes(16, 0), 0x100).bytes());
}

// The Dreamcast map, the Dreamcast executable it maps, the converted image's HUD tables and
// the slot-layout tables of both releases' shapes.
void dreamcast_files() {
    // Fills the map through its own type and lets write produce the text, so this seed follows the
    // format if the writer changes. The two literal texts after it hold forms that the writer need
    // not produce.
    dreamcast::DreamcastMap m;
    m.sections = {{".rdata", 0x44e000, 0x2000}, {".data", 0x484000, 0x400}};
    m.pc_sprites = 0x40;
    m.sprites = {{0, 0x100, 0x20}, {0x20, 0x200, 0x8}};
    m.extra = {0x500, 0x501};
    m.quantise = {{0x10, 0x4636c0}};
    m.own_palette = {0x11};
    m.segs = {{0x44e000, 0x100, 0x90000}, {0x484000, 0x40, 0xa0000}};
    m.ptrs = {0x44e000, 0x484000};
    m.sprs = {0x484008, 0x484008};
    // One row list that mixes both kinds of cell: row 0, a placeholder of -131, then row 2, with
    // row 1 left out.
    m.layouts = {{0x44f000, 0x90000, {dreamcast::DcRow{0}, dreamcast::Placeholder{-131}, dreamcast::DcRow{2}}}};
    m.codes = {{0x8c010000, 0x401000}};
    // Includes -1 and the largest 32-bit signed number; the literal text below has the smallest.
    m.stacks = {{0x4124f0, {1, -1, 2147483647}}};
    m.modes = {{0x484100, -640}};
    m.consts = {{0x44e200, {0x3c, 0x00}}};
    add("dreamcast_map", ascii(m.write("header line\nsecond")));
    // Uses the ideographic space U+3000 (E3 80 80 in UTF-8) where a blank would stand, a doubled
    // 0x prefix, a comment after a value and both kinds of line end.
    add("dreamcast_map", ascii("# comment\r\n\xe3\x80\x80ptr\xe3\x80\x80" "0x0x10 # tail\r\nextra 0xffff\n"));
    // Cells with an x prefix and with an explicit plus sign, the smallest 32-bit number, and hex
    // digits in mixed case.
    add("dreamcast_map", ascii("layout 0x1 0x2 x5,0,+1\nstack 0x1 -2147483648,+7\nconst 0x2 ABcd\n"));

    Bytes rdata(0x300), data(0x40);
    // A counting pattern rather than a constant: 1, 8, 15 and so on modulo 256. As 7 is odd, 256
    // bytes in a row hold each value once, so data taken from a wrong offset differs.
    for (std::size_t i = 0; i < rdata.size(); ++i) rdata[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ByteWriter fields;
    // Fields that point somewhere: 0x90010 lies inside the .rdata section built below, 0x8c010000
    // is the code address listed in m.codes, and 0x501 is one of m.extra. The 16 bytes replace the
    // zeros that `data` started with.
    fields.u32(0x90010).u32(0x8c010000).u32(0).u16(0x105).u16(0x501);
    data = fields.take();
    // The section addresses 0x90000 and 0xA0000 are those that m.segs names, so the image and the
    // map above fit together and have to change together.
    const Bytes dc = SynthPe()
                         .machine(0x1A6)
                         .image_base(0x10000)
                         .section(".text", 0x11000, Bytes(0x40, 0x09))
                         .section(".rdata", 0x90000, rdata)
                         .section(".data", 0xA0000, data)
                         .bytes();
    add("dreamcast_exe", dc);
    add("dreamcast_exe", concat(dc, Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));

    // The converters' files: sprites (TBL.ROM, CG1.ROM, CG2.ROM), effects (EFFECT1.ROM,
    // EFFECT2.ROM, the sound table), a texture file and a BGM.ROM.
    auto tilemap = [](std::uint8_t head, std::initializer_list<std::uint16_t> cells) {
        // A head byte, a byte of 1, then the cells as 16-bit numbers.
        ByteWriter w;
        w.u8(head).u8(1);
        for (std::uint16_t c : cells) w.u16(c);
        return w.take();
    };
    std::vector<std::uint16_t> page(256 * 256);
    // Every seventh texel is zero and the others have the top bit set: 0, 0x8001, 0x8002 and so
    // on. This puts both kinds close together all over the page.
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint16_t>(i % 7 ? 0x8000 | i : 0);
    CgTile shared{};
    shared.fill(3);
    // A container of containers: the outer members stand in the order TBL, CG1, CG2, and the first
    // two are ROM2 files themselves. The order carries the meaning, as the members have no names
    // here.
    add("dreamcast_convert",
        Rom2::write(std::vector<Bytes>{
            Rom2::write(std::vector<Bytes>{tilemap(0x02, {1, 0x12}), tilemap(0x01, {0x21}), tilemap(0x81, {1}),
                                           tilemap(0x01, {0}), tilemap(0x01, {0x1FF})}),
            Rom2::write(std::vector<Bytes>{pvr_twiddled_chunk(0, 256, page)}),
            write_cg_rom(std::vector<CgTile>{CgTile{}, shared}, std::nullopt)}));
    ByteWriter table;
    table.u16(0xFFFF).u16(0).u16(0x8000).u16(1);
    // Fills the table to 408 entries of two bytes, 816 bytes in all, of which only the first four
    // differ from the filler.
    for (int k = 4; k < 408; ++k) table.u16(0xFFFF);
    add("dreamcast_convert",
        Rom2::write(std::vector<Bytes>{
            Rom2::write(std::vector<Bytes>{ByteWriter().u32(11025).bytes({0x12, 0x77, 0x80}).take(), Bytes{1, 2, 3, 4}}),
            Rom2::write(std::vector<Bytes>{effect_member(8000, Bytes{1, 2})}), table.take()}));
    std::vector<std::uint16_t> texels(64);
    // The product is cut to 16 bits, so from the fourteenth step on it wraps: texel 13 is 0xFB6B
    // and texel 14 is 0x0EC2. The 64 texels fill one 8 by 8 texture.
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint16_t>(i * 0x1357);
    ByteWriter tex;
    tex.u16(1).u16(2).bytes({1, 0, 0, 0, 0, 0, 7, 7});
    tex.bytes(pvr_twiddled_chunk(2, 8, texels)).bytes(pvr_twiddled_chunk(0, 8, texels)).zeros(12);
    add("dreamcast_convert", tex.take());
    // Long enough to be a real track; the two members stored beside it are an empty one and one of
    // five bytes.
    Bytes bgm(9000);
    for (std::size_t i = 0; i < bgm.size(); ++i) bgm[i] = static_cast<std::uint8_t>(i * 31);
    add("dreamcast_convert", Rom2::write(std::vector<Bytes>{bgm, Bytes{}, Bytes(5, 0x77)}));

    // The same target already has the PC image from executables; this is the converted kind, told
    // apart by the marker.
    SynthExe converted;
    converted.dreamcast_marker = true;
    add("hud_tables", compact_pe(converted.bytes()));
    ByteWriter slots;
    // Three rows of twenty 16-bit numbers, row i counting up from 10 * i.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 20; ++k) slots.i16(static_cast<std::int16_t>(10 * i + k));
    // A closing row: -1 takes two bytes and 38 zeros follow, which makes the 40 bytes of a full
    // row.
    slots.i16(-1).zeros(38);
    add("hud_tables", slots.take());

    // Tables among bytes that are no rows (all 0xFF): PC rows in .rdata, Dreamcast rows in .data.
    ByteWriter pc_tables, dc_tables;
    pc_tables.bytes(repeat(0xFF, 0x20));
    dc_tables.bytes(repeat(0xFF, 0x20));
    // Two tables of six rows, with slots 0 to 5 in the first and 20 to 25 in the second, so that a
    // row cannot be taken for one of the other table.
    for (int t = 0; t < 2; ++t) {
        for (std::int16_t r = 0; r < 6; ++r) {
            const auto x = static_cast<std::int16_t>(100 + 10 * r);
            const auto slot = static_cast<std::int16_t>(r + 20 * t);
            const std::int16_t used[5] = {x, 50, 1, 2, slot};
            const std::int16_t other[5] = {static_cast<std::int16_t>(x / 2), 25, 1, 2, slot};
            // A PC row holds four variants of five numbers, 40 bytes, and only the second has the
            // numbers of the Dreamcast row; the others have x and y halved.
            for (int k = 0; k < 4; ++k)
                for (std::int16_t v : k == 1 ? used : other) pc_tables.i16(v);
            // Row 3 is left out on the Dreamcast side, so its tables have five rows against six
            // and the two cannot be paired by position alone.
            if (r != 3)
                for (std::int16_t v : used) dc_tables.i16(v);
        }
        // The gap between tables is one row long on each side: 40 bytes for the PC, 10 for the
        // Dreamcast.
        pc_tables.bytes(repeat(0xFF, 40));
        dc_tables.bytes(repeat(0xFF, 10));
    }
    add("slot_layouts", SynthPe()
                            .section(".rdata", 0x44E000, pc_tables.take())
                            .section(".data", 0x484000, dc_tables.take())
                            .bytes());
}

// The `dreamcast map` command's trace of reads and a pair of executables in one image: the
// same words in .rdata and, shifted and with a pointer renumbered, in .data.
void dreamcast_map_seeds() {
    // One line each for bare hex, a 0x prefix with a Windows line end, a lone word, and a plus
    // sign with an extra word behind.
    add("read_ranges", ascii("1000 10\n0x1018 8\r\nalone\n+44E000 ffff extra\n"));
    add("read_ranges", ascii("1z0 4\n"));
    ByteWriter words;
    std::uint32_t s = 17;
    // A linear congruential generator with a fixed start. Unsigned arithmetic wraps by definition,
    // so the 64 words are the same on each run and platform.
    for (int k = 0; k < 64; ++k) words.u32(s = s * 1664525u + 1013904223u);
    // The copy has to be made before take() empties the writer in the call below.
    Bytes shifted = words.data();
    // Flips one bit in byte 40, the first byte of word 10, so that a single word differs between
    // otherwise equal sections.
    shifted[40] ^= 0x10;
    add("exe_pairing", SynthPe()
                           .section(".text", 0x401000, repeat(0x90, 0x40))
                           .section(".rdata", 0x44E000, words.take())
                           .section(".data", 0x484010, shifted)
                           .bytes());
}

// Builds the directory of an icon group: 6 bytes of header, then 14 bytes per entry. Width and
// height share the one size given, and the entry's byte count stays 0. The id is what links an
// entry to an icon resource, so it has to match the items built in icons.
Bytes icon_group(const std::vector<std::array<std::uint16_t, 3>>& entries) {  // size, bits, id
    ByteWriter w;
    w.u16(0).u16(1).u16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries)
        w.u8(static_cast<std::uint8_t>(e[0])).u8(static_cast<std::uint8_t>(e[0])).u8(0).u8(0)
            .u16(1).u16(e[1]).u32(0).u16(e[2]);
    return w.take();
}

void icons() {
    DibImage rgb;
    rgb.width = 4;
    // Twice the picture's height, because an icon's bitmap counts the colour rows and the mask
    // rows together: 4 rows of 16 bytes, then 4 mask rows of 4.
    rgb.height = 8;
    rgb.bit_count = 32;
    rgb.colour_rows = Bytes(4 * 4 * 4, 0x7F);
    rgb.mask_rows = Bytes(4 * 4, 0);
    DibImage pal;
    pal.width = 8;
    pal.height = 16;
    pal.bit_count = 4;
    pal.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Each byte holds two 4-bit indices, 1 and 2, both within the palette of three colours.
    pal.colour_rows = Bytes(dib_stride(8, 4) * 8, 0x12);
    pal.mask_rows = Bytes(dib_stride(8, 1) * 8, 0x0F);
    // Starts as a copy of the first image, so size and mask rows carry over. Compression 3 means
    // that colour masks describe the 16-bit pixels, and the colour rows are replaced because their
    // stride is now 8 bytes instead of 16.
    DibImage masks = rgb;
    masks.bit_count = 16;
    masks.compression = 3;
    masks.colour_rows = Bytes(dib_stride(4, 16) * 4, 0x3C);
    // The signature and the start of the IHDR chunk, 16 bytes: enough to be recognised as PNG,
    // with no picture behind it.
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const DibImage& d : {rgb, pal, masks}) add("icon_image", build_dib(d));
    add("icon_image", png);
    add("icon_image", icon_group({{4, 32, 1}, {8, 4, 2}}));

    const std::uint32_t rva = 0x3000;
    // Type 14 is an icon group and type 3 an icon. The group's ids 1, 2 and 3 are the names of the
    // three icons after it, the third being the PNG with a size of 0. The last item has text for
    // its type and name, which takes the other form of directory entry.
    const std::vector<ResourceItem> items = {
        {std::uint16_t{14}, std::uint16_t{1}, std::uint16_t{1033}, icon_group({{4, 32, 1}, {8, 4, 2}, {0, 32, 3}})},
        {std::uint16_t{3}, std::uint16_t{1}, std::uint16_t{1033}, build_dib(rgb)},
        {std::uint16_t{3}, std::uint16_t{2}, std::uint16_t{1033}, build_dib(pal)},
        {std::uint16_t{3}, std::uint16_t{3}, std::uint16_t{0}, png},
        {std::u16string(u"NAMED"), std::u16string(u"TEXT"), std::uint16_t{0}, ascii("hello")},
    };
    // Resource entries hold addresses relative to the image, so the section is built for this rva
    // and must be placed at it. Moving one without the other would make the data entries point
    // elsewhere.
    const Bytes rsrc = build_resource_section(items, rva);
    const Bytes pe = SynthPe()
                         .section(".text", 0x401000, Bytes(16, 0xC3))
                         .section(".rsrc", 0x400000 + rva, rsrc)
                         .resource_directory(rva, static_cast<std::uint32_t>(rsrc.size()))
                         .bytes();
    add("pe_resources", pe);
    add("pe_report", pe);
    add("icons", pe);
}

void archives() {
    const auto roms = synth_data_roms();
    add("rom2", roms.at("texRC.rom"));
    // An empty member between two others gives two equal offsets in a row.
    add("rom2", Rom2::write(std::vector<Bytes>{ascii("one"), {}, ascii("three")}));
    add("rom2", roms.at("partsRC.rom"));
    add("sound_members", roms.at("effect.rom"));
    add("sound_members", roms.at("bgm.rom"));
    add("sound_members", effect_member(22050, Bytes(16, 0x80), 4, 12));
    // The bank's input: the effect file's length, the effect file, the music file.
    const auto bank_input = [](const Bytes& effect, const Bytes& music) {
        // The length in front lets both files travel in one input: it tells where the effects end
        // and the music begins.
        ByteWriter w;
        w.u32(static_cast<std::uint32_t>(effect.size())).bytes(effect).bytes(music);
        return w.take();
    };
    add("sound_bank", bank_input(roms.at("effect.rom"), roms.at("bgm.rom")));
    // One effect with a loop from sample 1 to 3 of four, one effect without samples, and nine
    // short music members.
    add("sound_bank", bank_input(Rom2::write(std::vector<Bytes>{effect_member(8000, Bytes{1, 2, 3, 4}, 1, 3),
                                                                effect_member(11025, {})}),
                                 Rom2::write(std::vector<Bytes>(9, Bytes(8, 0x11)))));
    // An empty loop at the effect's last sample.
    add("sound_bank", bank_input(Rom2::write(std::vector<Bytes>{effect_member(8000, Bytes{1, 2, 3, 4}, 4, 4)}),
                                 Rom2::write(std::vector<Bytes>(9, Bytes(8, 0x11)))));
    add("parts", synth_parts_rom(3));
    add("parts", roms.at("partsTR1.rom"));
    add("texture_rom", synth_tex_rom(4));
    add("texture_rom", roms.at("tex.rom"));
    add("texture_pack_tiles", synth_tex_rom(4));
    add("texture_pack_tiles", roms.at("tex.rom"));
    add("world_textures", synth_tex_rom(4));
    add("world_textures", roms.at("tex.rom"));
    Part quad;
    quad.rect = 1;
    // A square of 256 units with texture coordinates that match its corners; the six indices split
    // it into two triangles along the diagonal from corner 0 to corner 2.
    quad.vertices = {{0, 0, 0, 0, 0}, {256, 0, 0, 256, 0}, {256, 256, 0, 256, 256}, {0, 256, 0, 0, 256}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    const std::vector<Part> parts = {quad, quad};
    const Bytes body = part_body(parts);
    // The same body goes in twice, wrapped as a stored block and bare, so the second seed lacks
    // what the wrapper adds.
    add("part_block", stored_part_block(body));
    add("part_block", body);
    Bytes lz = {0x10, 0, 0, 0, 0xFF, 'a', 'b', 'c'};
    add("part_block", lz);
    // TBL.ROM: two tile maps; CG1.ROM: one chunk that names itself a texture.
    ByteWriter map;
    map.u8(0x82).u8(2);
    for (int i = 0; i < 4; ++i) map.u16(static_cast<std::uint16_t>(i));
    // The second map consists of its two head bytes alone, without cells.
    add("dc_tbl_rom", Rom2::write(std::vector<Bytes>{map.data(), Bytes{0x00, 0x00}}));
    ByteWriter pvrt;
    // The stated length counts the eight bytes between it and the texels as well: 8 + 131072 =
    // 131080. A length without them would cut the texture short.
    pvrt.text("PVRT").u32(8 + 256 * 256 * 2).u8(1).u8(1).u16(0).u16(256).u16(256);
    pvrt.zeros(256 * 256 * 2);
    add("dc_cg1_rom", Rom2::write(std::vector<Bytes>{pvrt.data()}));
    add("dc_cg1_rom", Rom2::write(std::vector<Bytes>{ascii("GBIX"), ascii("PVRT")}));
    // The synthetic game's art, and PowerVR chunks of each kind.
    const auto game_files = synthetic_game().data_files();
    add("cg_art", game_files.at("cg.rom"));
    add("tbl_rom", game_files.at("tbl.rom"));
    std::vector<std::uint16_t> texels(8 * 8);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint16_t>(i * 0x1357);
    // One set of texels under three format numbers, so the seeds differ in how the same bits are
    // to be read.
    for (std::uint8_t format : {0, 1, 2}) add("pvr_texture", pvr_twiddled_chunk(format, 8, texels));
    std::array<std::array<std::uint16_t, 4>, 256> codebook{};
    // 256 entries of four texels. The first and last vary with the index, so a picture shows which
    // entry was used.
    for (std::size_t i = 0; i < codebook.size(); ++i) codebook[i] = {std::uint16_t(i), 0x7FFF, 0x8000, std::uint16_t(i * 3)};
    // Each index stands for a block of 2 by 2 texels, so an 8 by 8 texture needs 16 of them. The
    // last one, 255, reaches the end of the codebook.
    const std::uint8_t blocks[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
    add("pvr_texture", pvr_vq_chunk(1, 8, codebook, blocks));
}

void routes() {
    add("route", RouteBuilder::minimal(400).bytes());
    add("route", synthetic_route_b().bytes());
    add("route", synthetic_route_a().bytes());
    // An empty main line with its activation index far past the file's end.
    RouteBuilder past_end = RouteBuilder::empty_main_line();
    past_end.header_overrides[6] = 0x2000132c;
    add("route", past_end.bytes());
    const Bytes small = RouteBuilder::minimal(60).bytes();
    // Eight bytes of parameters stand behind the route, which keeps its own offsets.
    add("track_cursor", concat(RouteBuilder::minimal(400).bytes(), Bytes{0x40, 0, 0, 0, 0x41, 0x20, 0, 0}));
    add("track_cursor", concat(small, Bytes{0xC1, 0x20, 0, 0, 0x7F, 0x80, 0, 0}));
}

// Formats with a writer of their own are seeded through it, so they follow changes to the format.
// The text formats are spelled out, usually one well-formed text followed by one with unusual
// spacing, signs or line ends.
void files_of_the_system() {
    // A pipeline-cache file as the GPU layer writes it (lavapipe's identity, its driver header
    // and some data), and one whose driver header names another device.
    {
        gpu::PipelineCacheIdentity id;
        id.vendor_id = 0x10005;
        id.driver_version = 1;
        for (std::size_t i = 0; i < id.cache_uuid.size(); ++i) id.cache_uuid[i] = static_cast<std::uint8_t>(i * 11);
        // The header that Vulkan puts before cache data: length 32, version 1, vendor 0x10005 and
        // device 0, each little-endian. The vendor must equal the one in `id`, and the 16 bytes of
        // the UUID appended next complete the 32.
        Bytes data = {32, 0, 0, 0, 1, 0, 0, 0, 5, 0, 1, 0, 0, 0, 0, 0};
        data.insert(data.end(), id.cache_uuid.begin(), id.cache_uuid.end());
        for (int i = 0; i < 24; ++i) data.push_back(static_cast<std::uint8_t>(i * 37));
        add("pipeline_cache", gpu::pipeline_cache_file(data, id));
        // Byte 12 is the lowest byte of the device number. `id` is left alone, so the file's own
        // identity and the driver header inside it now disagree.
        data[12] = 1;
        add("pipeline_cache", gpu::pipeline_cache_file(data, id));
    }
    ReplayFile file;
    file.changed = true;
    ReplayRecord r{0, true, 12.5f, 3, -4, 80.0f, 2, 1, ~0u, ~1u, ~2u};
    ReplayTrack track{3, true, 7, {r, r}};
    KeptReplay kept{5, true, {track}};
    // One group with two equal replays and one with none, so both the nested and the empty list
    // are written.
    file.groups = {ReplayGroup{1, true, {kept, kept}}, ReplayGroup{2, false, {}}};
    add("replay_file", ReplayFile::write(file));
    add("replay_file", ReplayFile::write(ReplayFile{}));

    QoiImage image{3, 2, {}};
    // Six pixels whose first and third channels change slowly. The alpha drops from 255 to 128 at
    // pixel 3, the start of the second row, so the encoder has an alpha change to store.
    for (int i = 0; i < 6; ++i)
        for (std::uint8_t c : {std::uint8_t(10 * i), std::uint8_t(200), std::uint8_t(i), std::uint8_t(i < 3 ? 255 : 128)})
            image.pixels.push_back(c);
    add("qoi", qoi_encode(image));
    // The local variable `image` does not hide the namespace here: a name before :: is looked up
    // among namespaces and types only.
    image::RgbaImage picture{image.pixels, 3, 2};
    add("packed_rgba", image::write_packed_rgba(picture));
    // Pixels and size have to change together: 4 by 4 pixels of 4 bytes are 64.
    picture.pixels.assign(4 * 4 * 4, 9);
    picture.width = picture.height = 4;
    add("packed_rgba", image::write_packed_rgba(picture));

    // Six power lines and ten brake lines. Power 2 carries two values, brake 9 one and the others
    // none, so each count a line may have here occurs.
    std::string combos = "vantrel-combo 1\n";
    for (int i = 0; i < 6; ++i) combos += "power " + std::to_string(i) + (i == 2 ? " 0x10130 0x200030001\n" : "\n");
    for (int i = 0; i < 10; ++i) combos += "brake " + std::to_string(i) + (i == 9 ? " 0x10131\n" : "\n");
    add("combo_file", ascii(combos));
    add("combo_file", ascii("\r\nvtrl-combo 1\r\nbrake 0 0x0x1\r\n"));
    add("input_script", ascii("hint pad\n# a comment\n10 3 4\nkey 1-5 esc\ndkey 2 kpenter\n"
                              "pad 0 lx=0\npad 3 lx=-0.5 ry=inf a view joy=-5,7,0x1f,2,-\npad 9 off\n"));
    add("input_script", ascii("key 5- esc\r\npad 3 joy=1,2,3,4\r\nKey 5 esc#x\r\n"));
    add("stage_extras", ascii("# stages\nending 19 4\r\n ending 0\t-1 # x\n"));
    add("stage_extras", ascii("formation 0 1\ncar 1 500 20.5\ncar 1 0 -1e1\nstop_offset 3 0.25\n"
                              "piece 12 1 2 3 4 5 10.0\n"));
    // The last number of the second line is the largest that fits 32 unsigned bits.
    add("scene_sprites", ascii("# bands\nsprite 2270 64 32 4 -8 0x1a04\r\n sprite 0\t1 0 -1 0 4294967295 # x\n"));
    {
        ByteWriter dat;
        // Seventeen numbers: six falling from 0 to -1000, then eleven rising from 0, with the last
        // one repeated.
        for (std::int32_t v : {0, -102, -310, -480, -730, -1000, 0, 39, 116, 165, 235, 285, 340, 366, 392, 426, 426})
            dat.i32(v);
        add("pad_files", dat.data());
        ByteWriter sample;
        sample.u32(2).i32(-1000).i32(500).u32(5);
        for (int i = 0; i < 6; ++i) sample.f32(0.25f * static_cast<float>(i));
        for (int i = 0; i < 12; ++i) sample.u8(static_cast<std::uint8_t>(i % 3));
        add("pad_files", sample.data());
    }
    // Two entries, one with plain and one with Windows line ends. The hashes have the 64 hex
    // digits of a SHA-256 but belong to no file.
    add("manifest", ascii("[[files]]\npath = \"install/Program_Executable_Files/BIN/ravlo3k.exe\"\n"
                          "size = 1234\nsha256 = \"" + std::string(64, 'a') + "\"\n\n"
                          "[[files]]\npath = \"DATA/A.COM\"\r\nsize = 7\r\nsha256 = \"" +
                          std::string(64, '0') + "\"\r\n"));
    // eeprom.dat, then the factory header word's two bytes, last byte first.
    const auto factory = SynthFactorySave::sample().image;
    const Bytes header_tail{factory[1], factory[0]};
    add("save_file", concat(Bytes(factory.begin(), factory.end()), header_tail));
    // Cut after 100 bytes while the header word stays right; the next seed does the opposite, a
    // whole file with a zero header word.
    add("save_file", concat(Bytes(factory.begin(), factory.begin() + 100), header_tail));
    add("save_file", concat(Bytes(factory.begin(), factory.end()), Bytes{0, 0}));
    add("config_data_dir", ascii("data_dir = \"games/one\"\n"));
    // Catalogues: the sections one by one, the key orders and the Dreamcast forms.
    const std::string meta = "[meta]\nlanguage = \"en\"\nname = \"English\"\n";
    // The shortest catalogue used here. The others start with the same block and add sections to
    // it.
    add("catalogue", ascii(meta));
    // Keys in hex and in decimal, and not in rising order, followed by a table for one key with
    // styling of its own.
    add("catalogue", ascii(meta + "[tbl]\n0x206 = \"Depart\"\n10 = \"ten\"\n2 = \"two\"\n"
                                  "[tbl.0x1ac]\ntext = \"A \u00B7 B\"\nkanji = \"\u5B89 \u00B7 \u574A\"\n"
                                  "region = [0, 0, 8, 8]\nshadow = [1, 1, \"extrude\"]\nline_height = 1.5\n"
                                  "rect = [0, 27, -1, 3]\nalign = \"left\"\nfont = \"display\"\n"));
    add("catalogue", ascii(meta + "[sheet.0x544]\n3 = \"x\"\n[sheet.0x544.named]\ntext = \"n\"\nrect = [0, 1, 2, 3]\n"
                                  "[sheet.0x4fa.14]\nregion = [0, 0, 16, 16]\n"
                                  "parts = [{text = \"a\"}, {text = \"b\", align = \"right\", style = \"boxed\"}]\n"
                                  "[dreamcast.tbl]\n0x49a = false\n0x206 = \"dc\"\n[dreamcast.sheet.0x564]\n27 = \"last\"\n"));
    add("catalogue", ascii(meta + "[station_plate]\n92 = \"Last\"\n[landmark]\n0x700 = \"Tower\"\n"
                                  "[caption]\nbanner_font = \"display\"\nstaff_kanji = \"({kanji})\"\npass = \"Passing {name}\"\n"
                                  "[subtitle]\n0x14e_0x150 = \"s\"\nseq_0x11 = \"q\"\nsignal = \"{aspect}\"\n"
                                  "[ui]\non = \"\u30AA\u30F3\"\nlang_desc = \"Language\"\n"));
    add("config_data_dir", ascii("# settings\nlang = \"en\"\ndata_dir = 'D:/Games/data'\n[window]\nwidth = 1280\n"));
    // A number where the key should hold text.
    add("config_data_dir", ascii("data_dir = 3\n"));
    // The second `lang` stands under [window], so by TOML's rules it is another key than the one
    // at the top. Comments and a Windows line end sit among the values that an edit would have to
    // leave in place.
    add("config_file", ascii("# Vantrel settings\n# more\nlang = \"en\"   # chosen\r\nfog = false\nmsaa = '4'\n"
                             "master_volume = false\n\n# below\n[window]\nlang = 1\n"));
    // The line `fog = true` is part of a multi-line string and not a setting, and the # in "a#b"
    // is part of the text. Searching line by line without following quotes would get both wrong.
    add("config_file", ascii("\"lang\" = 'x'\nnote = \"\"\"\nfog = true\n\"\"\"\nfont = \"a#b\" # c\n"));
    // 1e400 is beyond the range of a double, whose largest value is about 1.8e308.
    add("config_file", ascii("ui_scale = -1\nhud_layout = 'enhanced'\na = 1e400\n[[list]]\nb = {c = [1, 2.5]}\n"));
    // One byte precedes the number's text. It is made with std::string(1, '\0') because a literal
    // that begins with \0 would end at once as a C string, and "\012345" would read as an octal
    // escape.
    add("parse_number", ascii(std::string(1, '\0') + "12345"));
    // The smallest 64-bit signed number; its digits without the sign do not fit the signed type.
    add("parse_number", ascii(std::string(1, '\0') + "-9223372036854775808"));
    add("parse_number", ascii(std::string(1, '\0') + "+1.5e-7"));
    add("parse_number", ascii(std::string(1, '\0') + "Infinity"));
    add("parse_number", ascii(std::string(1, '\x90') + "zz"));
    add("text_decode", sjis("合成一条　ｶﾀｶﾅ ABC"));
    // A UTF-8 byte order mark, then a wide space (U+2003) between two words.
    add("text_decode", ascii("\xEF\xBB\xBFplain \xE2\x80\x83 text"));
    // UTF-16 with a little-endian mark: an 'a', the pair D83D DE00 that makes U+1F600, and a lone
    // high surrogate at the end. The next seed has the big-endian form without the lone half.
    add("text_decode", Bytes{0xFF, 0xFE, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8});
    add("text_decode", Bytes{0xFE, 0xFF, 0, 'a', 0xD8, 0x3D, 0xDE, 0x00});
    // Two leading bytes, then the numbers 1 to 12 as little-endian 32-bit words.
    add("record_steps", Bytes{1, 3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0,
                              6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0});
    add("record_steps", ascii("3c000000+1ff"));
    add("stack_code", concat(Bytes{10}, stack_code(20)));
    // Hand-made code that computes a value before storing it: a frame of 8 bytes, eax = 0x0F, ecx
    // = 0xF0, their xor 0xFF stored at offset 4 with a long displacement, then 9 at offset 0. The
    // table it builds is 9, 255. It ends in an int3 instead of a ret.
    add("stack_code", Bytes{1, 0x83, 0xEC, 0x08, 0xB8, 0x0F, 0, 0, 0, 0xB9, 0xF0, 0, 0, 0, 0x33, 0xC1,
                            0x89, 0x84, 0x24, 0x04, 0, 0, 0, 0xC7, 0x44, 0x24, 0, 9, 0, 0, 0, 0xCC});
}

void sheets() {
    add("sheets", ascii("FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"));
    // Two density areas, each with its own file; the second file lies in a subfolder and its track
    // number starts at 3.
    add("sheets", ascii("REM SINGLE-DENSITY AREA\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                        "REM HIGH-DENSITY AREA\nFILE \"dir/b.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n"));
    add("sheets", ascii("FILE \"x.iso\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    // The other sheet form: a track count, then one line per track. The names occur with and
    // without quotes, and the quoted one contains a space.
    add("sheets", ascii("3\n1 0 4 2352 track01.bin 0\n2 756 0 2352 track02.raw 0\n3 45000 4 2352 \"track 03.bin\" 0\n"));
    add("sheets", ascii("1\r\n1 45000 4 2048 track01.iso 0\r\n"));
}

// A small ISO 9660 volume of 2048-byte sectors: A.TXT and DIR/B.BIN, extents counted from
// `base` (45000 on a Dreamcast disc), the boot header in sector 0 when asked.
Bytes iso_volume(std::uint32_t base, bool boot) {
    constexpr std::size_t kSector = 2048;
    // 24 sectors hold all that is placed below; the last used byte belongs to 1ST_READ.BIN, which
    // runs from sector 21 into sector 23.
    Bytes image(24 * kSector, 0);
    if (boot) {
        const Bytes b = dreamcast_boot_sector();
        std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), kSector)), image.begin());
    }
    // Writes one directory record at byte `at` and returns its length, by which the caller
    // advances. `extent` is a sector within this image; `base` is added to the stored number only,
    // so with a base of 45000 the root reads as 45018 but still lies at byte 18 * 2048.
    auto record = [&](std::size_t at, std::uint32_t extent, std::uint32_t size, bool dir,
                      std::string_view name) {
        // 33 fixed bytes and the name, made even as ISO 9660 asks: "A.TXT;1" gives 40, "DIR" gives
        // 36, and a name of even length gets one byte of padding.
        const std::size_t len = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
        // The image moves into the writer and back, so it is empty until take() returns it.
        // Pointers into it must not be kept across a call.
        ByteWriter w(std::move(image));
        w.put_u8(at, static_cast<std::uint8_t>(len));
        w.put_u32(at + 2, base + extent);
        w.put_u32(at + 10, size);
        w.put_u8(at + 25, dir ? 2 : 0);
        w.put_u8(at + 32, static_cast<std::uint8_t>(name.size()));
        w.put_bytes(at + 33, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
        image = w.take();
        return len;
    };
    // Primary volume descriptor in sector 16, terminator in 17.
    const std::size_t pvd = 16 * kSector;
    image[pvd] = 1;
    std::memcpy(&image[pvd + 1], "CD001", 5);
    image[pvd + 6] = 1;
    // The volume name is a field of 32 bytes filled with spaces, so the literal has to keep that
    // length.
    std::memcpy(&image[pvd + 40], "SYNTHETIC                       ", 32);
    // The root's own record inside the descriptor. Its name is a single zero byte, which is why
    // the view is given a length: a plain "\0" would be an empty name.
    record(pvd + 156, 18, kSector, true, std::string_view("\0", 1));
    image[17 * kSector] = 255;
    std::memcpy(&image[17 * kSector + 1], "CD001", 5);
    // Root directory in sector 18; DIR in 19; the files in 20 and 21.
    std::size_t at = 18 * kSector;
    // A directory starts with a record for itself (name 0) and one for its parent (name 1). The
    // root is its own parent, so both name sector 18.
    at += record(at, 18, kSector, true, std::string_view("\0", 1));
    at += record(at, 18, kSector, true, std::string_view("\1", 1));
    at += record(at, 20, 11, false, "A.TXT;1");
    at += record(at, 19, kSector, true, "DIR");
    // Shares its first sector with B.BIN below. 5000 bytes need three sectors, 21 to 23.
    at += record(at, 21, 5000, false, "1ST_READ.BIN;1");
    at = 19 * kSector;
    at += record(at, 19, kSector, true, std::string_view("\0", 1));
    at += record(at, 18, kSector, true, std::string_view("\1", 1));
    at += record(at, 21, 3, false, "B.BIN;1");
    std::memcpy(&image[20 * kSector], "hello world", 11);
    std::memcpy(&image[21 * kSector], "abc", 3);
    return image;
}

void discs() {
    const Bytes plain = iso_volume(0, false);
    add("iso9660", plain);
    add("disc_probe", plain);
    // The base is used twice and has to agree: in the extents stored in the volume and as the
    // number of the first wrapped sector.
    const Bytes dc = iso_volume(disc::kHighDensityLba, true);
    add("disc_probe", wrap_sectors(dc, 2352, SectorMode::Mode1, disc::kHighDensityLba));
    add("disc_probe", wrap_sectors(plain, 2352, SectorMode::Mode2Form1));
    // A single directory record of 34 bytes with the name "A" and no volume around it, shorter
    // than one sector.
    Bytes record(34, 0);
    record[0] = 34;
    record[32] = 1;
    record[33] = 'A';
    add("iso9660", record);

    std::vector<std::uint8_t> text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<std::uint8_t>("route data "[i % 11]));
    // Cuts the 3000 bytes of text into pieces, so the member is spread over several compressed
    // blocks.
    const std::size_t chunks[] = {1000, 1000};
    CabinetWriter cab;
    // The first argument of each member is an index into this list: 0 is data, 1 is data\route.
    cab.directories = {ascii("data"), ascii("data\\route")};
    cab.members.push_back(CabinetMember::plain(0, "plain.txt", ascii("plain member")));
    cab.members.push_back(CabinetMember::deflated(1, "SYNTH_A.COM", text, chunks));
    add("cabinet", cab.build());
    CabinetWriter one;
    one.directories = {ascii("")};
    one.members.push_back(CabinetMember::deflated(0, "x.bin", Bytes(100, 7), std::span<const std::size_t>{}));
    add("cabinet", one.build());
    // The PC disc's cabinet as the import reads it (import_cabinet.cpp's manifest lists both).
    CabinetWriter pc;
    pc.directories = {ascii("BIN"), ascii("DATA")};
    pc.members.push_back(CabinetMember::plain(0, "ravlo3k.exe", ascii("MZ fuzz seed")));
    pc.members.push_back(CabinetMember::deflated(1, "a.rom", text, chunks));
    add("import_cabinet", pc.build());
    // A copy of the valid cabinet with one more member whose name climbs out of the target folder,
    // so the import meets it after members it can accept.
    CabinetWriter escaping = pc;
    escaping.members.push_back(CabinetMember::plain(1, "../../escape.txt", ascii("outside")));
    add("import_cabinet", escaping.build());

    add("inflate", deflate_raw(text, 9));
    // Text of varied words, long enough for the inflater's fast loop and its longer codes.
    std::vector<std::uint8_t> words;
    std::uint32_t seed = 12345;
    const char* const vocabulary[] = {"track ", "signal ", "station ", "brake ", "notch ", "curve ", "tunnel\n",
                                      "express ", "local ", "timetable ", "driver ", "horn ", "marker "};
    while (words.size() < 12000) {
        // Fixed start value, so the text is the same on each run. The word is chosen from bit 16
        // upwards, because the low bits of such a generator repeat after a few steps.
        seed = seed * 1103515245u + 12345u;
        const char* w = vocabulary[(seed >> 16) % 13];
        words.insert(words.end(), w, w + std::strlen(w));
        // Adds a digit now and then, so the text is not made of whole words alone and needs more
        // distinct codes.
        if ((seed >> 8) % 5 == 0) words.push_back(static_cast<std::uint8_t>('0' + (seed >> 20) % 10));
    }
    add("inflate", deflate_raw(words, 6));
    add("inflate", deflate_raw(words, 1));
    // Level 0 stores the bytes uncompressed, a block type the other levels seldom give for such
    // text.
    add("inflate", deflate_raw(Bytes(40, 1), 0));
    // The text repeats at a distance of 3, so a match longer than that copies bytes which it has
    // itself just written.
    add("inflate", deflate_raw(ascii("abcabcabcabcabc"), 1));
    // Three bytes of parameters come before the stream. The third is the length of the extra bytes
    // given to deflate_raw: 0 here, 8 in the next seed.
    add("inflate_capped", concat(Bytes{0x01, 0x00, 0}, deflate_raw(text, 9)));
    add("inflate_capped", concat(Bytes{0x10, 0x00, 8}, deflate_raw(text, 6, Bytes(8, 0x5A))));
}

Bytes video_stream() {
    BitWriter w;
    mpeg1::sequence_header(w, 32, 32);
    mpeg1::group_header(w, true, false);
    mpeg1::picture_header(w, 0, mpeg1::kI);
    mpeg1::intra_slice(w, 0, 2, mpeg1::kI, 90);
    mpeg1::intra_slice(w, 1, 2, mpeg1::kI, 160);
    mpeg1::picture_header(w, 2, mpeg1::kP);
    mpeg1::copy_slice(w, 0, 2, mpeg1::kP);
    mpeg1::copy_slice(w, 1, 2, mpeg1::kP);
    mpeg1::picture_header(w, 1, mpeg1::kB);
    mpeg1::copy_slice(w, 0, 2, mpeg1::kB);
    mpeg1::copy_slice(w, 1, 2, mpeg1::kB, true);
    mpeg1::picture_header(w, 3, mpeg1::kD);
    mpeg1::intra_slice(w, 0, 2, mpeg1::kD, 30);
    // The sequence end code, which tells a decoder that no further picture follows the last one.
    w.start_code(0xB7);
    return w.take();
}

// The output path is quoted and appended last, so `arguments` must end with the options for that
// output. The bytes are read back at once, so nothing depends on the file after the return. If
// ffmpeg fails, the exception ends the whole run without seeds.
Bytes made_by_ffmpeg(const TempDir& dir, const std::string& name, const std::string& arguments) {
    const fs::path path = dir / name;
    if (!run_ffmpeg(arguments + " " + shell_quote(path)))
        throw std::runtime_error("ffmpeg could not make " + name);
    return read_file(path);
}

void movies() {
    const Bytes video = video_stream();
    add("mpeg_video", video);
    // Has to outlive the three ffmpeg calls below, which write into it.
    const TempDir dir;
    const Bytes mp2 = made_by_ffmpeg(dir, "a.mp2",
                                     "-f lavfi -i sine=frequency=300:sample_rate=32000 -t 0.15 -c:a mp2 -b:a 48k -f mp2");
    const Bytes stereo = made_by_ffmpeg(
        dir, "b.mp2",
        "-f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=44100\" -t 0.1 -c:a mp2 -b:a 192k -f mp2");
    const Bytes adx = made_by_ffmpeg(dir, "c.adx",
                                     "-f lavfi -i sine=frequency=300:sample_rate=22050 -t 0.1 -ac 2 -c:a adpcm_adx -f adx");
    add("mp2", mp2);
    add("mp2", stereo);
    add("adx", adx);
    // 0xE0 and 0xC0 are the MPEG stream ids of the first video and the first audio stream.
    const std::vector<MuxTrack> with_mp2 = {{0xE0, video, {{0, 0}}}, {0xC0, mp2, {{0, 3000}}}};
    const std::vector<MuxTrack> with_adx = {{0xE0, video, {{0, 0}}}, {0xC0, adx, {{0, 0}}}};
    for (const char* t : {"mpeg_ps", "movie"}) {
        add(t, mux_program_stream(with_mp2, 500));
        add(t, mux_program_stream(with_adx, 300));
    }
    // Built by hand with MPEG-2 headers, since the muxed seeds above come from mux_program_stream:
    // one pack header, the whole video in one packet, then the end code.
    add("mpeg_ps", concat(concat(mpeg2_pack_header(3), mpeg2_pes_packet(0xE0, video, 90000, 87000)), program_end()));
}

// Oracle traces: a short driving stretch with every column the physics replay reads, with
// Windows line ends too, and a text of the reader's odd cells and lines.
void traces() {
    const std::vector<std::string> columns = {
        "phase_flags", "stage", "stage_clock", "station_index", "power_notch", "brake_notch", "overrun_state",
        "power_cut", "slippery", "atc_limit_kmh", "gradient", "heading", "brake_load", "train_type",
        "grade_scale", "curve_scale", "traction_scale", "brake_scale", "speed", "t_speed", "t_accel", "t_force",
        "t_brake_cyl", "t_fade", "t_last_power", "t_last_brake", "t_prev_heading", "t_brake_ticks",
        "t_atc_latch", "odometer", "leg_distance", "step_units", "gradient_force", "curve_sharpness",
        "speed_two_back", "speed_lost", "speed_max", "brake_decel", "brake_decel_max", "brake_hist0",
        "brake_hist1", "brake_hist2", "brake_delta", "global_tick"};
    OracleCsv csv(columns);
    for (std::int64_t r = 0; r < 6; ++r) {
        const auto n = csv.add_row();
        // All columns are set to zero first, so no cell is left empty; the lines below then
        // overwrite those that matter.
        for (const auto& c : columns) csv.set(n, c, std::int64_t{0});
        // Only row 3 has the extra bit 0x10 in its flags. In the same row the power notch falls
        // from 3 to 0, so the trace contains a change of state and not just a steady drive.
        csv.set(n, "phase_flags", std::int64_t{r == 3 ? 0x210 : 0x200}).set(n, "stage_clock", 100 + r);
        csv.set(n, "power_notch", std::int64_t{r < 3 ? 3 : 0}).set(n, "t_last_power", std::int64_t{r < 3 ? 3 : 0});
        csv.set(n, "speed", 0.25f * static_cast<float>(r)).set(n, "atc_limit_kmh", 95.0f);
        csv.set(n, "t_brake_cyl", -0.4f).set(n, "traction_scale", 1.0f).set(n, "brake_scale", 1.0f);
        csv.set(n, "global_tick", 7 + r);
    }
    add("oracle_trace", ascii(csv.text()));
    add("oracle_trace", ascii(csv.text("\r\n")));
    // A column name that occurs twice, an unnamed column, cells with hex bits and with several
    // values, the smallest 64-bit number, and blank lines in between.
    add("oracle_trace", ascii("a,b,a,,c\r\n1,x:3F800000,7:+ff\n\n-9223372036854775808,1:2:3,5:,\r\n\r\n"));

    // The frame trace as the game's recorder heads it, then one lacking optional columns.
    const std::string frame_header =
        "frame\tt_ms\tinterval_ms\ttick\tcompose\tupload2d\tbuild3d\tupload3d\trender\tacquire\t"
        "present\tmovie\tticks\tcomposes\tupload2d_kb\tfull_composes\tscreen\tcanvas\n";
    std::string frames = frame_header;
    // Each row has 18 cells in the header's order, so a new column has to be added in both places.
    // Row 2 has an interval of "inf", and the screen name alternates.
    for (int r = 0; r < 6; ++r)
        frames += std::to_string(r) + "\t" + std::to_string(r * 17) + "\t" + (r == 2 ? "inf" : "16.7") +
                  "\t0.5\t1.25\t0\t2\t0\t3\t4\t5\t0\t1\t2\t300\t1\t" + (r % 2 ? "menu" : "title") +
                  "\t640x480\n";
    add("frame_trace", ascii(frames));

    // The game's sound log: a drive's lines, and the forms a reader has to take apart.
    add("sound_log", ascii("0 0 X\n1 1 S101=1025 R14 R1c\n2 2 P2d qS9=127 qP1a\n3 3 H U\n"));
    // Signs before numbers, tabs, a no-break space as separator, and the largest 64-bit unsigned
    // number as a frame.
    add("sound_log", ascii("+7 +0 qX V1a=-5 q P+ff\r\n8\t9\u00a0R1\n18446744073709551615 0"));
    // A layer dump as a shot writes it (every line kind), and one with the forms a reader has
    // to take apart; the world pictures beside them.
    std::string dump = "canvas 640 480 scale 1 wide 0 shake 0 0\nwidgets 2\n"
                       "slot 120 tbl 1354 x 4 y 70 rect 0 0 0 0 pal 4 layer 3 shift 0\n"
                       "slot 40 tbl 5 x -3 y 1 rect 1 0 2 1 pal 9 layer 0 shift 80\npalette 4";
    // 256 colours of eight hex digits, all on the line that "palette 4" began; entry 1 is
    // 00010203. The line ends only with the text appended after the loop.
    for (int i = 0; i < 256; ++i) dump += fmt::format(" {:08x}", i * 0x010203);
    dump += "\nfan 0 argb ff000000 0 0 80 0 80 480 0 480\n";
    add("layer_dump", ascii(dump));
    add("layer_dump", ascii("# shot\r\n\r\n  canvas\t1292 960 scale 2 wide 6 shake -3 +2\r\nfan 3 argb 1 2 3\n"
                            "slot 1 tbl 0 x 0 y 0 rect -1 -1 0 0 pal 255 layer 1 shift -6\n"));
    add("world_ppm", ascii("P6\n2 2\n255\n012345678901"));
    // The header's fields are parted by a space, a tab, a carriage return and a form feed, all of
    // which count as white space in a PPM header.
    add("world_ppm", ascii("P6 1\t1\r255\f\xff\x00\x7f trailing"));
    // Six columns instead of eighteen, with cells that are no ordinary numbers, a row too short, a
    // row too long, and a last line without a line end.
    add("frame_trace", ascii("interval_ms\tticks\tcomposes\tupload2d_kb\tscreen\tcanvas\r\n"
                             "25\t1\t2\t3\ts\t1x1\r\n4\tNaN\t-1\t1e30\ts\t2x2\r\nshort\r\n"
                             "8\t1\t1\t1\tt\t\t\textra\n9\t1\t1\t1\tt\tc"));
}

}  // namespace

// The `pe` report's inputs: imports and exports, a Rich block in the DOS stub, an NE module;
// and PNG files for pack-rgba's decoder.
void release_analysis() {
    ByteWriter idata;
    // The section lies at address 0x1000 relative to the image, so offset 0x80 here is written as
    // 0x1080. Import descriptors are 20 bytes: the first has no lookup table, which leaves only
    // its address table at 0x40 to read the names from; the second, from 0x14, has both. The zeros
    // after it end the list.
    idata.put_u32(0x0C, 0x1080).put_u32(0x10, 0x1040).put_u32(0x14, 0x1060).put_u32(0x20, 0x1090);
    idata.put_u32(0x24, 0x1068);
    // 0x10A0 points at a hint and name, while the top bit in 0x80000005 marks an import by number,
    // here 5.
    idata.put_u32(0x40, 0x10A0).put_u32(0x44, 0x80000005).put_u32(0x60, 0x10A0).put_u32(0x68, 0x10A0);
    idata.put_bytes(0x80, ascii(std::string("first.dll") + '\0'));
    idata.put_bytes(0x90, ascii(std::string("second.dll") + '\0'));
    idata.put_u16(0xA0, 1).put_bytes(0xA2, ascii(std::string("Alpha") + '\0'));
    // The export directory, which starts at offset 0x100: two functions but one name, so one of
    // them is exported by number alone. The name's address, 0x10A2, reuses the text "Alpha" from
    // the imports.
    idata.put_u32(0x114, 2).put_u32(0x118, 1).put_u32(0x11C, 0x1140).put_u32(0x120, 0x1148);
    idata.put_u32(0x124, 0x1150).put_u32(0x148, 0x10A2);
    ByteWriter pe(SynthPe().section(".idata", 0x401000, idata.take()).build().bytes);
    // The first two data directories of the finished header: exports at 0x1100 with 40 bytes,
    // imports at 0x1000 with 0x3C bytes, which is three descriptors of 20.
    pe.put_u32(0xF8, 0x1100).put_u32(0xFC, 40).put_u32(0x100, 0x1000).put_u32(0x104, 0x3C);
    // A Rich block is stored xored with its key, so its three zero words appear as the key itself.
    // Here the words are appended to the file without the closing marker.
    const std::uint32_t key = 0x12345678;
    for (const std::uint32_t v : {0x536E6144u ^ key, key, key, key, 0x01047809u ^ key, 5u ^ key})
        pe.u32(v);
    Bytes with_imports = pe.take();
    add("pe_report", with_imports);
    ByteWriter rich(with_imports);
    // The same words in the DOS stub from 0x40, now closed by "Rich" and the key. The block ends
    // at 0x60.
    rich.put_u32(0x40, 0x536E6144u ^ key).put_u32(0x44, key).put_u32(0x48, key).put_u32(0x4C, key);
    rich.put_u32(0x50, 0x01047809u ^ key).put_u32(0x54, 5u ^ key).put_bytes(0x58, ascii("Rich")).put_u32(0x5C, key);
    add("pe_report", rich.take());
    add("pe_report", SynthPe().section(".text", 0x401000, Bytes(64, 0x90)).bytes());
    ByteWriter ne;
    ne.put_bytes(0, ascii("MZ")).put_u32(0x3C, 0x40).put_bytes(0x40, ascii("NE")).put_u8(0x42, 5);
    // Table offsets in an NE header count from the header at 0x40: 0x40, 0x60 and 0x70 mean file
    // offsets 0x80, 0xA0 and 0xB0.
    ne.put_u16(0x5E, 2).put_u16(0x66, 0x40).put_u16(0x68, 0x60).put_u16(0x6A, 0x70).put_u8(0x76, 2);
    ne.put_bytes(0x80, Bytes{5, 'H', 'E', 'L', 'L', 'O', 1, 0, 0});
    // Offsets into the name table at 0xB0: KERNEL's length byte is at 1, and 1 + 1 + 6 puts USER's
    // at 8.
    ne.put_u16(0xA0, 1).put_u16(0xA2, 8);
    ne.put_bytes(0xB0, Bytes{0, 6, 'K', 'E', 'R', 'N', 'E', 'L', 4, 'U', 'S', 'E', 'R'});
    add("pe_report", ne.take());

    Bytes pixels(4 * 5 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
    add("png_pack", encode_png(5, 3, pixels));
    add("png_pack", encode_png(1, 1, Bytes{0, 0, 0, 0}));
    // A picture of height 0, so it has a header but no rows.
    add("png_pack", encode_png(2, 0, {}));
}

// The text audit's header (width, height, flags, region, a box) over lettering art: outlined
// letters on transparency, and shadowed letters in a framed dot-grid panel.
void lettering_panels() {
    const auto audit_input = [](const LetteringArt& art, std::uint8_t flags, std::array<std::uint8_t, 4> region) {
        // Width and height take one byte each, so the art must not exceed 255 pixels a side; a
        // larger value would be cut and no longer fit the pixels behind it.
        Bytes b{static_cast<std::uint8_t>(art.width), static_cast<std::uint8_t>(art.height), flags,
                region[0], region[1], region[2], region[3], 40};
        b.insert(b.end(), art.pixels.begin(), art.pixels.end());
        return b;
    };
    LetteringSpec plain;
    plain.text = "HI";
    plain.stroke = 2;
    plain.margin = 4;
    plain.style = {5, DrawnRing{9, 1}, std::nullopt, std::nullopt};
    add("text_audit", audit_input(draw_lettering(plain), 0, {4, 4, 12, 20}));
    // A copy, so text, stroke, margin and ring stay those of the plain art and only shadow,
    // backdrop and frame differ.
    LetteringSpec panel = plain;
    panel.style.shadow = DrawnShadow{false, 1, 1, 3};
    panel.backdrop = {BackdropKind::DotGrid, 7, 8};
    panel.frame = 6;
    add("text_audit", audit_input(draw_lettering(panel), 2 | 8, {2, 2, 30, 16}));
    add("text_audit", audit_input(draw_lettering(panel), 16 | 4, {0, 0, 0, 0}));
}

// The synthetic executable's front-end tables, from the PC image and its Dreamcast-marked twin
// (without the drive tables, whose stage records lie over the select stages), each with a
// tail that points the placement-list and dialog readers at a table of its own.
void front_tables() {
    for (bool dreamcast : {false, true}) {
        SynthExe exe;
        exe.dreamcast_marker = dreamcast;
        // Uses a fresh SynthExe instead of the image from executables, so each twin holds just
        // what the builder puts there by default.
        const Bytes pe = compact_pe(exe.bytes());
        auto image = PeImage::parse(pe);
        // Here too the loaders must accept the compacted image before it becomes a seed, once for
        // each twin.
        if (!image) throw std::runtime_error("front-end seed does not parse");
        if (auto t = front::ScreenTables::load(*image); !t)
            throw std::runtime_error("screen tables do not load from the seed: " + t.error().short_form());
        if (auto t = front::FrontTables::load(*image); !t)
            throw std::runtime_error("front-end tables do not load from the seed: " + t.error().short_form());
        if (auto t = front::AttractArt::load(*image); !t)
            throw std::runtime_error("attract art does not load from the seed: " + t.error().short_form());
        add("front_tables", pe);
        // The tail is read from the end: the address high byte first, then the row count.
        add("front_tables", concat(pe, Bytes{8, 0x5C, 0x42, 0x46, 0x00}));
        // Read from the end this gives address 0x0047C810 and a count of 0; the tail before it
        // gives 0x0046425C and 8.
        add("front_tables", concat(pe, Bytes{0, 0x10, 0xC8, 0x47, 0x00}));
    }
}

// Exit codes tell the caller what went wrong: 2 for a wrong call, 1 for a builder or a write that
// failed, 0 when all seeds are written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    try {
        // The order matters only to targets that several builders feed, as it sets the seed
        // numbers: hud_tables gets the PC image as seed_0 here and the Dreamcast kinds from
        // dreamcast_files after it.
        executables();
        front_tables();
        dreamcast_files();
        dreamcast_map_seeds();
        icons();
        archives();
        routes();
        files_of_the_system();
        sheets();
        discs();
        movies();
        release_analysis();
        traces();
        lettering_panels();
        const fs::path root = argv[1];
        // Folders are created when needed but not emptied, so files from an earlier run with more
        // seeds stay beside the new ones.
        for (const auto& [target, seeds] : corpus) {
            fs::create_directories(root / target);
            for (std::size_t i = 0; i < seeds.size(); ++i)
                write_file(root / target / ("seed_" + std::to_string(i)), seeds[i]);
        }
    } catch (const std::exception& e) {
        // Builders, file system calls and allocation all report through std::exception, so a
        // failure ends here with its message instead of a crash.
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
