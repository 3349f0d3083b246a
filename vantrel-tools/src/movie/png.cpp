// `movie png`: chosen pictures enlarged, beside the reference picture and the amplified
// difference when a reference dump is given.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "image/png_writer.hpp"
#include "movie/movie.hpp"
#include "movie/raw_file.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::movie {

namespace {

std::unexpected<Error> png_fail(Error e) { return std::unexpected(std::move(e)); }

// Larger canvases are refused before any memory is taken for them.
constexpr std::uint64_t kMaxCanvasSide = 16384;

// One output image, 4 bytes a pixel, holding panels side by side with untouched black between
// them. The sizes are in canvas pixels, after scaling. run_png fills them once as a layout with no
// pixels and copies that for a chosen picture.
struct Canvas {
    std::uint64_t width = 0, height = 0;
    std::uint64_t panel_width = 0, gap = 0, scale = 1;
    std::vector<std::uint8_t> rgba;  // opaque black to start with

    // Panel k from a source giving the colour of picture pixel (x, y).
    template <class Source>
    void paint_panel(std::uint64_t k, Source source) {
        // For a 640-pixel picture at scale 2 a panel is 1280 wide and the gap 8, so panel 1 starts
        // at column 1288 and panel 2 at 2576.
        const std::uint64_t left = k * (panel_width + gap);
        for (std::uint64_t y = 0; y < height; ++y) {
            std::uint8_t* row = rgba.data() + 4 * (y * width + left);
            for (std::uint64_t x = 0; x < panel_width; ++x) {
                // The integer division repeats a source pixel over a scale × scale block: at scale
                // 2, columns 6 and 7 both read x = 3. The alpha byte is not written here and keeps
                // the 255 that run_png put there.
                const std::array<std::uint8_t, 3> c = source(x / scale, y / scale);
                row[4 * x] = c[0];
                row[4 * x + 1] = c[1];
                row[4 * x + 2] = c[2];
            }
        }
    }
};

// The closure refers to the vector and does not copy it, so a panel has to be painted before the
// vector is refilled. `w` is the row length of that vector in pixels.
auto rgba_source(const std::vector<std::uint8_t>& rgba, std::uint64_t w) {
    return [&rgba, w](std::uint64_t x, std::uint64_t y) {
        const std::uint8_t* p = rgba.data() + 4 * (y * w + x);
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
}

// A difference of 3 shows as 24; from 32 upwards it stays at 255. The int casts keep the
// subtraction signed, so the order of the two samples does not matter.
std::uint8_t amplified(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::min(8 * std::abs(static_cast<int>(a) - static_cast<int>(b)), 255));
}

}  // namespace

// Decodes from the first picture up to the largest index asked for, because the stream and the
// reference dump are both read in order. The PNGs therefore come out in stream order, whatever the
// order of `at`, and a repeated index gives one file.
std::expected<void, Error> run_png(const MovieOptions& options, std::ostream& out, std::ostream& err) {
    if (!options.out) return png_fail(Error("png needs --out"));
    const std::filesystem::path folder = path_from_text(*options.out);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return png_fail(system_error(ec).context("creating " + path_text(folder)));
    auto opened = open_movie(options);
    if (!opened) return png_fail(std::move(opened.error()));
    mpeg::Movie& movie = *opened;
    auto sequence = start_video(movie, options);
    if (!sequence) return png_fail(std::move(sequence.error()));
    std::optional<RawFile> reference;
    if (options.ref_yuv) {
        auto file = RawFile::open_for_reading(path_from_text(*options.ref_yuv));
        if (!file) return png_fail(std::move(file.error()).context("reading " + *options.ref_yuv));
        reference.emplace(std::move(*file));
    }
    if (options.at.empty()) return png_fail(Error("png needs --at"));
    const std::uint64_t last = *std::max_element(options.at.begin(), options.at.end());

    const std::uint64_t w = sequence->horizontal_size, h = sequence->vertical_size;
    // Chroma has half the size in both directions, rounded up: a 5-pixel row has 3 chroma samples.
    const std::uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    Canvas layout;
    layout.scale = options.scale == 0 ? 1 : options.scale;
    layout.panel_width = w * layout.scale;
    layout.gap = 4 * layout.scale;
    layout.width = reference ? 3 * layout.panel_width + 2 * layout.gap : layout.panel_width;
    layout.height = h * layout.scale;
    // The width counts all the panels: 720 pixels at scale 8 fit alone (5760) but not beside a
    // reference (3 · 5760 + 2 · 32 = 17344). The limit also keeps the later casts to 32 bits
    // exact.
    if (layout.width > kMaxCanvasSide || layout.height > kMaxCanvasSide)
        return png_fail(Error(fmt::format("--scale {} makes a {}\u00d7{} canvas; at most {} pixels on a side",
                                      options.scale, layout.width, layout.height, kMaxCanvasSide)));

    // Holds one reference frame, reused for the next: 352 × 240 takes 84480 + 2 · 21120 = 126720
    // bytes.
    std::vector<std::uint8_t> ref(w * h + 2 * cw * ch);
    std::vector<std::uint8_t> rgba;
    std::uint64_t i = 0;
    for (;;) {
        auto picture = movie.video.next_picture();
        // An error does not advance `i`, so frame numbers count the pictures delivered.
        if (!picture) {
            err << fmt::format("video error: {}\n", picture.error().message());
            continue;
        }
        if (!*picture) return png_fail(Error(fmt::format("the stream has only {} frames", i)));
        const mpeg::DecodedPicture& ours = **picture;
        // The dump is read for the pictures that are not chosen too; skipping one would pair later
        // pictures with the wrong reference frame.
        if (reference) {
            auto filled = reference->read_exactly(ref);
            if (!filled) return png_fail(std::move(filled.error()));
            if (!*filled) return png_fail(Error(fmt::format("the reference dump ends before frame {}", i)));
        }
        if (std::find(options.at.begin(), options.at.end(), i) != options.at.end()) {
            Canvas canvas = layout;
            canvas.rgba.assign(4 * canvas.width * canvas.height, 0);
            for (std::uint64_t p = 3; p < canvas.rgba.size(); p += 4) canvas.rgba[p] = 255;
            ours.to_rgba(rgba);
            canvas.paint_panel(0, rgba_source(rgba, w));
            if (reference) {
                // The copy supplies the sizes and strides, then its visible samples are replaced
                // by the reference's. Both pictures so pass through the same colour conversion,
                // and a visible difference comes from the samples.
                mpeg::DecodedPicture theirs = ours;
                const std::span<std::uint8_t> their_y = theirs.y.edit(), their_cb = theirs.cb.edit(),
                                              their_cr = theirs.cr.edit();
                // Rows are packed `w` apart in the dump but lie `y_stride` apart in the picture,
                // so the plane cannot be copied in one piece.
                for (std::uint64_t y = 0; y < h; ++y)
                    std::copy_n(ref.begin() + static_cast<std::ptrdiff_t>(y * w), w,
                                their_y.begin() + static_cast<std::ptrdiff_t>(y * theirs.y_stride));
                for (std::uint64_t y = 0; y < ch; ++y) {
                    std::copy_n(ref.begin() + static_cast<std::ptrdiff_t>(w * h + y * cw), cw,
                                their_cb.begin() + static_cast<std::ptrdiff_t>(y * theirs.c_stride));
                    std::copy_n(ref.begin() + static_cast<std::ptrdiff_t>(w * h + cw * ch + y * cw), cw,
                                their_cr.begin() + static_cast<std::ptrdiff_t>(y * theirs.c_stride));
                }
                // This overwrites our own colours, which panel 0 has already taken.
                theirs.to_rgba(rgba);
                canvas.paint_panel(1, rgba_source(rgba, w));
                const std::vector<std::uint8_t> mine = picture_yuv_bytes(ours);
                // Red, green and blue carry the Y, Cb and Cr differences, so equal samples are
                // black. With w = 6 and cw = 3, pixel (5, 3) reads luma index 23 and chroma index
                // 2 + 1 · 3 = 5.
                canvas.paint_panel(2, [&](std::uint64_t x, std::uint64_t y) {
                    const std::uint64_t yi = x + y * w, ci = x / 2 + (y / 2) * cw;
                    const std::uint64_t cb = w * h + ci, cr = w * h + cw * ch + ci;
                    return std::array<std::uint8_t, 3>{amplified(mine[yi], ref[yi]), amplified(mine[cb], ref[cb]),
                                                       amplified(mine[cr], ref[cr])};
                });
            }
            const std::filesystem::path path = folder / fmt::format("frame_{:04}.png", i);
            auto png = png_file_rgba(static_cast<std::uint32_t>(canvas.width),
                                     static_cast<std::uint32_t>(canvas.height), canvas.rgba);
            if (!png) return png_fail(std::move(png.error()).context("writing " + path_text(path)));
            auto wrote = write_output_file(path, *png);
            if (!wrote) return png_fail(std::move(wrote.error()));
            out << path_text(path) << '\n';
        }
        // `ours` refers into this picture, so it is handed back after its last use.
        movie.video.recycle(std::move(**picture));
        if (i == last) return {};
        ++i;
    }
}

}  // namespace vantrel::tools::movie
