#pragma once
// The ways `upscale-sprites` enlarges the HUD sprites: the methods with their ids and
// captions, the two lists of the contact sheets, one method over a batch of sprites, the
// sharp-bilinear resampler in linear light, and the PNG writer of the sheets.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/cg_art.hpp"

namespace vantrel::tools::hud_upscale {

// Palette indices, one byte a pixel, row-major; index 0 is transparent. The palette's words
// hold blue, red, green from the lowest byte.
struct IndexedSprite {
    std::vector<std::uint8_t> indices;
    std::uint32_t width = 0, height = 0;
    Palette palette{};
};

// One word a pixel holding red, green, blue, alpha from the lowest byte; row-major.
struct PixelImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    static PixelImage filled(std::uint32_t width, std::uint32_t height, std::uint32_t word);
};

// The picture word of a palette colour: opaque, red = byte 1, green = byte 2, blue = byte 0.
std::uint32_t palette_word(std::uint32_t colour);
// Rounded half away from zero.
inline std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

std::uint32_t rgba_word(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

struct SpriteMethod {
    enum class Kind { Nearest, SharpBilinear, Xbrz, XbrzIndexed, Scale, Esrgan, Waifu2x };
    Kind kind = Kind::Nearest;
    std::uint32_t scale = 1;
    std::uint32_t num = 1, den = 1;  // SharpBilinear's second stage
    const char* model = "";          // Esrgan
    std::uint8_t noise = 0;          // Waifu2x

    bool external() const { return kind == Kind::Esrgan || kind == Kind::Waifu2x; }
    // scale × num / den for SharpBilinear, the scale for the others.
    double effective_scale() const;
    // File-safe, as "sharpbilinear4x5-6"; names the method's work folder and frame files.
    std::string id() const;
    // The sheets' column heading, as "SHARP BILINEAR X3.33 (CANVAS X4 AT 1600P)".
    std::string caption() const;
};

std::vector<SpriteMethod> methods_x2();
std::vector<SpriteMethod> methods_x4();

struct ExternalTools {
    std::filesystem::path work;  // the upscalers' work folder
    std::optional<std::filesystem::path> esrgan;
    std::optional<std::filesystem::path> waifu2x;
};

// One picture per sprite, in order; the whole list goes through the method as one batch.
std::expected<std::vector<PixelImage>, Error> apply_sprite_method(std::span<const IndexedSprite> sprites,
                                                                  const SpriteMethod& method,
                                                                  const ExternalTools& tools);

struct MethodRun {
    SpriteMethod method;
    std::vector<PixelImage> pictures;
};

// Every method of the list that succeeded, in order. Each prints "{id}: {time}" or
// "{id}: skipped ({error chain})" to `err`; external methods are left out unless allowed.
std::vector<MethodRun> run_sprite_methods(bool allow_external, const ExternalTools& tools,
                                          std::span<const SpriteMethod> methods,
                                          std::span<const IndexedSprite> sprites, std::ostream& err);

// The index methods: (f × width) × (f × height) indices.
std::vector<std::uint8_t> nearest_indices(std::span<const std::uint8_t> indices, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t f);
// Scale2x passes (edges clamped) until the factor reaches `scale`; the factor reached.
std::vector<std::uint8_t> scale2x_indices(std::span<const std::uint8_t> indices, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t scale, std::uint32_t& factor);
PixelImage indexed_picture(std::span<const std::uint8_t> indices, std::uint32_t width, std::uint32_t height,
                           const Palette& palette);

// Premultiplied linear-light RGBA, single precision.
struct LinearPixel {
    float r = 0, g = 0, b = 0, a = 0;
};

const std::array<float, 256>& srgb_to_linear_table();
// Target width × height pixels, row by row.
std::vector<LinearPixel> resample_sharp_bilinear(const PixelImage& source, std::uint32_t width,
                                                 std::uint32_t height);
std::vector<std::uint32_t> linear_to_srgb_pixels(std::span<const LinearPixel> pixels);

// A linear-light channel clamped to 0..1, encoded to sRGB and rounded to a byte.
std::uint8_t linear_to_srgb_byte(float c);

// `picture` over `sheet` with its top left at (x, y): each channel (source × a + sheet ×
// (255 − a) + 127) / 255, the sheet's alpha 255; pixels outside the sheet are skipped.
void blend_onto(PixelImage& sheet, const PixelImage& picture, std::int64_t x, std::int64_t y);
// The rectangle, clipped to the picture, set to `word`.
void fill_rect(PixelImage& image, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
               std::uint32_t word);

// An 8-bit RGBA PNG; "image size" when the picture holds fewer words than its size says.
std::expected<void, Error> write_sheet_png(const PixelImage& image, const std::filesystem::path& path);

}  // namespace vantrel::tools::hud_upscale
