// The one FontFace of the build: FreeType over a shared file image.
//
// A FreeType face is state (its size, its glyph slot) and one FT_Library may serve one thread
// at a time, yet chains are drawn from several threads at once. Every thread that draws with a
// face therefore gets a library and a face of its own over the one shared image, made on its
// first glyph and dropped when the thread ends; nothing is locked on the way to a glyph. The
// parallel map's workers are fresh threads on every call, so each parses the face once per
// call, which costs far less than a batch of parts draws.

#include <algorithm>
#include <atomic>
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
#include "vantrel/par/thread_slot.hpp"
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

// One thread's library and face over the shared image, which it keeps alive for as long as
// FreeType may read it.
struct ThreadFace {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::int32_t size64 = 0;  // the size the face is set to, in 1/64 px; 0 for none

    ThreadFace() = default;
    ThreadFace(const ThreadFace&) = delete;
    ThreadFace& operator=(const ThreadFace&) = delete;
    ~ThreadFace() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // Parses face 0 of the image; the error's text on failure.
    std::string open(std::shared_ptr<const std::vector<std::uint8_t>> image) {
        bytes = std::move(image);
        if (FT_Error e = FT_Init_FreeType(&library)) {
            library = nullptr;
            return freetype_message(e);
        }
        if (FT_Error e = FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face)) {
            face = nullptr;
            return freetype_message(e);
        }
        return {};
    }
};

// The faces of the calling thread, one per FontFace it drew with. A FontFace is known by a
// number of its own, never reused, and `alive` tells when it is gone, so that a later face at
// the same address never finds another's entry and a gone face's entry can be dropped.
struct ThreadEntry {
    std::uint64_t id = 0;
    std::weak_ptr<const void> alive;
    std::unique_ptr<ThreadFace> face;
};
std::vector<ThreadEntry>& thread_faces() { return par::ThreadSlot<std::vector<ThreadEntry>>::get(); }

std::atomic<std::uint64_t> next_face_id{1};

class FreeTypeFace final : public FontFace {
public:
    FreeTypeFace(std::vector<std::uint8_t> bytes, std::string name)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))), name_(std::move(name)) {}
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;

    // Parses face 0 of the image on the calling thread, whose face it stays; the error's text
    // on failure. The other threads parse the same image again, which then cannot fail but
    // for memory.
    std::string open() {
        auto local = std::make_unique<ThreadFace>();
        if (std::string e = local->open(bytes_); !e.empty()) return e;
        FT_Face face = local->face;
        if (!FT_IS_SCALABLE(face)) return "the font has no outlines";
        // FreeType picks a Unicode map when the font has one; none means no character is held.
        has_charmap_ = face->charmap != nullptr;
        if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
            hhea && face->units_per_EM > 0)
            metrics_ = HorizontalMetrics{static_cast<float>(hhea->Ascender), static_cast<float>(hhea->Descender),
                                         static_cast<float>(face->units_per_EM)};
        thread_faces().push_back({id_, alive_, std::move(local)});
        return {};
    }

    std::uint32_t glyph_index(char32_t ch) const override {
        ThreadFace* local = thread_face();
        if (!local || !has_charmap_) return 0;
        return FT_Get_Char_Index(local->face, ch);
    }

    std::optional<HorizontalMetrics> horizontal_metrics() const override { return metrics_; }

    GlyphRaster rasterize(std::uint32_t glyph, float size) const override {
        GlyphRaster out;
        ThreadFace* local = thread_face();
        if (!local || !load(*local, glyph, size)) return out;
        FT_GlyphSlot slot = local->face->glyph;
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
        ThreadFace* local = thread_face();
        if (!local || !load(*local, glyph, size)) return 0.0f;
        return static_cast<float>(static_cast<double>(local->face->glyph->linearHoriAdvance) / 65536.0);
    }

    std::optional<std::string> refused_glyphs() const override {
        std::lock_guard lock(refusal_mutex_);
        if (refused_count_ == 0) return std::nullopt;
        if (refused_count_ == 1) return first_refusal_;
        return fmt::format("{} ({} glyphs refused in all)", first_refusal_, refused_count_);
    }

private:
    // The calling thread's face, parsed on its first use; none when it cannot be made (memory).
    ThreadFace* thread_face() const {
        std::vector<ThreadEntry>& faces = thread_faces();
        for (ThreadEntry& e : faces)
            if (e.id == id_) return e.face.get();
        // A new face for this thread: first drop those of faces that are gone.
        std::erase_if(faces, [](const ThreadEntry& e) { return e.alive.expired(); });
        auto local = std::make_unique<ThreadFace>();
        if (!local->open(bytes_).empty()) return nullptr;
        faces.push_back({id_, alive_, std::move(local)});
        return faces.back().face.get();
    }

    // Keeps the first refusal's text and counts them all; refusals are rare, so one lock.
    void note_refusal(std::uint32_t glyph, float size, RasterSides sides) const {
        std::lock_guard lock(refusal_mutex_);
        if (refused_count_++ != 0) return;
        first_refusal_ = fmt::format(
            "{}: glyph {} at {} px would be {} \u00d7 {} px, more than the {} px a side that text can use; "
            "drawn without ink",
            name_, glyph, size, sides.width, sides.height, kLargestGlyphSide);
    }

    // Sizes the thread's face and loads the glyph; false for a size FreeType cannot take (not
    // above 0, NaN, or beyond its 26.6 range) or a glyph it cannot load.
    static bool load(ThreadFace& local, std::uint32_t glyph, float size) {
        // FreeType takes the size in 1/64 px: every size the layout uses (whole and half pixels)
        // is exact, and others are rounded to the nearest 64th.
        const auto size64 = saturate_round<std::int32_t>(static_cast<double>(size) * 64.0);
        if (!(size > 0.0f) || size64 <= 0 || size64 >= 0xFFFF * 64) return false;
        if (size64 != local.size64) {
            if (FT_Set_Char_Size(local.face, size64, size64, 72, 72) != 0) {
                local.size64 = 0;
                return false;
            }
            local.size64 = size64;
        }
        return FT_Load_Glyph(local.face, glyph, kLoadFlags) == 0;
    }

    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;  // read in place by every thread's face
    std::string name_;
    const std::uint64_t id_ = next_face_id.fetch_add(1, std::memory_order_relaxed);
    const std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
    bool has_charmap_ = false;
    std::optional<HorizontalMetrics> metrics_;
    mutable std::mutex refusal_mutex_;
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
