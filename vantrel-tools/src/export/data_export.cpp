/*
 * Turns the game's archives into PNG, CSV and WAV files, one export step after another in the
 * order asked for. A step reads and parses its archives, creates its output folders before writing
 * into them, and returns a count or the first error, which ends the run. Files written before an
 * error stay on disk. The model and route steps share one ScenePages object, which remembers the
 * texture pages already written and adds missing ones through export_pages.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "export/export.hpp"
#include "image/png_writer.hpp"
#include "trace/exe_file.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::exports {

namespace {

// A folder that already exists is no error for create_directories, so an export can be run again
// into the same place. Missing parents are created too.
std::expected<void, Error> make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(system_error(ec).context("creating " + path_display_text(folder)));
    return {};
}

// The span borrows the string's memory, so the string must outlive its use.
std::span<const std::uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A palette word holds blue in bits 0-7, red in 8-15 and green in 16-23.
void put_colour(std::vector<std::uint8_t>& out, std::uint32_t c) {
    // The word 0x00112233 gives red 0x22, green 0x11 and blue 0x33. The top byte is dropped, and
    // alpha is fixed at 255.
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c >> 16));
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(255);
}

// 16 × 16 swatches of 8 × 8 pixels, colour 0 as opaque as the others.
std::vector<std::uint8_t> palette_swatches(const Palette& palette) {
    std::vector<std::uint8_t> out;
    out.reserve(128 * 128 * 4);
    // Pixels are appended row by row, as the PNG expects them. Pixel x = 20, y = 9 falls in swatch
    // column 2 of row 1, which is colour 18.
    for (std::uint32_t y = 0; y < 128; ++y)
        for (std::uint32_t x = 0; x < 128; ++x) put_colour(out, palette[(y / 8) * 16 + x / 8]);
    return out;
}

}  // namespace

std::string file_stem(std::string_view name) {
    // Just the last dot counts: "TEXRC.ROM" becomes "texrc" and "a.b.rom" becomes "a.b".
    // Lower-casing gives the same output folder whatever the case of the name on disk.
    const std::size_t dot = name.rfind('.');
    return ascii_lower(dot == std::string_view::npos ? name : name.substr(0, dot));
}

bool starts_with_ignore_case(std::string_view name, std::string_view lower_prefix) {
    // The name alone is lower-cased, so a prefix with an ASCII capital in it can never match.
    return ascii_lower(name).starts_with(lower_prefix);
}

std::expected<void, Error> save_png(const std::filesystem::path& path, std::uint32_t width,
                                    std::uint32_t height, std::span<const std::uint8_t> rgba) {
    // The product is taken in 64 bits, since 65536 by 65536 would wrap to 0 in 32. Dividing the
    // byte count by 4, instead of multiplying the pixels, keeps the check itself from overflowing,
    // and once it has passed, pixels * 4 fits in size_t.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (rgba.size() / 4 < pixels) return std::unexpected(Error("image size mismatch"));
    // The encoder cuts rows from whatever it is given: bytes past the picture would become rows
    // the header does not have.
    auto png = png_file_rgba(width, height, rgba.first(static_cast<std::size_t>(pixels * 4)));
    if (!png) return std::unexpected(std::move(png.error()).context("writing " + path_display_text(path)));
    auto written = write_output_file(path, *png);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

std::expected<std::size_t, Error> export_textures(const DataPaths& paths, const std::filesystem::path& out) {
    auto names = list_files_with_prefix(paths.data, "tex");
    if (!names) return std::unexpected(std::move(names.error()));
    std::size_t pages = 0;
    // With no matching file the loop does not run and the step succeeds with 0 pages.
    for (const std::string& name : *names) {
        auto bytes = read_file_ignoring_case(paths.data, name);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto rom = TexRom::parse(*bytes);
        if (!rom) return std::unexpected(Error(std::move(rom.error())).context(name_display_text(name)));
        // Folder and page names must stay the same as in export_pages, because scene materials
        // point at these paths whichever of the two wrote them.
        const std::filesystem::path folder = out / "tex" / path_from_text(file_stem(name));
        if (auto made = make_folder(folder); !made) return std::unexpected(std::move(made.error()));
        pages += rom->pages.size();
        for (std::size_t i = 0; i < rom->pages.size(); ++i) {
            const TexPage& page = rom->pages[i];
            // The number is padded to at least two digits: page 3 is page03.png and page 100 is
            // page100.png.
            auto saved = save_png(folder / fmt::format("page{:02}.png", i), page.width, page.height,
                                  tex_page_image(page));
            if (!saved) return std::unexpected(std::move(saved.error()));
        }
        // The rectangle fields go out as stored, so the one is not added back to width and height.
        // A file without rectangles still gets the heading line.
        std::string csv = "rect_id,page,u,v,w_minus_1,h_minus_1 (1/256 page units)\n";
        for (const TexRect& r : rom->rects)
            csv += fmt::format("{},{},{},{},{},{}\n", r.rect_id, r.page, r.u, r.v, r.w_minus_1, r.h_minus_1);
        auto written = write_output_file(folder / "rects.csv", text_bytes(csv));
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return pages;
}

// Writes just the pages asked for, and no rects.csv. The map's key is the file name without
// ".rom", so each texture file is read and parsed once per call, however many of its pages are
// wanted.
std::expected<std::size_t, Error> export_pages(const DataPaths& paths, const std::filesystem::path& out,
                                               const PageRefs& pages) {
    std::size_t written = 0;
    for (const auto& [stem, numbers] : pages) {
        const std::string name = stem + ".rom";
        auto bytes = read_file_ignoring_case(paths.data, name);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto rom = TexRom::parse(*bytes);
        if (!rom) return std::unexpected(Error(std::move(rom.error())).context(name_display_text(name)));
        const std::filesystem::path folder = out / "tex" / path_from_text(stem);
        if (auto made = make_folder(folder); !made) return std::unexpected(std::move(made.error()));
        // The numbers come from a set, so no page is written twice and the count equals the number
        // of files.
        for (const std::uint16_t i : numbers) {
            // The reader refuses a rectangle on a page the file does not hold.
            const TexPage& page = rom->pages.at(i);
            auto saved = save_png(folder / fmt::format("page{:02}.png", i), page.width, page.height,
                                  tex_page_image(page));
            if (!saved) return std::unexpected(std::move(saved.error()));
            ++written;
        }
    }
    return written;
}

std::expected<std::size_t, Error> export_tilemaps(const DataPaths& paths, const std::filesystem::path& out,
                                                  std::uint8_t slot) {
    // The executable by its exact name, as the release's manifest lists it.
    const std::filesystem::path exe_path = paths.bin / "ravlo3k.exe";
    auto exe = trace::read_exe_file(exe_path);
    if (!exe) return std::unexpected(std::move(exe.error()));
    auto palettes = read_exe_palettes(exe->image);
    if (!palettes) return std::unexpected(Error(std::move(palettes.error())).context("reading " + path_text(exe_path)));
    // The slot is looked up before anything is written, so a slot that is not set fails without
    // leaving files behind. The first entry for a slot wins. The pointer refers into palettes,
    // which must stay alive and unchanged until the last image is coloured.
    const SlotPalette* chosen = nullptr;
    for (const SlotPalette& p : *palettes)
        if (p.slot == slot) {
            chosen = &p;
            break;
        }
    if (!chosen) return std::unexpected(Error(fmt::format("palette slot {} is not set at init", slot)));

    const std::filesystem::path swatch_folder = out / "palettes";
    if (auto made = make_folder(swatch_folder); !made) return std::unexpected(std::move(made.error()));
    // Swatches are written for all the palettes found, not just the chosen one, and do not enter
    // the returned count.
    for (const SlotPalette& p : *palettes) {
        auto saved = save_png(swatch_folder / fmt::format("palette{:03}.png", p.slot), 128, 128,
                              palette_swatches(p.colours));
        if (!saved) return std::unexpected(std::move(saved.error()));
    }

    auto cg_bytes = read_file_ignoring_case(paths.data, "cg.rom");
    if (!cg_bytes) return std::unexpected(std::move(cg_bytes.error()));
    auto art = CgArt::parse(*cg_bytes);
    if (!art) return std::unexpected(Error(std::move(art.error())).context("cg.rom"));
    auto tbl_bytes = read_file_ignoring_case(paths.data, "tbl.rom");
    if (!tbl_bytes) return std::unexpected(std::move(tbl_bytes.error()));
    auto maps = read_tbl_rom(*tbl_bytes);
    if (!maps) return std::unexpected(Error(std::move(maps.error())).context("tbl.rom"));

    // The slot is part of the folder name, so exports in different palettes stand side by side:
    // slot 7 goes to tbl-pal007.
    const std::filesystem::path folder = out / fmt::format("tbl-pal{:03}", slot);
    if (auto made = make_folder(folder); !made) return std::unexpected(std::move(made.error()));
    std::size_t images = 0;
    for (std::size_t n = 0; n < maps->size(); ++n) {
        const ArtEntry& map = (*maps)[n];
        // Empty maps are skipped but keep their number, so file names match table positions. If
        // map 1 of three is empty, 0000.png and 0002.png are written and the count is 2.
        if (map.cols == 0 || map.rows == 0) continue;
        auto indices = art->to_image(map);
        if (!indices) return std::unexpected(Error(std::move(indices.error())).context("cg.rom"));
        // A cell is 16 pixels square, so a map of 4 columns and 2 rows becomes a picture of 64 by
        // 32.
        auto saved = save_png(folder / fmt::format("{:04}.png", n), std::uint32_t{map.cols} * 16,
                              std::uint32_t{map.rows} * 16, indexed_to_rgba(chosen->colours, *indices));
        if (!saved) return std::unexpected(std::move(saved.error()));
        ++images;
    }
    return images;
}

// The effects are finished before the music file is opened, so a failure in bgm.rom leaves the
// effects on disk. The returned count covers both folders.
std::expected<std::size_t, Error> export_audio(const DataPaths& paths, const std::filesystem::path& out) {
    const std::filesystem::path sfx = out / "sfx";
    if (auto made = make_folder(sfx); !made) return std::unexpected(std::move(made.error()));
    auto effect_bytes = read_file_ignoring_case(paths.data, "effect.rom");
    if (!effect_bytes) return std::unexpected(std::move(effect_bytes.error()));
    auto effects = read_effect_rom(*effect_bytes);
    if (!effects) return std::unexpected(Error(std::move(effects.error())).context("effect.rom"));
    std::size_t files = 0;
    // Effect i is sound id i + 1.
    for (std::size_t i = 0; i < effects->size(); ++i) {
        const EffectEntry& e = (*effects)[i];
        // The first effect is 001.wav, or 001_loop.wav when it is looped.
        const std::string name = fmt::format("{:03}{}.wav", i + 1, e.looped ? "_loop" : "");
        // An effect brings its own sample rate, while the tracks below are all written at 44100.
        auto written = write_output_file(sfx / name, write_wav(e.data, e.rate, 1, 8));
        if (!written) return std::unexpected(std::move(written.error()));
        ++files;
    }

    const std::filesystem::path bgm = out / "bgm";
    if (auto made = make_folder(bgm); !made) return std::unexpected(std::move(made.error()));
    auto bgm_bytes = read_file_ignoring_case(paths.data, "bgm.rom");
    if (!bgm_bytes) return std::unexpected(std::move(bgm_bytes.error()));
    auto tracks = read_bgm_rom(*bgm_bytes);
    if (!tracks) return std::unexpected(Error(std::move(tracks.error())).context("bgm.rom"));
    for (const BgmEntry& t : *tracks) {
        // Tracks are named by the id they carry, not by their place in the file as the effects
        // are.
        const std::string name = fmt::format("{:03}{}.wav", t.id, t.looped ? "_loop" : "");
        auto written = write_output_file(bgm / name, write_wav(t.data, 44100, 2, 16));
        if (!written) return std::unexpected(std::move(written.error()));
        ++files;
    }
    return files;
}

// Must run before the scene file that uses these pages is written. If one scene uses pages 0 and 2
// of a texture file and the next uses 2 and 3, the second call writes page 3 alone and count goes
// from 2 to 3.
std::expected<void, Error> ScenePages::before_scene(const PageRefs& used) {
    // In a run with a textures step the pages are left to that step, and count stays 0.
    if (pages_ready) return {};
    PageRefs missing;
    // Indexing written with a new stem creates an empty set, so all the pages of that stem count
    // as missing.
    for (const auto& [stem, numbers] : used)
        for (const std::uint16_t n : numbers)
            if (!written[stem].contains(n)) missing[stem].insert(n);
    if (missing.empty()) return {};
    auto done = export_pages(*paths, out, missing);
    if (!done) return std::unexpected(std::move(done.error()));
    // Pages are recorded after export_pages has succeeded, so a failed page is not taken for one
    // already on disk.
    for (const auto& [stem, numbers] : missing) written[stem].insert(numbers.begin(), numbers.end());
    count += *done;
    return {};
}

std::expected<void, Error> run_export(const ExportOptions& options, std::ostream& out) {
    // Looked up over the whole list before the loop, because the one ScenePages object below is
    // set up once and serves all the steps.
    const bool with_textures = std::find(options.steps.begin(), options.steps.end(), ExportTarget::Textures) !=
                               options.steps.end();
    // Sharing the object between steps keeps the routes step from writing again what the models
    // step already wrote. It holds a pointer to options.paths, so options must outlive it.
    ScenePages pages{&options.paths, options.out, with_textures, {}, 0};
    for (const ExportTarget step : options.steps) {
        std::expected<std::size_t, Error> count = 0;
        // The text is picked at run time, which is why fmt::runtime is needed below. It has one
        // placeholder, for the step's count. A new ExportTarget needs a case of its own here, or
        // its line stays empty.
        const char* line = "";
        // count is a running total, so the difference after the step is what this step added: from
        // 5 to 8 prints "3 texture pages they use".
        const std::size_t pages_before = pages.count;
        switch (step) {
        case ExportTarget::Textures:
            count = export_textures(options.paths, options.out);
            line = "textures: {} pages";
            break;
        case ExportTarget::Tilemaps:
            count = export_tilemaps(options.paths, options.out, options.palette);
            line = "tilemaps: {} images";
            break;
        case ExportTarget::Audio:
            count = export_audio(options.paths, options.out);
            line = "audio: {} files";
            break;
        case ExportTarget::Models:
            count = export_models(options.paths, options.out, &pages);
            line = "models: {} glTF files";
            break;
        case ExportTarget::Routes:
            count = export_routes(options.paths, options.out, &pages);
            line = "routes: {} glTF files";
            break;
        }
        if (!count) return std::unexpected(std::move(count.error()));
        out << fmt::format(fmt::runtime(line), *count);
        // The pages this step's scenes point at that no earlier step of the run wrote.
        if (const std::size_t n = pages.count - pages_before; n != 0)
            out << fmt::format(", {} texture page{} they use", n, n == 1 ? "" : "s");
        out << '\n';
        // A later exporter's failure leaves these lines on the console.
        out.flush();
    }
    // Reached when all the steps have succeeded, as an error returns from inside the loop.
    out << "written to " << path_text(options.out) << '\n';
    return {};
}

}  // namespace vantrel::tools::exports
