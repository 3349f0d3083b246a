/*
 * Turns a list of padded tiles into one upscaled RGB picture per tile. upscale_page is the way in:
 * it checks every tile's size first, then scales inside the process or hands the list to
 * run_external. An external run clears its work folder, writes one numbered PNG per tile, runs the
 * program once over the folder, lists what it produced and reads the pictures back. A tile's
 * position in the list is the only link between its input and its output file, so the same
 * numbering must serve both ends. Failures come back as Error values.
 */
#include "upscale/upscale.hpp"
#include "image/png_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "image/image_file.hpp"
#include "upscale/child_process.hpp"
#include "upscale/chunked_map.hpp"
#include "upscale/pixels.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/qoi.hpp"
#include "vantrel/xbrz/xbrz.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::upscale {

namespace {

// Joins the lambdas given to std::visit into one callable. The using line puts their call
// operators into one overload set; without it a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets name() write Overloaded{...} without naming the lambdas' types, which have no spelling.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The copy relies on xbrz::Rgb being three plain bytes without padding. One or two trailing bytes
// are dropped: 7 bytes give 2 pixels. The empty test keeps memcpy from being called with a null
// pointer, which is undefined even for a length of zero.
std::vector<xbrz::Rgb> as_rgb_pixels(std::span<const std::uint8_t> bytes) {
    std::vector<xbrz::Rgb> out(bytes.size() / 3);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 3);
    return out;
}

// The way back from as_rgb_pixels, resting on the same three-byte layout.
RgbPicture as_bytes(std::span<const xbrz::Rgb> pixels) {
    RgbPicture out(pixels.size() * 3);
    if (!out.empty()) std::memcpy(out.data(), pixels.data(), out.size());
    return out;
}

// Serves the functions that return expected<void>; those that return a value wrap their error in
// std::unexpected themselves.
std::expected<void, Error> fail(Error e) { return std::unexpected(std::move(e)); }

// A tile whose upscale would pass the largest page a pack may hold is refused before any
// picture of that size is reserved.
std::expected<void, Error> check_tile_sizes(std::span<const PageTile* const> tiles, std::uint32_t scale) {
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const PageTile& t = *tiles[i];
        // Widened before multiplying, since a 32-bit product could wrap to a small number and
        // pass: 536870913 × 8 is 4294967304, which would become 8.
        const std::uint64_t w = std::uint64_t{t.padded_width} * scale;
        const std::uint64_t h = std::uint64_t{t.padded_height} * scale;
        if (w > kQoiMaxSide || h > kQoiMaxSide)
            return fail(Error(fmt::format(
                "tile {} (page {} of file {}): {}×{} padded texels ×{} is {}×{}, more than {} a side",
                i, t.page, t.file, t.padded_width, t.padded_height, scale, w, h, kQoiMaxSide)));
    }
    return {};
}

// The width and height of a PNG file's header, when the bytes begin like one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The 24 bytes are the 8 of the signature, 4 of the chunk length, 4 of the chunk name at
    // offset 12, then width and height. Anything shorter or different gives no size, and the
    // caller goes on to the decoder.
    if (b.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin()) ||
        std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // PNG stores its numbers high byte first, so 00 00 01 00 reads as 256.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
               std::uint32_t{b[at + 3]};
    };
    return std::pair{be32(16), be32(20)};
}

Error size_error(const std::filesystem::path& path, std::uint64_t w, std::uint64_t h, std::uint64_t ew,
                 std::uint64_t eh) {
    return Error(fmt::format("{}: ({}, {}), expected {}×{}", path_text(path), w, h, ew, eh));
}

// A name that is not valid UTF-8 does not come back unchanged from its text form.
bool name_is_text(const std::filesystem::path& name) {
    return path_from_text(path_text(name)) == name;
}

// T cannot be deduced from a vector argument, so the caller names it. The error returned is the
// one lowest in the list, whichever call failed first in time.
template <class T>
std::expected<void, Error> first_failure(std::span<const std::expected<T, Error>> results) {
    for (const auto& r : results)
        if (!r) return fail(r.error());
    return {};
}

// The error_code form keeps a failed removal from throwing a filesystem error, and the result is
// dropped, so clearing the folder never decides whether a run succeeds.
void remove_work_folder(const std::filesystem::path& work) {
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
}

std::expected<std::vector<RgbPicture>, Error> run_external(const UpscaleOptions& options,
                                                           std::span<const PageTile* const> tiles) {
    // A program with a fixed factor can serve a smaller one by reduction, if that divides evenly.
    // With a native ×4, asking ×2 is reduced by 2 later, while ×3 (remainder 1) and ×8 (remainder
    // 4) are refused here, before the work folder is touched.
    const std::uint32_t native = native_scale(options.method, options.scale);
    if (options.scale != native && native % options.scale != 0)
        return std::unexpected(
            Error(fmt::format("the tool scales ×{}, which ×{} does not divide", native, options.scale)));

    const std::filesystem::path work = options.out / ".work";
    const std::filesystem::path in = work / "in", out = work / "out";
    // File names repeat from run to run, so pictures left by an earlier run could otherwise be
    // taken for this one's.
    remove_work_folder(work);
    for (const auto& folder : {in, out}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(system_error(ec).context("creating " + path_display_text(folder)));
    }

    // chunked_map passes elements, not positions, so the positions themselves are made the
    // elements.
    std::vector<std::size_t> numbers(tiles.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
    const auto written = chunked_map(numbers, [&](const std::size_t& i) {
        return write_tile_input(i, *tiles[i], in);
    });
    // The program is not started unless every input was written.
    if (auto ok = first_failure<void>(written); !ok) return std::unexpected(std::move(ok.error()));

    const std::vector<std::string> command = external_command(options, in, out);
    fmt::print(stderr, "running {}\n", quoted_command(command));
    std::fflush(stderr);
    const std::filesystem::path program = external_program(options);
    // Two failures are kept apart: an error here concerns starting or waiting for the program,
    // while a program that ran and ended badly is reported with its exit status below.
    auto status = run_and_wait(program, command);
    if (!status) return std::unexpected(with_starting_context(std::move(status.error()), program));
    if (!status->success())
        return std::unexpected(Error(
            fmt::format("{} failed: {}", vantrel::quoted(path_text(program)), exit_status_text(*status))));

    // Listed once after the program has ended, then shared by the lookups of all tiles.
    std::vector<std::filesystem::path> listing;
    std::error_code ec;
    std::filesystem::directory_iterator it(out, ec);
    if (ec) return std::unexpected(system_error(ec));
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        listing.push_back(it->path());
    }
    // A failed increment also turns the iterator into the end one, so the loop can finish as if
    // the listing were complete. Only this test tells the two apart.
    if (ec) return std::unexpected(system_error(ec));

    auto pictures = chunked_map(numbers, [&](const std::size_t& i) {
        return read_tool_output(i, *tiles[i], listing, native, options.scale);
    });
    std::vector<RgbPicture> result;
    result.reserve(pictures.size());
    for (auto& p : pictures) {
        if (!p) return std::unexpected(std::move(p.error()));
        result.push_back(std::move(*p));
    }
    // Reached only after every picture was read. A run that fails earlier leaves its folder in
    // place until the next run clears it.
    if (!options.keep_work) remove_work_folder(work);
    return result;
}

}  // namespace

// The visit must cover every alternative, so a method added to the variant does not compile until
// it has a name here. The noise level of waifu2x is not part of the name.
std::string UpscaleMethod::name() const {
    return std::visit(Overloaded{[](const Nearest&) { return std::string("nearest"); },
                                 [](const Xbrz&) { return std::string("xbrz"); },
                                 [](const Esrgan& e) { return "esrgan-" + e.model; },
                                 [](const Waifu2x&) { return std::string("waifu2x"); }},
                      kind);
}

// Must agree with the branches of upscale_page, which uses this to choose the scale for its size
// check and sends whatever is neither Nearest nor Xbrz to run_external.
bool UpscaleMethod::external() const {
    return std::holds_alternative<Esrgan>(kind) || std::holds_alternative<Waifu2x>(kind);
}

std::uint32_t native_scale(const UpscaleMethod& method, std::uint32_t scale) {
    // An animevideov3 model asked for ×3 gives 3. Asked for ×1 or ×8 it gives 4, which
    // run_external then reduces or refuses.
    if (const auto* e = std::get_if<Esrgan>(&method.kind)) {
        if (e->model.starts_with("realesr-animevideov3") && scale >= 2 && scale <= 4) return scale;
        return 4;
    }
    return scale;
}

std::filesystem::path external_program(const UpscaleOptions& options) {
    // A given tool replaces the program name only; the arguments still follow the method.
    if (options.tool) return *options.tool;
    return std::holds_alternative<Esrgan>(options.method.kind) ? kEsrganProgram : kWaifu2xProgram;
}

std::vector<std::string> external_command(const UpscaleOptions& options, const std::filesystem::path& in,
                                          const std::filesystem::path& out) {
    // The paths in the system's own form: on Windows the default output folder's "out/texpacks"
    // would otherwise meet backslashes in one path, in the arguments and in the running line.
    const std::string program = native_path_text(external_program(options));
    const std::string in_text = native_path_text(in), out_text = native_path_text(out);
    if (const auto* e = std::get_if<Esrgan>(&options.method.kind))
        return {program, "-i", in_text, "-o", out_text, "-n", e->model, "-s",
                std::to_string(native_scale(options.method, options.scale)), "-f", "png"};
    const auto* w = std::get_if<Waifu2x>(&options.method.kind);
    // Noise 0 also changes the mode word: the level is still passed, but the mode becomes "scale"
    // instead of "noise-scale".
    const unsigned noise = w ? w->noise : 0;
    return {program,      "-i",          in_text,
            "-o",         out_text,      "--scale-ratio",
            std::to_string(options.scale), "--noise-level", std::to_string(noise),
            "-m",         noise > 0 ? "noise-scale" : "scale", "-f", "png"};
}

std::string quoted_command(std::span<const std::string> words) {
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) line.push_back(' ');
        line += vantrel::quoted(words[i]);
    }
    return line;
}

std::string tile_stem(std::size_t tile) { return fmt::format("t{:06}", tile); }

std::expected<void, Error> write_tile_input(std::size_t tile_number, const PageTile& tile,
                                            const std::filesystem::path& in) {
    // Bytes beyond the padded size are ignored. A shorter buffer must be refused here, because
    // first() requires that many elements.
    const std::uint64_t bytes = std::uint64_t{tile.padded_width} * tile.padded_height * 3;
    if (tile.rgb.size() < bytes) return fail(Error("tile size"));
    auto png = png_file_rgb(tile.padded_width, tile.padded_height,
                            std::span(tile.rgb).first(static_cast<std::size_t>(bytes)));
    if (!png) return fail(std::move(png.error()));
    return write_output_file(in / (tile_stem(tile_number) + ".png"), *png);
}

std::expected<RgbPicture, Error> read_tool_output(std::size_t tile_number, const PageTile& tile,
                                                  std::span<const std::filesystem::path> listing,
                                                  std::uint32_t native, std::uint32_t asked) {
    const std::string stem = tile_stem(tile_number);
    const std::filesystem::path* found = nullptr;
    for (const auto& entry : listing) {
        const std::filesystem::path name = entry.filename();
        if (!name_is_text(name)) continue;
        const std::string text = path_text(name);
        // The name must continue with ".png" or "_" right after the number. A bare prefix test
        // would let tile 100000 (t100000) take t1000000.png, the file of tile 1000000.
        if (text == stem + ".png" || text.starts_with(stem + "_")) {
            found = &entry;
            break;
        }
    }
    if (!found) return std::unexpected(Error(fmt::format("no output for tile {}", tile_number)));
    const std::filesystem::path& path = *found;
    const std::uint64_t ew = std::uint64_t{native} * tile.padded_width;
    const std::uint64_t eh = std::uint64_t{native} * tile.padded_height;
    // The checks of check_tile_sizes keep these within the largest side.
    const auto max_side = static_cast<std::uint32_t>(std::max<std::uint64_t>({ew, eh, 1}));

    // Only a starting value; both branches below replace it.
    std::expected<image::RgbaImage, Error> decoded = std::unexpected(Error(""));
    if (ascii_lower(path_text(path.extension())) == ".png") {
        auto bytes = read_whole_file(path);
        if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(path)));
        // The header's size is checked first, so a broken program cannot make this reserve
        // more than the picture it was asked for.
        if (const auto size = png_header_size(*bytes); size && (size->first != ew || size->second != eh))
            return std::unexpected(size_error(path, size->first, size->second, ew, eh));
        decoded = decode_png(*bytes, max_side);
    } else {
        decoded = open_image_file(path, max_side);
    }
    if (!decoded) return std::unexpected(std::move(decoded.error()).context(path_text(path)));
    // Repeated after decoding because other formats had no header check, and because the copy
    // below reads exactly ew × eh pixels.
    if (decoded->width != ew || decoded->height != eh)
        return std::unexpected(size_error(path, decoded->width, decoded->height, ew, eh));

    const std::size_t n = static_cast<std::size_t>(ew * eh);
    RgbPicture rgb(n * 3);
    // The source has four bytes per pixel and the result three, so alpha is dropped.
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], &decoded->pixels[i * 4], 3);
    if (native == asked) return rgb;
    // run_external has already made sure the division is exact, as in 4 / 2 = 2.
    return box_downscale(rgb, static_cast<std::uint32_t>(ew), static_cast<std::uint32_t>(eh), native / asked);
}

std::expected<std::vector<RgbPicture>, Error> upscale_page(const UpscaleOptions& options,
                                                           std::span<const PageTile* const> tiles) {
    const std::uint32_t scale = options.scale;
    // An external program's own picture may be larger than the final one: ×2 from a ×4 model is
    // checked at ×4, since that picture is decoded before it is reduced.
    const std::uint32_t check_scale =
        options.method.external() ? std::max(scale, native_scale(options.method, scale)) : scale;
    if (auto ok = check_tile_sizes(tiles, check_scale); !ok) return std::unexpected(std::move(ok.error()));
    if (std::holds_alternative<Nearest>(options.method.kind))
        return chunked_map(tiles, [scale](const PageTile* const& t) {
            return nearest_upscale(t->rgb, t->padded_width, t->padded_height, scale, 3);
        });
    if (std::holds_alternative<Xbrz>(options.method.kind))
        return chunked_map(tiles, [scale](const PageTile* const& t) {
            const std::vector<xbrz::Rgb> pixels = as_rgb_pixels(t->rgb);
            return as_bytes(xbrz::scale_rgb(pixels, t->padded_width, t->padded_height, scale));
        });
    return run_external(options, tiles);
}

}  // namespace vantrel::tools::upscale
