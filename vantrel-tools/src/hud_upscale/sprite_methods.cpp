/*
 * Enlarges indexed sprites by a choice of methods and holds the pixel helpers that the sheets are
 * drawn with. apply_sprite_method is the way in: xBRZ on RGB and the external tools handle all
 * sprites as one batch in padded_method, while the others take one sprite at a time and mostly
 * work on palette indices, which become colours at the end. run_sprite_methods wraps it with
 * timing and skips methods that fail. The sharp bilinear part works on linear floats weighted by
 * alpha, which linear_to_srgb_pixels turns back into plain pixels. Pixels are 32-bit words with
 * red in the lowest byte throughout.
 */
#include "hud_upscale/sprite_methods.hpp"
#include "image/png_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "upscale/pixels.hpp"
#include "upscale/upscale.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/xbrz/xbrz.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::hud_upscale {

PixelImage PixelImage::filled(std::uint32_t width, std::uint32_t height, std::uint32_t word) {
    // The product is taken in size_t, so large sides don't wrap at 32 bits.
    return PixelImage{width, height, std::vector<std::uint32_t>(std::size_t{width} * height, word)};
}

// rgba_word(28, 31, 36, 255) is 0xFF241F1C, so a shift by 24 reads the alpha.
std::uint32_t rgba_word(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

// Palette colours hold blue in the low byte, then red, then green. 0x00332211 has red 0x22, green
// 0x33 and blue 0x11 and becomes 0xFF113322.
std::uint32_t palette_word(std::uint32_t colour) {
    return rgba_word(static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour >> 16),
                     static_cast<std::uint8_t>(colour), 255);
}

// --- the methods ---------------------------------------------------------------------------

double SpriteMethod::effective_scale() const {
    // For scale 4 and the ratio 5/6 this is about 3.33. Code that places pictures must use this
    // value, as scale alone is just the size of the first stage.
    if (kind == Kind::SharpBilinear) return double(scale) * double(num) / double(den);
    return scale;
}

// The id ends up in file names and names the batch methods' work folder, so two methods in one
// list must not share one.
std::string SpriteMethod::id() const {
    switch (kind) {
    case Kind::Nearest: return fmt::format("nearest{}", scale);
    case Kind::SharpBilinear: return fmt::format("sharpbilinear{}x{}-{}", scale, num, den);
    case Kind::Xbrz: return fmt::format("xbrz{}", scale);
    case Kind::XbrzIndexed: return fmt::format("xbrzidx{}", scale);
    case Kind::Scale: return fmt::format("scale{}x", scale);
    case Kind::Esrgan: return fmt::format("{}-{}", model, scale);
    case Kind::Waifu2x: return fmt::format("waifu2x-n{}-{}", noise, scale);
    }
    // Reached when kind holds none of the listed values. With no default label, compilers can warn
    // when a new kind isn't handled.
    return {};
}

std::string SpriteMethod::caption() const {
    switch (kind) {
    case Kind::Nearest: return fmt::format("NEAREST X{}", scale);
    case Kind::SharpBilinear:
        return fmt::format("SHARP BILINEAR X{} (CANVAS X{} AT 1600P)", display_fixed(effective_scale(), 2), scale);
    case Kind::Xbrz: return fmt::format("XBRZ X{}", scale);
    case Kind::XbrzIndexed: return fmt::format("XBRZ INDEXED X{}", scale);
    case Kind::Scale: return fmt::format("SCALE{}X", scale);
    case Kind::Esrgan: {
        std::string upper = model;
        // Captions are upper case, so the model's name is raised too, ASCII letters alone and
        // whatever the locale. The member itself keeps its case, since the tool is given it as it
        // stands.
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return fmt::format("{} X{}", upper, scale);
    }
    case Kind::Waifu2x: return fmt::format("WAIFU2X ART NOISE {} X{}", noise, scale);
    }
    return {};
}

namespace {

using Kind = SpriteMethod::Kind;

// The ratio 1/1 is a filler, as num and den matter to SharpBilinear alone.
SpriteMethod method(Kind kind, std::uint32_t scale) { return SpriteMethod{kind, scale, 1, 1, "", 0}; }
SpriteMethod esrgan(std::uint32_t scale, const char* model) { return SpriteMethod{Kind::Esrgan, scale, 1, 1, model, 0}; }
SpriteMethod waifu2x(std::uint32_t scale, std::uint8_t noise) { return SpriteMethod{Kind::Waifu2x, scale, 1, 1, "", noise}; }

}  // namespace

std::vector<SpriteMethod> methods_x2() {
    return {method(Kind::Nearest, 2), method(Kind::Xbrz, 2),         method(Kind::XbrzIndexed, 2),
            method(Kind::Scale, 2),   esrgan(2, "realesr-animevideov3"), waifu2x(2, 0),
            waifu2x(2, 1)};
}

// The order here is the order of the rows and columns on the sheets. Nearest must stay first
// because crops_sheet gives the first frame its special label.
std::vector<SpriteMethod> methods_x4() {
    return {method(Kind::Nearest, 4),
            SpriteMethod{Kind::SharpBilinear, 4, 5, 6, "", 0},
            method(Kind::Xbrz, 4),
            method(Kind::XbrzIndexed, 4),
            method(Kind::Scale, 4),
            esrgan(4, "realesrgan-x4plus"),
            esrgan(4, "realesrgan-x4plus-anime"),
            esrgan(4, "realesr-animevideov3"),
            waifu2x(4, 0),
            waifu2x(4, 1)};
}

// --- index methods -------------------------------------------------------------------------

std::vector<std::uint8_t> nearest_indices(std::span<const std::uint8_t> indices, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t f) {
    // With an empty sprite or f = 0, n is 0 and the loop that divides by w_out and f doesn't run.
    const std::size_t w_out = std::size_t{f} * width;
    const std::size_t n = w_out * f * height;
    std::vector<std::uint8_t> out(n);
    // Dividing the output row and column by f finds the source pixel. With width 3 and f = 2, i =
    // 15 is row 2, column 3, which reads row 1, column 1, index 4.
    for (std::size_t i = 0; i < n; ++i) out[i] = indices[(i / w_out) / f * width + (i % w_out) / f];
    return out;
}

namespace {

// Doubles the picture by the Scale2x rule. The output holds indices already present in the input,
// so no colour is invented and 0 stays transparent.
std::vector<std::uint8_t> scale2x_pass(std::span<const std::uint8_t> in, std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> out(4 * w * h);
    const std::size_t ow = 2 * w;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t e = in[y * w + x];
            // At the border the pixel stands in for its missing neighbour, so nothing outside the
            // picture is read.
            const std::uint8_t b = in[(y == 0 ? y : y - 1) * w + x];
            const std::uint8_t hh = in[(y + 1 == h ? y : y + 1) * w + x];
            const std::uint8_t d = in[y * w + (x == 0 ? x : x - 1)];
            const std::uint8_t f = in[y * w + (x + 1 == w ? x : x + 1)];
            std::uint8_t e0 = e, e1 = e, e2 = e, e3 = e;
            // Equal neighbours on opposite sides mean a straight line or a flat area, where the
            // pixel is just repeated. Otherwise a corner takes the neighbours' index if the two
            // beside it agree: with e = 1, b = d = 2 and f = hh = 1, e0 becomes 2 and the other
            // three stay 1.
            if (d != f && b != hh) {
                e0 = d == b ? d : e;
                e1 = f == b ? f : e;
                e2 = d == hh ? d : e;
                e3 = f == hh ? f : e;
            }
            out[2 * y * ow + 2 * x] = e0;
            out[2 * y * ow + 2 * x + 1] = e1;
            out[(2 * y + 1) * ow + 2 * x] = e2;
            out[(2 * y + 1) * ow + 2 * x + 1] = e3;
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> scale2x_indices(std::span<const std::uint8_t> indices, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t scale, std::uint32_t& factor) {
    std::vector<std::uint8_t> picture(indices.begin(), indices.end());
    // Passes double the size, so the result is the first power of two that reaches scale: 4 gives
    // 4, 3 would also give 4, and 1 returns the input. Callers must size the picture by factor and
    // not by scale.
    factor = 1;
    std::size_t w = width, h = height;
    while (factor < scale) {
        picture = scale2x_pass(picture, w, h);
        w *= 2;
        h *= 2;
        factor *= 2;
    }
    return picture;
}

PixelImage indexed_picture(std::span<const std::uint8_t> indices, std::uint32_t width, std::uint32_t height,
                           const Palette& palette) {
    // Needs at least width × height indices. Index 0 turns into a fully transparent word whatever
    // the palette holds there.
    PixelImage image{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = indices[i] == 0 ? 0 : palette_word(palette[indices[i]]);
    return image;
}

namespace {

PixelImage xbrz_indexed(const IndexedSprite& sprite, std::uint32_t f) {
    std::vector<xbrz::Rgb> colours(sprite.indices.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t c = sprite.palette[sprite.indices[i]];
        // Transparent pixels get a fixed magenta, so the scaler compares them by that and not by
        // the palette's entry 0. The magenta doesn't reach the picture, because the scaler returns
        // indices and these are coloured afterwards.
        colours[i] = sprite.indices[i] == 0
                         ? xbrz::Rgb{255, 0, 255}
                         : xbrz::Rgb{static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16),
                                     static_cast<std::uint8_t>(c)};
    }
    const std::vector<std::uint8_t> scaled =
        xbrz::scale_indexed_by_colour(colours, sprite.indices, sprite.width, sprite.height, f);
    // Keeps the picture's size at the sprite's own when there is nothing to enlarge, so that it
    // agrees with the indices returned.
    const std::uint32_t k = sprite.width == 0 || sprite.height == 0 || f <= 1 ? 1 : f;
    return indexed_picture(scaled, sprite.width * k, sprite.height * k, sprite.palette);
}

// Enlarges by the whole factor first, then resamples to num/den of that, so edges blur over a
// fraction of a sprite pixel.
PixelImage sharp_bilinear(const IndexedSprite& sprite, const SpriteMethod& m) {
    const std::uint32_t k = m.scale;
    const PixelImage stage_one = indexed_picture(nearest_indices(sprite.indices, sprite.width, sprite.height, k),
                                                 k * sprite.width, k * sprite.height, sprite.palette);
    // Rounds up so that a partly covered last pixel is kept: a width of 10 becomes 40, and 40 × 5
    // / 6 = 33.3 gives 34. The product is taken in 64 bits.
    const auto ceil_ratio = [&m](std::uint64_t v) {
        const std::uint64_t p = v * m.num;
        return static_cast<std::uint32_t>(p / m.den + (p % m.den != 0 ? 1 : 0));
    };
    const std::uint32_t w = ceil_ratio(stage_one.width);
    const std::uint32_t h = ceil_ratio(stage_one.height);
    if (w == 0 || h == 0 || stage_one.width == 0 || stage_one.height == 0)
        return PixelImage{w, h, std::vector<std::uint32_t>(std::size_t{w} * h)};
    return PixelImage{w, h, linear_to_srgb_pixels(resample_sharp_bilinear(stage_one, w, h))};
}

// xBRZ on RGB and the external upscalers: each sprite as a padded tile with its colours bled
// under the transparent pixels, one upscale_page call for the batch, the alpha from the
// smoothly enlarged mask.
std::expected<std::vector<PixelImage>, Error> padded_method(std::span<const IndexedSprite> sprites,
                                                            const SpriteMethod& m, const ExternalTools& tools) {
    // The border gives the scaler neighbours beyond the sprite's edge; it is cut off again after
    // scaling.
    const std::uint32_t pad = m.kind == Kind::Xbrz ? 2 : 8;
    std::vector<upscale::PageTile> tiles(sprites.size());
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        const IndexedSprite& s = sprites[i];
        upscale::PageTile& t = tiles[i];
        t.padded_width = s.width + 2 * pad;
        t.padded_height = s.height + 2 * pad;
        t.width = s.width;
        t.height = s.height;
        t.rgb.assign(std::size_t{t.padded_width} * t.padded_height * 3, 0);
        t.mask.assign(std::size_t{t.padded_width} * t.padded_height, 0);
        for (std::uint32_t y = 0; y < s.height; ++y) {
            for (std::uint32_t x = 0; x < s.width; ++x) {
                const std::uint8_t index = s.indices[std::size_t{y} * s.width + x];
                // Transparent pixels stay black with mask 0 until the bleeding step gives them a
                // colour.
                if (index == 0) continue;
                const std::size_t at = std::size_t{y + pad} * t.padded_width + x + pad;
                const std::uint32_t c = s.palette[index];
                t.rgb[at * 3] = static_cast<std::uint8_t>(c >> 8);
                t.rgb[at * 3 + 1] = static_cast<std::uint8_t>(c >> 16);
                t.rgb[at * 3 + 2] = static_cast<std::uint8_t>(c);
                t.mask[at] = 1;
            }
        }
        // Must follow the loops, as it needs the whole mask. Without it the black fill would be
        // mixed into the sprite's edges during enlargement.
        upscale::bleed_transparent(t.rgb, t.mask, t.padded_width, t.padded_height);
    }
    upscale::UpscaleOptions options;
    // A work folder per method keeps one method's files apart from another's.
    options.out = tools.work / m.id();
    options.scale = m.scale;
    options.pad = pad;
    options.smooth_mask = true;
    options.keep_work = false;
    // The last branch can assume Waifu2x, because apply_sprite_method sends just three kinds here.
    if (m.kind == Kind::Xbrz) {
        options.method.kind = upscale::Xbrz{};
    } else if (m.kind == Kind::Esrgan) {
        options.method.kind = upscale::Esrgan{m.model};
        options.tool = tools.esrgan;
    } else {
        options.method.kind = upscale::Waifu2x{m.noise};
        options.tool = tools.waifu2x;
    }
    // These pointers refer into tiles, which must not grow or move until the call returns. The
    // results are read back by the same index.
    std::vector<const upscale::PageTile*> order;
    order.reserve(tiles.size());
    for (const upscale::PageTile& t : tiles) order.push_back(&t);
    auto upscaled = upscale::upscale_page(options, order);
    if (!upscaled) return std::unexpected(std::move(upscaled.error()));

    const std::uint32_t s = m.scale;
    std::vector<PixelImage> pictures;
    pictures.reserve(sprites.size());
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        const upscale::PageTile& t = tiles[i];
        // The colour picture carries no alpha, so coverage is enlarged separately from the mask,
        // at the same scale and padding.
        const std::vector<std::uint8_t> mask =
            upscale::upscale_mask(t.mask, t.padded_width, t.padded_height, s, true);
        const std::vector<std::uint8_t>& rgb = (*upscaled)[i];
        const std::size_t big_width = std::size_t{s} * t.padded_width;
        PixelImage picture{s * t.width, s * t.height, {}};
        picture.pixels.resize(std::size_t{picture.width} * picture.height);
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                // Skips the enlarged border. With s = 4, pad = 8 and a sprite 10 wide, big_width
                // is 104 and the first pixel is at 32 × 104 + 32 = 3360.
                const std::size_t at = (std::size_t{s} * pad + y) * big_width + std::size_t{s} * pad + x;
                // Alpha is all or nothing, even though the mask's outline is smoothed.
                picture.pixels[std::size_t{y} * picture.width + x] =
                    rgba_word(rgb[at * 3], rgb[at * 3 + 1], rgb[at * 3 + 2], mask[at] == 1 ? 255 : 0);
            }
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace

std::expected<std::vector<PixelImage>, Error> apply_sprite_method(std::span<const IndexedSprite> sprites,
                                                                  const SpriteMethod& m,
                                                                  const ExternalTools& tools) {
    // The batch kinds leave here, and their error is passed on. The kinds handled below return no
    // error of their own and give one picture per sprite, in order.
    switch (m.kind) {
    case Kind::Xbrz:
    case Kind::Esrgan:
    case Kind::Waifu2x: return padded_method(sprites, m, tools);
    default: break;
    }
    std::vector<PixelImage> pictures;
    pictures.reserve(sprites.size());
    for (const IndexedSprite& s : sprites) {
        switch (m.kind) {
        case Kind::Nearest:
            pictures.push_back(indexed_picture(nearest_indices(s.indices, s.width, s.height, m.scale),
                                               m.scale * s.width, m.scale * s.height, s.palette));
            break;
        case Kind::Scale: {
            // scale2x_indices sets f to the factor it reached, and the picture is sized by that.
            std::uint32_t f = 1;
            const std::vector<std::uint8_t> scaled = scale2x_indices(s.indices, s.width, s.height, m.scale, f);
            pictures.push_back(indexed_picture(scaled, f * s.width, f * s.height, s.palette));
            break;
        }
        case Kind::XbrzIndexed: pictures.push_back(xbrz_indexed(s, m.scale)); break;
        case Kind::SharpBilinear: pictures.push_back(sharp_bilinear(s, m)); break;
        default: break;
        }
    }
    return pictures;
}

// The result can be shorter than methods, since refused and failed ones are left out. Each run
// therefore carries its method, and callers must not match the two lists by position.
std::vector<MethodRun> run_sprite_methods(bool allow_external, const ExternalTools& tools,
                                          std::span<const SpriteMethod> methods,
                                          std::span<const IndexedSprite> sprites, std::ostream& err) {
    std::vector<MethodRun> runs;
    for (const SpriteMethod& m : methods) {
        if (m.external() && !allow_external) continue;
        const auto started = std::chrono::steady_clock::now();
        auto pictures = apply_sprite_method(sprites, m, tools);
        if (!pictures) {
            err << fmt::format("{}: skipped ({})\n", m.id(), pictures.error().short_form());
            continue;
        }
        err << fmt::format("{}: {}\n", m.id(), display_duration(std::chrono::steady_clock::now() - started, 1));
        runs.push_back(MethodRun{m, std::move(*pictures)});
    }
    err.flush();
    return runs;
}

// --- sharp bilinear ------------------------------------------------------------------------

const std::array<float, 256>& srgb_to_linear_table() {
    // Built on the first call and then shared; C++ runs the initialiser of a local static once,
    // even with several threads.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const float c = static_cast<float>(v) / 255.0f;
            // The sRGB curve is straight near black: byte 10 is 0.0392 and is divided, giving
            // about 0.00304, while byte 11 is 0.0431 and takes the power.
            t[v] = c <= 0.04045f ? c / 12.92f
                                 : static_cast<float>(std::pow(static_cast<double>((c + 0.055f) / 1.055f), 2.4));
        }
        return t;
    }();
    return table;
}

namespace {

// A floored coordinate as a 64-bit integer: past the range counts as its end, NaN as 0.
std::int64_t saturating_i64(float v) {
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so these cases
    // are caught before the cast.
    if (std::isnan(v)) return 0;
    // The constant is 2^63, one past the largest value, hence >= here; -2^63 itself fits, hence <
    // on the next line.
    if (v >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
    if (v < -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// n must be at least 1, or n - 1 would wrap. resample_sharp_bilinear returns early on an empty
// source for this reason.
std::size_t clamped_index(std::int64_t i, std::size_t n) {
    if (i < 0) return 0;
    if (static_cast<std::uint64_t>(i) >= n) return n - 1;
    return static_cast<std::size_t>(i);
}

// weight is the share of second: 0 takes first alone.
struct Tap {
    std::size_t first = 0, second = 0;
    float weight = 0;
};

// The two source positions and the weight of output position `o` of `out` along an axis of
// `in` source pixels.
Tap sharp_tap(std::uint32_t o, std::uint32_t out, std::uint32_t in) {
    // The whole factor that covers the enlargement, at least 1 when shrinking. The small
    // subtraction keeps a rounding error such as 2.00005 from becoming 3.
    const float prescale = std::max(std::ceil(static_cast<float>(out) / static_cast<float>(in) - 0.0001f), 1.0f);
    // Half the width of the zone around a pixel's centre where its colour is used unmixed: 0.375
    // for a factor of 4, and 0 for 1, which is plain bilinear.
    const float flat = 0.5f - 0.5f / prescale;
    const float t = (static_cast<float>(o) + 0.5f) / static_cast<float>(out) * static_cast<float>(in);
    const float ft = std::floor(t);
    const float off = t - ft - 0.5f;
    // Inside the flat zone the offset cancels and p is the pixel itself; outside, the rest is
    // stretched over the blend. For o = 2, out = 10 and in = 4, prescale is 3, t is 1.0 and off is
    // -0.5, so p is about 0.5: halfway between pixels 0 and 1.
    const float p = (off - std::clamp(off, -flat, flat)) * prescale + ft;
    const float p0 = std::floor(p);
    const std::int64_t i0 = saturating_i64(p0);
    const std::int64_t i1 = i0 == std::numeric_limits<std::int64_t>::max() ? i0 : i0 + 1;
    // At the last source pixel i1 is one past the end, and clamping folds it back onto that pixel.
    return Tap{clamped_index(i0, in), clamped_index(i1, in), p - p0};
}

LinearPixel texel(const PixelImage& image, std::size_t x, std::size_t y) {
    const std::uint32_t w = image.pixels[y * image.width + x];
    // A transparent pixel gives zeros in all four parts, so its stored colour can't tint a
    // neighbour when the two are mixed. An alpha of 128 or more counts as full.
    if ((w >> 24) < 128) return {};
    const auto& lin = srgb_to_linear_table();
    return LinearPixel{lin[w & 0xFF], lin[(w >> 8) & 0xFF], lin[(w >> 16) & 0xFF], 1.0f};
}

LinearPixel mix(LinearPixel a, LinearPixel b, float t) {
    // Colour and alpha move together, which keeps the colour weighted by its alpha through every
    // mix.
    return LinearPixel{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

std::uint8_t unit_byte(float v) {
    // Rounds before clamping, so 0.5 gives 127.5 and then 128.
    const float r = std::round(v * 255.0f);
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

}  // namespace

std::vector<LinearPixel> resample_sharp_bilinear(const PixelImage& source, std::uint32_t width,
                                                 std::uint32_t height) {
    std::vector<LinearPixel> out;
    // There is no pixel to read, so the output keeps its size and is fully transparent.
    if (source.width == 0 || source.height == 0) {
        out.resize(std::size_t{width} * height);
        return out;
    }
    out.reserve(std::size_t{width} * height);
    // Column taps depend on x alone, so they are worked out once and reused for every row.
    std::vector<Tap> columns(width);
    for (std::uint32_t x = 0; x < width; ++x) columns[x] = sharp_tap(x, width, source.width);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap row = sharp_tap(y, height, source.height);
        for (std::uint32_t x = 0; x < width; ++x) {
            const Tap& col = columns[x];
            // Mixes along x in both source rows, then along y between the two results.
            const LinearPixel top = mix(texel(source, col.first, row.first), texel(source, col.second, row.first), col.weight);
            const LinearPixel bottom =
                mix(texel(source, col.first, row.second), texel(source, col.second, row.second), col.weight);
            out.push_back(mix(top, bottom, row.weight));
        }
    }
    return out;
}

std::uint8_t linear_to_srgb_byte(float c) {
    // Sums from blending may pass 1 slightly, so the value is limited before the curve is applied.
    c = std::clamp(c, 0.0f, 1.0f);
    c = c <= 0.0031308f ? c * 12.92f : 1.055f * static_cast<float>(std::pow(static_cast<double>(c), 1.0 / 2.4)) - 0.055f;
    return unit_byte(c);
}

std::vector<std::uint32_t> linear_to_srgb_pixels(std::span<const LinearPixel> pixels) {
    std::vector<std::uint32_t> out;
    out.reserve(pixels.size());
    // Divides out the alpha weight, as the packed pixels store plain colour. Half-covered white,
    // 0.5 with alpha 0.5, becomes 255 with alpha 128; without the division its edge would look
    // grey.
    const auto encode = [](float c, float a) { return linear_to_srgb_byte(c / a); };
    for (const LinearPixel& p : pixels) {
        // Written as a negated test so that NaN takes this branch as well as zero, which would
        // otherwise be a divisor.
        if (!(p.a > 0.0f)) {
            out.push_back(0);
            continue;
        }
        out.push_back(rgba_word(encode(p.r, p.a), encode(p.g, p.a), encode(p.b, p.a), unit_byte(p.a)));
    }
    return out;
}

// --- sheets --------------------------------------------------------------------------------

void blend_onto(PixelImage& sheet, const PixelImage& picture, std::int64_t x, std::int64_t y) {
    // The picture may hang over any side of the sheet; the parts outside are skipped.
    for (std::int64_t row = 0; row < picture.height; ++row) {
        const std::int64_t sy = y + row;
        if (sy < 0 || sy >= sheet.height) continue;
        for (std::int64_t col = 0; col < picture.width; ++col) {
            const std::int64_t sx = x + col;
            if (sx < 0 || sx >= sheet.width) continue;
            const std::uint32_t src = picture.pixels[static_cast<std::size_t>(row) * picture.width + col];
            std::uint32_t& dst = sheet.pixels[static_cast<std::size_t>(sy) * sheet.width + static_cast<std::size_t>(sx)];
            const std::uint32_t a = src >> 24;
            // The result is opaque whatever alpha the sheet had, and even where the picture is
            // transparent.
            std::uint32_t blended = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                // Mixes the stored bytes directly, not in linear light, and 127 rounds to the
                // nearest value. Source 200 at alpha 128 over 100 gives 38427 / 255 = 150. Alpha 0
                // keeps the sheet's colour exactly and 255 replaces it.
                const std::uint32_t c = ((src >> shift & 0xFF) * a + (dst >> shift & 0xFF) * (255 - a) + 127) / 255;
                blended |= c << shift;
            }
            dst = blended;
        }
    }
}

void fill_rect(PixelImage& image, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
               std::uint32_t word) {
    // Clips once before the loops: x = -5 with width 20 fills columns 0 to 14, and a rectangle
    // wholly outside fills nothing. Pixels are overwritten, not blended.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + width, image.width);
    const std::int64_t y1 = std::min<std::int64_t>(y + height, image.height);
    for (std::int64_t row = y0; row < y1; ++row)
        for (std::int64_t col = x0; col < x1; ++col)
            image.pixels[static_cast<std::size_t>(row) * image.width + static_cast<std::size_t>(col)] = word;
}

// --- PNG -----------------------------------------------------------------------------------

std::expected<void, Error> write_sheet_png(const PixelImage& image, const std::filesystem::path& path) {
    const std::uint64_t needed = std::uint64_t{image.width} * image.height;
    // Guards the loop below against reading past the pixels; surplus pixels are ignored.
    if (image.pixels.size() < needed) return std::unexpected(Error("image size"));
    std::vector<std::uint8_t> rgba(needed * 4);
    for (std::size_t i = 0; i < needed; ++i) {
        // Splitting the word by shifts gives the order red, green, blue, alpha on any byte order
        // of the machine.
        const std::uint32_t w = image.pixels[i];
        rgba[i * 4] = static_cast<std::uint8_t>(w);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>(w >> 8);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>(w >> 16);
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(w >> 24);
    }
    auto png = png_file_rgba(image.width, image.height, rgba);
    if (!png) return std::unexpected(std::move(png.error()).context("writing " + path_text(path)));
    // Runs after the encoding has succeeded, so an image that can't be encoded doesn't touch the
    // output path.
    auto written = write_output_file(path, *png);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

}  // namespace vantrel::tools::hud_upscale
