// The one FontFace of the build: FreeType over a shared file image.
//
// A FreeType face is not safe to use from two threads at once (sizing and loading a glyph write
// into it), yet chains are drawn from several threads. Each face therefore carries its own
// lock, held for one glyph lookup, rasterisation or advance. A face per thread would parse the
// font again in every thread that draws: the parallel map's workers are fresh threads for each
// call, so the font would be parsed again on every parallel batch of parts.

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <fmt/format.h>

#include "text/freetype_face.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/text/layout.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::text {
namespace {

// FreeType's error texts, from its own table (its FT_Error_String is compiled out in most builds).
std::string freetype_message(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
    static const struct {
        int code;
        const char* message;
    } kMessages[] =
#include FT_ERRORS_H
    for (const auto& m : kMessages)
        if (m.message && m.code == error) return m.message;
    return "FreeType error " + std::to_string(error);
}

// Glyphs are loaded unhinted and from outlines only, so that metrics scale linearly with the
// size and equal sizes give equal results on every platform.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

static_assert(kLargestGlyphSide == static_cast<std::uint32_t>(kLargestTextSize) * world::kLargestCanvasMultiple);

// The sides in px of the bitmap FreeType's smooth renderer would make for an outline: its
// control box widened to whole pixels (26.6 coordinates), in 64 bits, as the font's points
// can reach the ends of FT_Pos.
struct RasterSides {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
RasterSides outline_raster_sides(const FT_Outline& outline) {
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    const auto floor_px = [](FT_Pos v) { return static_cast<std::int64_t>(v) >> 6; };
    const auto ceil_px = [](FT_Pos v) { return (static_cast<std::int64_t>(v) + 63) >> 6; };
    return {ceil_px(box.xMax) - floor_px(box.xMin), ceil_px(box.yMax) - floor_px(box.yMin)};
}

class FreeTypeFace final : public FontFace {
public:
    FreeTypeFace(std::vector<std::uint8_t> bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {}
    ~FreeTypeFace() override {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;

    // Parses face 0 of the image; the error's text on failure.
    std::string open() {
        // A library per face: faces of one library may not be created or destroyed while
        // another thread uses that library.
        if (FT_Error e = FT_Init_FreeType(&library_)) {
            library_ = nullptr;
            return freetype_message(e);
        }
        if (FT_Error e = FT_New_Memory_Face(library_, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_)) {
            face_ = nullptr;
            return freetype_message(e);
        }
        if (!FT_IS_SCALABLE(face_)) return "the font has no outlines";
        // FreeType picks a Unicode map when the font has one; none means no character is held.
        if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
            hhea && face_->units_per_EM > 0)
            metrics_ = HorizontalMetrics{static_cast<float>(hhea->Ascender), static_cast<float>(hhea->Descender),
                                         static_cast<float>(face_->units_per_EM)};
        return {};
    }

    std::uint32_t glyph_index(char32_t ch) const override {
        std::lock_guard lock(mutex_);
        if (!face_->charmap) return 0;
        return FT_Get_Char_Index(face_, ch);
    }

    std::optional<HorizontalMetrics> horizontal_metrics() const override { return metrics_; }

    GlyphRaster rasterize(std::uint32_t glyph, float size) const override {
        GlyphRaster out;
        std::lock_guard lock(mutex_);
        if (!load(glyph, size)) return out;
        FT_GlyphSlot slot = face_->glyph;
        out.advance = static_cast<float>(static_cast<double>(slot->linearHoriAdvance) / 65536.0);
        // The renderer sizes its bitmap from the outline's box, which the font file alone
        // decides: up to 32767 px a side (a gigabyte) for a glyph of a few points.
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            const RasterSides sides = outline_raster_sides(slot->outline);
            if (sides.width > std::int64_t{kLargestGlyphSide} || sides.height > std::int64_t{kLargestGlyphSide}) {
                note_refusal(glyph, size, sides);
                return out;
            }
        }
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.rows == 0 || bm.width == 0) {
            out.xmin = slot->bitmap_left;
            out.ymin = slot->bitmap_top;
            return out;
        }
        out.width = bm.width;
        out.height = bm.rows;
        out.xmin = slot->bitmap_left;
        out.ymin = static_cast<std::int32_t>(static_cast<std::int64_t>(slot->bitmap_top) - bm.rows);
        out.coverage.resize(std::size_t{bm.width} * bm.rows);
        for (unsigned row = 0; row < bm.rows; ++row) {
            const unsigned char* src = bm.pitch >= 0
                                           ? bm.buffer + std::ptrdiff_t{bm.pitch} * row
                                           : bm.buffer + std::ptrdiff_t{-bm.pitch} * (bm.rows - 1 - row);
            std::memcpy(out.coverage.data() + std::size_t{bm.width} * row, src, bm.width);
        }
        return out;
    }

    float advance(std::uint32_t glyph, float size) const override {
        std::lock_guard lock(mutex_);
        if (!load(glyph, size)) return 0.0f;
        return static_cast<float>(static_cast<double>(face_->glyph->linearHoriAdvance) / 65536.0);
    }

    std::optional<std::string> refused_glyphs() const override {
        std::lock_guard lock(mutex_);
        if (refused_count_ == 0) return std::nullopt;
        if (refused_count_ == 1) return first_refusal_;
        return fmt::format("{} ({} glyphs refused in all)", first_refusal_, refused_count_);
    }

private:
    // Keeps the first refusal's text and counts them all. Called under the lock.
    void note_refusal(std::uint32_t glyph, float size, RasterSides sides) const {
        if (refused_count_++ != 0) return;
        first_refusal_ = fmt::format(
            "{}: glyph {} at {} px would be {} \u00d7 {} px, more than the {} px a side that text can use; "
            "drawn without ink",
            name_, glyph, size, sides.width, sides.height, kLargestGlyphSide);
    }

    // Sizes the face and loads the glyph; false for a size FreeType cannot take (not above 0,
    // NaN, or beyond its 26.6 range) or a glyph it cannot load. Called under the lock.
    bool load(std::uint32_t glyph, float size) const {
        // FreeType takes the size in 1/64 px: every size the layout uses (whole and half pixels)
        // is exact, and others are rounded to the nearest 64th.
        const auto size64 = saturate_round<std::int32_t>(static_cast<double>(size) * 64.0);
        if (!(size > 0.0f) || size64 <= 0 || size64 >= 0xFFFF * 64) return false;
        if (size64 != current_size64_) {
            if (FT_Set_Char_Size(face_, size64, size64, 72, 72) != 0) {
                current_size64_ = 0;
                return false;
            }
            current_size64_ = size64;
        }
        return FT_Load_Glyph(face_, glyph, kLoadFlags) == 0;
    }

    std::vector<std::uint8_t> bytes_;  // FreeType reads the image in place for the face's life
    std::string name_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    std::optional<HorizontalMetrics> metrics_;
    mutable std::mutex mutex_;
    mutable std::int32_t current_size64_ = 0;
    mutable std::uint64_t refused_count_ = 0;
    mutable std::string first_refusal_;
};

}  // namespace

std::expected<std::shared_ptr<const FontFace>, std::string> parse_font_face(std::vector<std::uint8_t> bytes,
                                                                            std::string name) {
    auto face = std::make_shared<FreeTypeFace>(std::move(bytes), std::move(name));
    if (std::string error = face->open(); !error.empty()) return std::unexpected(std::move(error));
    return face;
}

}  // namespace vantrel::text
