#include "vantrel/testkit/synth_dreamcast.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel::testkit {

namespace {

constexpr std::uint32_t kPcRdataEnd = kSynthDataVa;
constexpr std::uint32_t kSoundTableVa = 0x9830C;
// The Dreamcast .data's own bytes before the PC runs; they hold the sound table and the rows
// of the two sprite tables whose places in the Dreamcast's data are fixed (kPinnedRows).
constexpr std::uint32_t kDcDataFiller = 0x13000;
constexpr std::uint8_t kJunk = 0xA5;

std::uint8_t widen5(std::uint32_t v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); }

// Colour v of exact palette k as an ARGB1555 texel: distinct over v = 1 … 255.
std::uint16_t exact_texel(std::uint32_t k, std::uint32_t v) {
    return static_cast<std::uint16_t>(0x8000 | ((v * 97 + k * 4099 + 11) & 0x7FFF));
}

// The palette whose colours are those texels as PowerVR decodes them (B, R, G bytes).
Palette exact_palette(std::uint32_t k) {
    Palette p{};
    for (std::uint32_t v = 1; v < 256; ++v) {
        const std::uint16_t t = exact_texel(k, v);
        p[v] = std::uint32_t{widen5(t & 31)} | std::uint32_t{widen5(t >> 10 & 31)} << 8 |
               std::uint32_t{widen5(t >> 5 & 31)} << 16;
    }
    return p;
}

Bytes palette_bytes(const Palette& p) {
    ByteWriter w;
    for (std::uint32_t c : p) w.u32(c);
    return w.take();
}

// An 8 × 8 page both sides hold alike: from ARGB1555 texels (0 transparent) or RGB565 ones
// (never 0 on the PC side), as the PC texel and the Dreamcast texel of the same colour.
struct TexPair {
    TexPage pc;
    std::vector<std::uint16_t> dc;
    std::uint8_t format = 0;
};

TexPair tex_pair(std::uint32_t salt, bool argb1555) {
    TexPair p;
    p.format = argb1555 ? 0 : 1;
    p.pc.width = p.pc.height = 8;
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t r = (i * 5 + salt) & 31, g = (i * 11 + 3 * salt) & 31, b = (i * 3 + salt / 2) & 31;
        if (argb1555) {
            if ((i + salt) % 9 == 0) {
                p.pc.texels.push_back(0);
                p.dc.push_back(static_cast<std::uint16_t>(r << 10 | g << 5 | b));  // alpha clear
            } else {
                // G widens to 8 bits and is cut to 6: g << 1 | g >> 4. Black stays visible.
                const auto pc = static_cast<std::uint16_t>(r << 11 | (g << 1 | g >> 4) << 5 | b);
                p.pc.texels.push_back(pc == 0 ? 0x20 : pc);
                p.dc.push_back(static_cast<std::uint16_t>(0x8000 | r << 10 | g << 5 | b));
            }
        } else {
            const auto t = static_cast<std::uint16_t>(r << 11 | (i * 7 + salt) % 64 << 5 | b);
            p.pc.texels.push_back(t == 0 ? 0x20 : t);
            p.dc.push_back(t);
        }
    }
    return p;
}

Bytes padded(Bytes b) {
    b.resize((b.size() + 32) / 32 * 32, 0);
    return b;
}

Bytes noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return b;
}

struct Run {
    std::uint32_t pc;
    std::uint32_t len;
    std::uint32_t dc;
};

// Rows of PC tables whose first dc_stride bytes the Dreamcast keeps at known places, sprite
// ids first; the map builder's pairing is told these.
struct PinnedRows {
    std::uint32_t pc, pc_stride, dc, dc_stride, rows;
};
constexpr PinnedRows kPinnedRows[] = {{0x457a68, 0x30, 0xa2c1c, 0xc, 36}, {0x458128, 0x30, 0xa2dcc, 0xc, 36}};

// The rows of the ending's staff list that start at the pinned table `pc`.
std::size_t staff_rows(const SynthExe& exe, std::uint32_t pc) {
    if (pc == 0x457A5C + 12) return exe.ending.plain.size();
    if (pc == 0x45811C + 12) return exe.ending.full.size();
    return 0;
}

}  // namespace

SynthDreamcastRelease synthetic_dreamcast_release() {
    SynthDreamcastRelease r;
    SyntheticGame& g = r.game;
    g = synthetic_game();
    g.exe.pool_in_data = true;

    // The art: the trailer's palettes and the quantise palette in colours the disc can hold.
    g.art_palettes.palettes = {exact_palette(1), exact_palette(2)};
    const Palette quantise = exact_palette(0);
    bool gap_is_zero = false;
    {
        const BuiltExe probe = g.exe.build();
        const auto image = PeImage::parse(probe.bytes());
        const auto gap = image->bytes_at_va(0x465940, 4);
        gap_is_zero = gap && std::all_of(gap->begin(), gap->end(), [](std::uint8_t v) { return v == 0; });
        std::vector<std::pair<std::uint32_t, std::uint32_t>> used = {
            {kSynthDcQuantiseVa, 1024u}, {kSynthDcSpriteIdsVa, 10u}};
        // The staff lists of the ending tables fill the first rows of the pinned tables; of the
        // others the bytes the Dreamcast keeps must be free (the ending's closing rows begin in
        // the last row's tail).
        for (const PinnedRows& p : kPinnedRows)
            for (auto k = static_cast<std::uint32_t>(staff_rows(g.exe, p.pc)); k < p.rows; ++k)
                used.emplace_back(p.pc + k * p.pc_stride, p.dc_stride);
        for (auto [va, len] : used) {
            const auto b = image->bytes_at_va(va, len);
            if (!b || !std::all_of(b->begin(), b->end(), [](std::uint8_t v) { return v == 0; }))
                throw std::logic_error(fmt::format("synthetic Dreamcast release: {:#x} is not free", va));
        }
    }
    g.exe.poke(kSynthDcQuantiseVa, palette_bytes(quantise));
    {
        // The stage intro's chase models, which the PC code builds on its stack, as distinct
        // words the pairing can find.
        for (std::uint32_t k = 0; k < 20; ++k) g.exe.intro.chase_models[k] = 0x100 + 7 * k;
        // Zeros between the HUD's row_11 and its labels, ended by the labels' -1, would have
        // the shape of a slot-layout table; two values out of range keep the map builder
        // from taking them for one (the real executable, like the synthetic front-end
        // tables, has data there).
        if (gap_is_zero) g.exe.poke(0x465940, ByteWriter().u16(0x7FFF).u16(0x7FFF).data());
        // Rows with a few bytes of their own, so that the pinned rows are not all zero.
        for (const PinnedRows& p : kPinnedRows)
            for (std::uint32_t k = static_cast<std::uint32_t>(staff_rows(g.exe, p.pc)); k < p.rows; ++k)
                g.exe.poke(p.pc + k * p.pc_stride + 4, ByteWriter().u32(0x3000 + k).u32(0x51000000 + k).data());
    }
    r.sprite_ids = {0, 1, 2, 3, 5};
    {
        ByteWriter ids;
        for (std::uint16_t id : r.sprite_ids) ids.u16(id);
        g.exe.poke(kSynthDcSpriteIdsVa, ids.data());
    }

    // The PC files.
    const Bytes pc_exe = g.exe.bytes();
    SynthExe marked = g.exe;
    marked.dreamcast_marker = true;
    r.pc_exe_marked = marked.bytes();
    r.pc_files["BIN/ravlo3k.exe"] = pc_exe;
    std::map<std::string, Bytes> data = g.data_files();
    std::map<std::string, TexPair> textures;
    std::uint32_t salt = 1;
    for (auto& [name, bytes] : data) {
        if (!name.starts_with("tex")) continue;
        const auto old = TexRom::parse(bytes);
        if (!old) throw std::logic_error("synthetic Dreamcast release: " + name);
        TexPair pair = tex_pair(salt++, textures.size() % 2 == 0);
        const TexPage pages[] = {pair.pc};
        bytes = tex_rom(old->rects, pages);
        textures.emplace(name, std::move(pair));
    }
    data["komachi.dat"] = noise(777, 9);
    for (auto& [name, bytes] : data) r.pc_files["DATA/" + name] = bytes;
    for (const auto& [path, bytes] : r.pc_files) r.pc_list.push_back({path, bytes.size(), sha256(bytes)});

    // The map.
    dreamcast::DreamcastMap map;
    const auto image = PeImage::parse(pc_exe);
    const PeSection* pc_data = nullptr;
    for (const PeSection& s : image->sections)
        if (s.name == ".data") pc_data = &s;
    const std::uint32_t data_len = pc_data->virtual_size;
    map.sections = {{".rdata", kSynthRdataVa, kPcRdataEnd - kSynthRdataVa}, {".data", kSynthDataVa, data_len}};
    map.pc_sprites = 5;
    map.sprites = {{0, 0, 3}, {3, 4, 1}};
    map.extra = {5};
    map.quantise = {{2, kSynthDcQuantiseVa}};
    map.own_palette = {1, 3};
    // .rdata in three runs stored last first with junk between them; .data in two.
    const std::uint32_t r1 = 0x12000, r2 = 0x10000, r3 = kPcRdataEnd - kSynthRdataVa - r1 - r2;
    const std::uint32_t d1 = 0x2000, d2 = data_len - d1;
    const std::vector<Run> rdata_runs = {
        {kSynthRdataVa, r1, kSynthDcRdataVa + r3 + 0x40 + r2 + 0x100},
        {kSynthRdataVa + r1, r2, kSynthDcRdataVa + r3 + 0x40},
        {kSynthRdataVa + r1 + r2, r3, kSynthDcRdataVa},
    };
    const std::vector<Run> data_runs = {
        {kSynthDataVa, d1, kSynthDcDataVa + kDcDataFiller},
        {kSynthDataVa + d1, d2, kSynthDcDataVa + kDcDataFiller + d1 + 0x20},
    };
    for (const Run& run : rdata_runs) map.segs.push_back({run.pc, run.len, run.dc});
    for (const Run& run : data_runs) map.segs.push_back({run.pc, run.len, run.dc});
    std::sort(map.segs.begin(), map.segs.end(), [](const auto& a, const auto& b) { return a.pc_addr < b.pc_addr; });
    for (std::uint32_t i = 0; i < r.sprite_ids.size(); ++i) map.sprs.push_back(kSynthDcSpriteIdsVa + 2 * i);
    map.stacks.push_back({0x4124F0, {}});
    for (std::uint32_t w : g.exe.hud.stack_words) map.stacks.back().values.push_back(static_cast<std::int32_t>(w));

    // The Dreamcast bytes of the PC data: pointer fields translated (every aligned word that
    // holds a covered PC data address), sprite ids renumbered.
    const std::uint32_t pc_end = kSynthDataVa + data_len;
    auto dc_copy = [&](const Run& run) {
        const auto src = image->bytes_at_va(run.pc, run.len);
        Bytes out(src->begin(), src->end());
        for (std::uint32_t o = 0; o + 4 <= run.len; o += 4) {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= std::uint32_t{out[o + i]} << (8 * i);
            if (v < kSynthRdataVa || v >= pc_end) continue;
            const auto dc = map.pc_to_dc(v);
            if (!dc || map.translate_ptr(*dc) != v) continue;
            map.ptrs.push_back(run.pc + o);
            for (int i = 0; i < 4; ++i) out[o + i] = static_cast<std::uint8_t>(*dc >> (8 * i));
        }
        for (std::uint32_t a : map.sprs) {
            if (a < run.pc || a + 2 > run.pc + run.len) continue;
            const std::uint16_t pc_id = static_cast<std::uint16_t>(out[a - run.pc] | out[a - run.pc + 1] << 8);
            const std::uint16_t dc_id = *map.dc_sprite_id(pc_id);
            out[a - run.pc] = static_cast<std::uint8_t>(dc_id);
            out[a - run.pc + 1] = static_cast<std::uint8_t>(dc_id >> 8);
        }
        return out;
    };
    // Segments are laid in PC order, so the pointer fields come out in order too.
    // Whole file-alignment blocks of the Dreamcast's own bytes, so that no zero padding of the
    // sections follows the last run.
    const auto blocks = [](std::uint32_t n) { return (n + 0x1FF) / 0x200 * 0x200; };
    Bytes dc_rdata(blocks(kPcRdataEnd - kSynthRdataVa + 0x140), kJunk);
    Bytes dc_data(blocks(kDcDataFiller + data_len + 0x20), kJunk);
    for (const auto& seg : map.segs) {
        const Run run{seg.pc_addr, seg.len, seg.dc_offset};
        const Bytes b = dc_copy(run);
        Bytes& into = run.dc >= kSynthDcRdataVa ? dc_rdata : dc_data;
        const std::uint32_t base = run.dc >= kSynthDcRdataVa ? kSynthDcRdataVa : kSynthDcDataVa;
        std::copy(b.begin(), b.end(), into.begin() + (run.dc - base));
    }
    r.map_text = map.write("Synthetic Dreamcast map of the synthetic test game\nnot derived from any release");

    for (const PinnedRows& p : kPinnedRows)
        for (std::uint32_t k = 0; k < p.rows; ++k) {
            const auto row = image->bytes_at_va(p.pc + k * p.pc_stride, p.dc_stride);
            std::copy(row->begin(), row->end(), dc_data.begin() + (p.dc + k * p.dc_stride - kSynthDcDataVa));
        }

    // The sound table: nothing, EFFECT1 members and EFFECT2 members in turn.
    {
        ByteWriter t;
        t.u16(0xFFFF);
        for (std::uint32_t k = 1; k < 408; ++k) {
            const std::uint32_t m = (k / 4) % 3;
            t.u16(static_cast<std::uint16_t>(k % 4 == 0 ? 0xFFFF : k % 4 == 2 ? 0x8000 | m : m));
        }
        const Bytes table = t.take();
        std::copy(table.begin(), table.end(), dc_data.begin() + (kSoundTableVa - kSynthDcDataVa));
    }
    r.disc["RAVLO3K.EXE"] = SynthPe()
                                .machine(0x1A6)
                                .image_base(0x10000)
                                .section(".text", 0x11000, Bytes(0x200, 0x09))
                                .section(".data", kSynthDcDataVa, std::move(dc_data))
                                .section(".rdata", kSynthDcRdataVa, std::move(dc_rdata))
                                .bytes();

    // Sprites. The direct-colour PC entries 1, 2 and 3 drawn into cells in their palette's
    // colours (PC index 0 transparent); 0 and 5 are flagged maps over the PC tiles.
    std::vector<std::vector<std::uint16_t>> pages(2, std::vector<std::uint16_t>(256 * 256, 0));
    auto draw_cell = [&](std::uint16_t cell, const CgTile& tile, std::uint32_t palette) {
        auto& page = pages.at(cell >> 8);
        const std::uint32_t x0 = (cell & 15u) * 16, y0 = ((cell >> 4) & 15u) * 16;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const std::uint8_t v = tile[y * 16 + x];
                page[(y0 + y) * 256 + x0 + x] = v == 0 ? 0 : exact_texel(palette, v);
            }
    };
    auto tilemap = [](bool flag, std::uint8_t w, std::uint8_t h, std::vector<std::uint16_t> cells) {
        ByteWriter m;
        m.u8(static_cast<std::uint8_t>((flag ? 0x80 : 0) | w)).u8(h);
        for (std::uint16_t c : cells) m.u16(c);
        return m.take();
    };
    const auto& t = g.art_tiles;
    draw_cell(1, t[2], 1);
    draw_cell(2, t[3], 1);
    draw_cell(3, t[4], 0);
    draw_cell(4, t[5], 0);
    draw_cell(5, t[6], 0);
    draw_cell(0x101, t[7], 2);
    draw_cell(0x102, t[1], 2);
    // In the PC's order, as the releases keep it, with a sprite of the Dreamcast's own
    // inserted.
    const std::vector<Bytes> tbl = {
        tilemap(true, 1, 1, {1}),                 // PC 0
        tilemap(false, 2, 1, {1, 2}),             // PC 1
        tilemap(false, 2, 2, {3, 0, 4, 5}),       // PC 2
        tilemap(true, 1, 1, {6}),                 // no PC sprite
        tilemap(false, 3, 1, {0x101, 0x101, 0x102}),  // PC 3
        tilemap(true, 1, 2, {5, 2}),              // PC 5
    };
    r.disc["TBL.ROM"] = Rom2::write(tbl);
    std::vector<Bytes> chunks;
    for (const auto& p : pages) chunks.push_back(pvr_twiddled_chunk(0, 256, p));
    r.disc["CG1.ROM"] = Rom2::write(chunks);
    r.disc["CG2.ROM"] = write_cg_rom(g.art_tiles, std::nullopt);

    // Sounds.
    std::vector<Bytes> effect1, effect2, bgm;
    for (std::uint32_t i = 0; i < 3; ++i) {
        effect1.push_back(ByteWriter().u32(11025 * (i + 1)).bytes(noise(50 + 30 * i, 20 + i)).take());
        effect2.push_back(effect_member(22050 + i, noise(10 + i, 30 + i)));
    }
    for (std::uint32_t i = 0; i < 18; ++i) bgm.push_back(noise(i == 3 ? 8192 : 2 * 8192 + 97 * i, 40 + i));
    r.disc["EFFECT1.ROM"] = Rom2::write(effect1);
    r.disc["EFFECT2.ROM"] = Rom2::write(effect2);
    r.disc["BGM.ROM"] = Rom2::write(bgm);

    // Copied files, padded; texture files as PowerVR pages; the movie.
    for (const auto& [name, bytes] : data) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (name.ends_with(".COM") || name.ends_with(".com") || name.starts_with("parts")) {
            r.disc[upper] = padded(bytes);
        } else if (name.starts_with("tex")) {
            const TexPair& pair = textures.at(name);
            ByteWriter dc;
            dc.bytes(std::span(bytes).first(4 + 8 * std::size_t{TexRom::parse(bytes)->rects.size()}));
            dc.bytes(pvr_twiddled_chunk(pair.format, 8, pair.dc));
            dc.zeros((32 - dc.size() % 32) % 32);
            r.disc[upper] = dc.take();
        }
    }
    r.disc["LOVE_DC_F.SFD"] = data.at("komachi.dat");
    return r;
}

}  // namespace vantrel::testkit
