/*
 * Carries the upscale-textures command from its arguments to a folder of QOI pages and a
 * pack.toml. Texture ROMs are chosen, read and cut into tiles; the tiles are upscaled in one
 * batch, their masks separately, and both are pasted into blank output pages. Pages, tiles,
 * pictures and masks are tied together by index alone, so their orders must not change between the
 * steps. Files are written only once the last tile is pasted, and a failure at any step returns
 * its error at once.
 */
#include "upscale/texture_pack.hpp"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "data/data_paths.hpp"
#include "data/tool_errors.hpp"
#include "inventory/inventory.hpp"
#include "main/usage.hpp"
#include "upscale/chunked_map.hpp"
#include "upscale/pixels.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/base/toml_text.hpp"
#include "vantrel/formats/qoi.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::upscale {

namespace {

using Clock = std::chrono::steady_clock;

// Used where the command line itself is wrong, such as an unknown option or a missing value. A bad
// value for a known option gets its short message without the help text.
Error with_help(std::string message) {
    return Error(fmt::format("{}\n\n{}", message, upscale_textures_help()));
}

// Cuts at the last dot, so "tex00.rom" gives "tex00" and a name without a dot is returned whole.
std::string stem_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Empty pieces are kept: "a,,b" gives three entries, and an empty text gives one empty entry, so
// the result is never an empty list.
std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t comma = text.find(',');
        out.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

// The integer type sets the range parse_int works in, and its error is passed on with the option's
// own message.
template <class I>
std::expected<I, Error> number_option(const std::string& value, std::string_view message) {
    auto n = parse_int<I>(value);
    if (!n) return std::unexpected(error_from_message(std::string(message), n.error()));
    return *n;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Collects raw values first and settles the method after the loop, so the options may come in any
// order; when one is repeated, the last value wins. The model and noise are read whatever the
// method but used only by esrgan and waifu2x in turn.
std::expected<TexturePackOptions, Error> parse_upscale_textures_args(std::span<const std::string> args) {
    std::optional<std::string> method, out, model, tool;
    std::optional<std::uint32_t> pad;
    std::uint32_t scale = 4;
    std::uint8_t noise = 1;
    bool smooth = true, keep_work = false;
    std::optional<std::vector<std::string>> only;
    // The last branch below takes whatever is left as --noise, so a new valued option needs both
    // an entry here and a branch of its own.
    static constexpr std::string_view kValued[] = {"--method", "--scale", "--out",  "--model", "--mask",
                                                   "--pad",    "--only",  "--tool", "--noise"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--keep-work") {
            keep_work = true;
            continue;
        }
        // Tested before the value is fetched, so an unknown option at the end is reported as
        // unknown, not as lacking a value.
        if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued))
            return std::unexpected(with_help(fmt::format("unknown option {}", arg)));
        if (i + 1 == args.size()) return std::unexpected(with_help(fmt::format("{} needs a value", arg)));
        // The next word is taken whatever it looks like: "--out --scale" makes "--scale" the
        // output folder.
        const std::string& value = args[++i];
        if (arg == "--method") {
            method = value;
        } else if (arg == "--scale") {
            auto n = number_option<std::uint32_t>(value, "--scale needs a whole number");
            if (!n) return std::unexpected(std::move(n.error()));
            scale = *n;
        } else if (arg == "--out") {
            out = value;
        } else if (arg == "--model") {
            model = value;
        } else if (arg == "--mask") {
            if (value == "smooth") smooth = true;
            else if (value == "nearest") smooth = false;
            else return std::unexpected(Error(fmt::format("--mask {}: expected smooth or nearest", value)));
        } else if (arg == "--pad") {
            auto n = number_option<std::uint32_t>(value, "--pad needs a number");
            if (!n) return std::unexpected(std::move(n.error()));
            pad = *n;
        } else if (arg == "--only") {
            only = split_commas(value);
        } else if (arg == "--tool") {
            tool = value;
        } else {  // --noise
            auto n = number_option<std::uint8_t>(value, "--noise needs 0..3");
            if (!n) return std::unexpected(std::move(n.error()));
            noise = *n;
        }
    }
    if (!method) return std::unexpected(with_help("--method is required"));
    UpscaleMethod m;
    if (*method == "xbrz") m.kind = Xbrz{};
    else if (*method == "nearest") m.kind = Nearest{};
    else if (*method == "esrgan") m.kind = Esrgan{model.value_or("realesrgan-x4plus")};
    else if (*method == "waifu2x") m.kind = Waifu2x{std::min<std::uint8_t>(noise, 3)};
    else return std::unexpected(with_help(fmt::format("unknown method {}", *method)));
    // The scale multiplies page sizes and buffers later on, so 0 and large factors stop here.
    if (scale < 1 || scale > 8) return std::unexpected(Error("--scale must be 1..=8"));

    TexturePackOptions options;
    UpscaleOptions& u = options.upscale;
    // The default folder takes the method's name, and the default padding asks whether it is
    // external, so both must come before `m` is moved away.
    u.out = out ? path_from_text(*out) : std::filesystem::path("out/texpacks") / m.name();
    if (tool) u.tool = path_from_text(*tool);
    // Only a missing option gets the default, 8 for an external program and 2 otherwise; an
    // explicit --pad 0 stays 0.
    u.pad = pad.value_or(m.external() ? 8 : 2);
    u.method = std::move(m);
    u.scale = scale;
    u.smooth_mask = smooth;
    u.keep_work = keep_work;
    options.only = std::move(only);
    return options;
}

// Keeps the order of `names` and ignores case on both sides. The entries of `only` are compared
// with stems, so "tex01" selects "TEX01.ROM" but "tex01.rom" selects nothing. An entry without a
// match is passed over silently; the caller fails only if nothing at all is left.
std::vector<std::string> select_texture_roms(std::span<const std::string> names,
                                             const std::optional<std::vector<std::string>>& only) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (only) {
            const std::string stem = ascii_lower(stem_of(name));
            const bool listed = std::any_of(only->begin(), only->end(),
                                            [&](const std::string& s) { return ascii_lower(s) == stem; });
            if (!listed) continue;
        }
        kept.push_back(name);
    }
    return kept;
}

namespace {
// Seconds to a tenth (rounded as display_fixed rounds), as a TOML float.
std::string tenths(double seconds) {
    const std::string fixed = display_fixed(seconds, 1);
    // Reading the rounded text back makes the file agree with the console figure: 12.34 becomes
    // "12.3" and then 12.3. If the text did not parse, the unrounded value would stand.
    double rounded = seconds;
    std::from_chars(fixed.data(), fixed.data() + fixed.size(), rounded);
    return toml_float_text(rounded);
}
}  // namespace

// The values fill the braces by position, so a new key needs its argument at the same place in the
// list. Text goes through toml_quoted, numbers stand bare.
std::string pack_toml(const PackSummary& s) {
    return fmt::format(
        "# Texture pack made by vantrel-tools upscale-textures (docs/texture-packs.md).\n"
        "# Derived from the game data: never commit it.\n"
        "method = {}\n"
        "scale = {}\n"
        "mask = {}\n"
        "pad = {}\n"
        "pages = {}\n"
        "tiles = {}\n"
        "upscale_seconds = {}\n"
        "total_seconds = {}\n",
        toml_quoted(s.method), s.scale, toml_quoted(s.smooth_mask ? "smooth" : "nearest"), s.pad,
        s.pages, s.tiles, tenths(s.upscale_seconds), tenths(s.total_seconds));
}

// Argument, file and size errors come out before the long upscaling step. A write error part way
// leaves the pages already written in place; pack.toml comes last, so on a first run into a folder
// its presence means that the pages were written.
std::expected<void, Error> run_upscale_textures(std::span<const std::string> args, std::ostream& out) {
    auto parsed = parse_upscale_textures_args(args);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const UpscaleOptions& options = parsed->upscale;
    const std::uint32_t scale = options.scale, pad = options.pad;

    auto paths = data_paths();
    if (!paths) return std::unexpected(std::move(paths.error()));
    // The total time starts here, so it includes reading and parsing the ROMs.
    const Clock::time_point started = Clock::now();

    auto listed = list_files_with_prefix(paths->data, "tex");
    if (!listed) return std::unexpected(std::move(listed.error()));
    const std::vector<std::string> names = select_texture_roms(*listed, parsed->only);
    if (names.empty()) return std::unexpected(Error("no tex*.rom matched"));

    // The ROMs are parsed up front and kept, since their page counts are needed again when the
    // files are written.
    std::vector<TexRom> roms;
    for (const std::string& name : names) {
        auto bytes = read_file_ignoring_case(paths->data, name);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto rom = TexRom::parse(*bytes);
        if (!rom) return std::unexpected(Error(rom.error()).context(name_display_text(name)));
        roms.push_back(std::move(*rom));
    }

    std::vector<PageTile> tiles;
    std::vector<PackPage> pages;
    std::vector<std::size_t> first_page;  // per ROM, its first entry in `pages`
    for (std::size_t f = 0; f < roms.size(); ++f) {
        // ROMs with 2 and 3 pages get first entries 0 and 2, so page 2 of the second ROM is
        // pages[2 + 2].
        first_page.push_back(pages.size());
        for (std::size_t p = 0; p < roms[f].pages.size(); ++p) {
            const TexPage& page = roms[f].pages[p];
            // Checked before anything of that size is reserved: a bogus page size or a huge
            // --pad would otherwise exhaust memory rather than fail.
            const std::uint64_t side = std::max<std::uint64_t>(page.width, page.height);
            if (side * scale > kQoiMaxSide || (side + 2ull * pad) * scale > kQoiMaxSide)
                return std::unexpected(Error(fmt::format(
                    "{} page {}: {}×{} texels with padding {} upscaled ×{} pass the largest page side {}",
                    names[f], p, page.width, page.height, pad, scale, kQoiMaxSide)));
            // The expanded texels last for one pass of the loop; the tiles copy what they need
            // from them.
            const std::vector<std::uint8_t> rgba = expand_texels(page);
            // An empty page yields no tiles but still gets its output page below, which keeps the
            // first_page indexes right.
            if (page.width != 0 && page.height != 0)
                for (const TileRect& rect : page_tile_rects(roms[f].rects, p, page.width, page.height))
                    tiles.push_back(cut_page_tile(rgba, page.width, page.height, rect, pad, f, p));
            PackPage out_page;
            // The size check above is also what keeps these 32-bit products, and the padded sizes
            // in cut_page_tile, from wrapping.
            out_page.width = page.width * scale;
            out_page.height = page.height * scale;
            out_page.rgba.assign(std::size_t{out_page.width} * out_page.height * 4, 0);
            pages.push_back(std::move(out_page));
        }
    }

    fmt::print(stderr, "{} files, {} pages, {} tiles; upscaling ×{} with {}\n", roms.size(), pages.size(),
               tiles.size(), scale, options.method.name());
    std::fflush(stderr);

    // These pointers lead into `tiles`, which must not grow or move from here on.
    std::vector<const PageTile*> tile_refs;
    tile_refs.reserve(tiles.size());
    for (const PageTile& t : tiles) tile_refs.push_back(&t);
    const Clock::time_point upscale_started = Clock::now();
    // The pictures must come back in the order of tile_refs, with the padding still on, since
    // paste_tile finds them by index and cuts the padding itself.
    auto pictures = upscale_page(options, tile_refs);
    const Clock::duration upscale_time = Clock::now() - upscale_started;
    if (!pictures) return std::unexpected(std::move(pictures.error()));

    // The pictures carry no alpha, so opacity is scaled on its own. chunked_map joins its results
    // in input order, so masks[i] belongs to tiles[i].
    const auto masks = chunked_map(tile_refs, [&](const PageTile* const& t) {
        return upscale_mask(t->mask, t->padded_width, t->padded_height, scale, options.smooth_mask);
    });
    // Done in order on one thread: tiles of a page overlap, and the later, smaller one has to win.
    for (std::size_t i = 0; i < tiles.size(); ++i)
        paste_tile(pages[first_page[tiles[i].file] + tiles[i].page], tiles[i], (*pictures)[i], masks[i],
                   scale, pad);

    std::uint64_t bytes = 0;
    for (std::size_t f = 0; f < roms.size(); ++f)
        for (std::size_t p = 0; p < roms[f].pages.size(); ++p) {
            const PackPage& page = pages[first_page[f] + p];
            // The page name may hold folders of its own, so the parent is created for each page;
            // one that already exists is no error.
            const std::filesystem::path path =
                options.out / path_from_text(pack_page_name(names[f], static_cast<std::uint32_t>(p)));
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec) return std::unexpected(system_error(ec).context("creating " + path_display_text(path.parent_path())));
            const std::vector<std::uint8_t> qoi = qoi_encode(QoiImage{page.width, page.height, page.rgba});
            if (auto ok = write_output_file(path, qoi); !ok) return std::unexpected(std::move(ok.error()));
            bytes += qoi.size();
        }
    // Taken before pack.toml is written, because that file records the figure.
    const Clock::duration total_time = Clock::now() - started;

    // Filled by position, so the order here must follow the fields of PackSummary; swapping the
    // two times or the two counts would still compile.
    PackSummary summary{options.method.name(), scale,          options.smooth_mask,
                        pad,                   pages.size(),   tiles.size(),
                        seconds(upscale_time), seconds(total_time)};
    const std::string toml = pack_toml(summary);
    if (auto ok = write_output_file(options.out / "pack.toml", toml); !ok)
        return std::unexpected(std::move(ok.error()));

    // The size counts the encoded QOI pages without pack.toml; 1048576 bytes make one MiB, so
    // 1572864 bytes print as 1.5.
    out << fmt::format("{} pages written to {} ({} MiB) in {} (upscaling {})\n", pages.size(),
                       path_text(options.out), display_fixed(static_cast<double>(bytes) / 1048576.0, 1),
                       display_duration(total_time, 1), display_duration(upscale_time, 1));
    return {};
}

}  // namespace vantrel::tools::upscale
