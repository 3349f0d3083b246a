/*
 * Turns the HUD sprites of the game's data files into comparison pictures, from argument words to
 * PNG files. The words become options, the game files become one art context, and the sprite
 * groups drawn from it are flattened into a single list that goes through each scale's methods
 * once. The ×2 and ×4 results are then kept and sliced again for the full sheets, the per-group
 * rows and the zoom sheet, so the flat sprite order ties all of them together. Recomposed shots
 * come last, and the first error ends the run, leaving files already written in place.
 */
#include "hud_upscale/upscale_sprites.hpp"

#include <fmt/format.h>

#include "data/data_paths.hpp"
#include "data/game_exe.hpp"
#include "hud_upscale/recompose.hpp"
#include "hud_upscale/sheets.hpp"
#include "hud_upscale/sprite_methods.hpp"
#include "main/usage.hpp"
#include "vantrel/base/files.hpp"

namespace vantrel::tools::hud_upscale {

namespace {

// The message comes first, then a blank line and the command's whole help text; used for mistakes
// in the arguments only.
Error with_help(std::string message) { return Error(fmt::format("{}\n\n{}", message, upscale_sprites_help())); }

// A folder that already exists is no error, so a repeated run can use the same output folder.
std::expected<void, Error> create_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(system_error(ec).context("creating " + path_display_text(folder)));
    return {};
}

// One view per run, in run order, over the pictures of sprites `first` to `first + count - 1`. The
// views own nothing, so `runs` must outlive them unchanged, and each run must hold at least `first
// + count` pictures.
std::vector<std::span<const PixelImage>> picture_lists(std::span<const MethodRun> runs, std::size_t first,
                                                       std::size_t count) {
    std::vector<std::span<const PixelImage>> lists;
    for (const MethodRun& run : runs) lists.push_back(std::span<const PixelImage>(run.pictures).subspan(first, count));
    return lists;
}

// Keeps the order of `runs`, so entry i here belongs to list i of picture_lists; a method that was
// skipped appears in neither.
std::vector<SpriteMethod> methods_of(std::span<const MethodRun> runs) {
    std::vector<SpriteMethod> methods;
    for (const MethodRun& run : runs) methods.push_back(run.method);
    return methods;
}

}  // namespace

// A repeated `--frame` adds another shot, while for the other options with a value the last one
// wins.
std::expected<UpscaleSpritesOptions, Error> parse_upscale_sprites_args(std::span<const std::string> args) {
    UpscaleSpritesOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--no-external") {
            options.external = false;
            continue;
        }
        // Tested before the value is looked for, so an unknown word at the very end is reported as
        // unknown, not as lacking a value.
        if (arg != "--out" && arg != "--frame" && arg != "--esrgan" && arg != "--waifu2x")
            return std::unexpected(with_help(fmt::format("unknown option {}", arg)));
        if (i + 1 == args.size()) return std::unexpected(with_help(fmt::format("{} needs a value", arg)));
        // The increment consumes the value, whatever it looks like: `--out --frame` sets the
        // output folder to "--frame".
        const std::filesystem::path value = path_from_text(args[++i]);
        if (arg == "--out") options.out = value;
        else if (arg == "--frame") options.frames.push_back(value);
        else if (arg == "--esrgan") options.esrgan = value;
        else options.waifu2x = value;
    }
    return options;
}

// Stops at the first part that fails and names the file it came from in the error's context. Takes
// over the bytes of cg.rom, but only reads tbl.rom and the executable.
std::expected<HudArt, Error> load_hud_art(std::vector<std::uint8_t> cg_rom, std::span<const std::uint8_t> tbl_rom,
                                          const PeImage& exe) {
    HudArt art;
    if (auto ok = art.set_art(std::move(cg_rom)); !ok) return std::unexpected(std::move(ok.error()).context("cg.rom"));
    auto entries = read_tbl_rom(tbl_rom);
    if (!entries) return std::unexpected(Error(std::move(entries.error())).context("tbl.rom"));
    art.entries = std::move(*entries);
    auto palettes = read_exe_palettes(exe);
    if (!palettes) return std::unexpected(Error(std::move(palettes.error())).context(kGameExeName));
    art.set_palettes(*palettes);
    auto hud = HudTables::load(exe);
    if (!hud) return std::unexpected(Error(std::move(hud.error())).context(kGameExeName));
    art.hud = std::move(*hud);
    auto cab = CabHudTables::load(exe);
    if (!cab) return std::unexpected(Error(std::move(cab.error())).context(kGameExeName));
    art.cab = std::move(*cab);
    return art;
}

std::expected<void, Error> run_upscale_sprites(std::span<const std::string> args, std::ostream& out,
                                               std::ostream& err) {
    auto options = parse_upscale_sprites_args(args);
    if (!options) return std::unexpected(std::move(options.error()));
    // A bad shot is refused before the sheets' minutes of work, not after them.
    std::vector<FrameInputs> frames;
    for (const std::filesystem::path& frame : options->frames) {
        auto inputs = read_frame_inputs(frame, err);
        if (!inputs) return std::unexpected(std::move(inputs.error()));
        frames.push_back(std::move(*inputs));
    }
    if (auto ok = create_folder(options->out); !ok) return ok;

    auto paths = data_paths();
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto exe_bytes = read_game_exe(*paths);
    if (!exe_bytes) return std::unexpected(std::move(exe_bytes.error()));
    auto exe = PeImage::parse(*exe_bytes);
    if (!exe) return std::unexpected(Error(std::move(exe.error())).context(kGameExeName));
    auto cg = read_file_ignoring_case(paths->data, "cg.rom");
    if (!cg) return std::unexpected(std::move(cg.error()));
    auto tbl = read_file_ignoring_case(paths->data, "tbl.rom");
    if (!tbl) return std::unexpected(std::move(tbl.error()));
    auto art = load_hud_art(std::move(*cg), *tbl, *exe);
    if (!art) return std::unexpected(std::move(art.error()));

    const ExternalTools tools{options->out / ".work", options->esrgan, options->waifu2x};
    auto groups = hud_sprite_groups(*art);
    if (!groups) return std::unexpected(std::move(groups.error()));
    std::vector<IndexedSprite> sprites;
    // Groups are laid end to end; the row offsets and the zoom crops' sprite numbers both index
    // this order.
    for (const SpriteGroup& g : *groups) sprites.insert(sprites.end(), g.sprites.begin(), g.sprites.end());
    err << fmt::format("{} groups, {} sprites\n", groups->size(), sprites.size());
    err.flush();

    std::vector<MethodRun> runs_x2, runs_x4;
    // Pointers, so that the loop below fills the two vectors themselves and the later loops read
    // the same results without running a method again.
    const std::pair<std::uint32_t, std::vector<MethodRun>*> scales[] = {{2, &runs_x2}, {4, &runs_x4}};
    for (const auto& [s, runs] : scales) {
        *runs = run_sprite_methods(options->external, tools, s == 2 ? methods_x2() : methods_x4(), sprites, err);
        const PixelImage sheet = draw_sheet(*groups, methods_of(*runs), picture_lists(*runs, 0, sprites.size()), s);
        if (auto ok = write_sheet_png(sheet, options->out / fmt::format("sheet_x{}.png", s)); !ok) return ok;
    }

    const std::filesystem::path rows = options->out / "rows";
    if (auto ok = create_folder(rows); !ok) return ok;
    // Where the current group starts in the flat list: groups of 3, 5 and 2 sprites start at 0, 3
    // and 8.
    std::size_t first = 0;
    for (const SpriteGroup& group : *groups) {
        for (const auto& [s, runs] : scales) {
            const PixelImage sheet = draw_sheet(std::span(&group, 1), methods_of(*runs),
                                                picture_lists(*runs, first, group.sprites.size()), s);
            const std::string name = fmt::format("{}_x{}.png", group_file_stem(group.name), s);
            if (auto ok = write_sheet_png(sheet, rows / name); !ok) return ok;
        }
        first += group.sprites.size();
    }

    std::vector<ZoomCrop> crops = zoom_crops(*groups);
    for (ZoomCrop& crop : crops) {
        // A crop whose sprite number is past the list gets no sprite and counts as 0×0 art.
        const IndexedSprite* sprite = crop.sprite < sprites.size() ? &sprites[crop.sprite] : nullptr;
        const std::uint32_t w = sprite ? sprite->width : 0, h = sprite ? sprite->height : 0;
        err << fmt::format("zoom {}: art {}×{}\n", crop.label, w, h);
        clamp_crop(crop, w, h);
    }
    err.flush();
    const PixelImage zoom = draw_zoom_sheet(crops, methods_of(runs_x4), picture_lists(runs_x4, 0, sprites.size()));
    if (auto ok = write_sheet_png(zoom, options->out / "zoom_x4.png"); !ok) return ok;

    for (const FrameInputs& frame : frames)
        if (auto ok = recompose_frame(frame, *art, options->out, tools, options->external, err); !ok) return ok;

    out << fmt::format("written to {}\n", path_text(options->out));
    return {};
}

}  // namespace vantrel::tools::hud_upscale
