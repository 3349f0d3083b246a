/*
 * Reads the fixed scene tables of the PC executable into a SceneTables and offers small lookups on
 * the result. SceneTables::load goes through one table after another, and the helpers above it
 * turn an address and an offset into a bounds-checked block and then into typed words. The first
 * failure ends the load, so no partial tables are returned. The highest model id passed in decides
 * how many per-model piece sets are read, and piece_set later relies on the same numbering from 9
 * up.
 */
#include "vantrel/formats/scene_tables.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kSceneTablesWhat = "scene tables";

// Where the tables lie in the PC executable (image base 0x400000).
constexpr std::uint32_t kPieceGridPointers = 0x486170;
constexpr std::uint32_t kPieceSetPointers = 0x486EB0;
constexpr std::uint32_t kFixedPieceSets[4] = {0x47C2CC, 0x47C2E0, 0x47C2F4, 0x47C308};
constexpr std::uint32_t kSceneEyeHeights = 0x469DC4;
constexpr std::uint32_t kVariantEyeHeights = 0x469E44;
constexpr std::uint32_t kAnimationModels = 0x44E820;
constexpr std::uint32_t kAnimationPointers = 0x4841EC;
constexpr std::uint32_t kPieceRows = 0x46A770;
constexpr std::uint32_t kGroupSpacing = 0x469CBC;
constexpr std::uint32_t kGroupWidths = 0x469D84;
constexpr std::uint32_t kGroupLimits = 0x469DA4;
constexpr std::uint32_t kRunSpacing = 0x469CD4;
constexpr std::uint32_t kRunSlots = 0x469CE4;
constexpr std::uint32_t kRunScales = 0x469D9C;
constexpr std::uint32_t kAheadModels[2] = {0x46A124, 0x46A194};
constexpr std::uint32_t kObjects = 0x469E6C;
constexpr std::uint32_t kObjectPoses = 0x469FA4;
constexpr std::uint32_t kColourSets[2] = {0x463B40, 0x463BAC};
constexpr std::uint32_t kBillboardLimit = 0x46A0BC;
constexpr std::uint32_t kOverlayCorners = 0x469CA0;
constexpr std::uint32_t kPanels[2] = {0x469D24, 0x469D54};

// One row says which element of SceneTables::keyframes to fill, where its records start and how
// many 8-byte records there are.
struct KeyframeTable {
    std::size_t list;
    std::uint32_t va;
    std::size_t count;
};
// Only these four lists are filled; the other elements of the keyframes array are left as
// SceneTables initialises them.
constexpr KeyframeTable kKeyframeTables[] = {
    {7, 0x46A5B4, 30}, {10, 0x46A69C, 25}, {11, 0x46A204, 58}, {12, 0x46A3DC, 58}};

// Addresses of the two parts of a quad, which lie apart in the image: 16 bytes of corners and 8
// bytes of info.
struct QuadTable {
    std::uint32_t corners;
    std::uint32_t info;
};
// The last three backdrops share one corner block and differ only in their info.
constexpr QuadTable kBackdrops[4] = {
    {0x469C68, 0x469C60}, {0x469C90, 0x469C78}, {0x469C90, 0x469C80}, {0x469C90, 0x469C88}};
constexpr QuadTable kObjectQuads[2] = {{0x486160, 0x469858}, {0x486EC4, 0x47C3E8}};

// Equals 32 words. The grid loop divides the grid size by this, so the size must be a whole
// multiple for the loop to fill all of it.
constexpr std::size_t kGridReadBytes = 128;
constexpr std::size_t kPieceSetBytes = 20;
constexpr std::size_t kObjectBytes = 28;
constexpr std::size_t kPoseBytes = 24;
constexpr std::size_t kColourSetBytes = 12;

// Expands to three statements that declare names in the enclosing scope, so it needs braces around
// it and a different var for each use in a scope. var is a reference into the hidden result, which
// therefore stays alive to the end of that scope. On failure the enclosing function returns the
// error.
#define SCENE_TRY(var, expr)                                                    \
    auto var##_result = (expr);                                                 \
    if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
    auto& var = *var##_result

// A table address plus an offset. Offsets come from counts the caller bounds, but a pointer
// read from the file may sit near the top of the address space: an address that does not
// exist is reported as the image reports an address outside every section.
std::expected<std::uint32_t, FormatError> va_plus(std::uint32_t va, std::uint64_t offset) {
    // Summed in 64 bits so that the carry is kept: 0xFFFFFFF0 + 0x20 gives 0x100000010 and is
    // refused, where a 32-bit sum would wrap to 0x10 and read an unrelated address.
    const std::uint64_t sum = std::uint64_t{va} + offset;
    if (sum > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(
            FormatError::invalid("PE", fmt::format("VA {:#x} not in any section", sum)));
    return static_cast<std::uint32_t>(sum);
}

// One fixed-size record, read as one block and decoded word by word.
std::expected<Reader, FormatError> block(const PeImage& image, std::uint32_t va,
                                         std::uint64_t offset, std::size_t len) {
    SCENE_TRY(at, va_plus(va, offset));
    return image.table_at_va(at, len, kSceneTablesWhat);
}

std::expected<std::uint32_t, FormatError> word_at(const PeImage& image, std::uint32_t va,
                                                  std::uint64_t offset) {
    SCENE_TRY(at, va_plus(va, offset));
    return image.u32_at_va(at);
}

// first is a byte offset, not a word index.
template <std::size_t N>
std::expected<std::array<std::int32_t, N>, FormatError> i32_words(const Reader& r,
                                                                  std::size_t first = 0) {
    std::array<std::int32_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        SCENE_TRY(v, r.i32_at(first + 4 * i));
        out[i] = v;
    }
    return out;
}

// stride is the distance in bytes between values: 4 reads consecutive floats, 8 skips every second
// word. The block must reach the last value read, at stride * (N - 1) + 4 bytes.
template <std::size_t N>
std::expected<std::array<float, N>, FormatError> f32_words(const Reader& r,
                                                           std::size_t stride = 4) {
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        SCENE_TRY(v, r.f32_at(stride * i));
        out[i] = v;
    }
    return out;
}

template <std::size_t N>
std::expected<std::array<std::int32_t, N>, FormatError> i32_table(const PeImage& image,
                                                                  std::uint32_t va) {
    SCENE_TRY(r, block(image, va, 0, 4 * N));
    return i32_words<N>(r);
}

template <std::size_t N>
std::expected<std::array<float, N>, FormatError> f32_table(const PeImage& image, std::uint32_t va) {
    SCENE_TRY(r, block(image, va, 0, 4 * N));
    return f32_words<N>(r);
}

// A table of counts or indices: no entry may be negative, nor above `limit`. A row or slot
// above its limit would index past a fixed table in the middle of a frame, so a damaged
// executable is refused here instead.
template <std::size_t N>
std::expected<std::array<std::uint32_t, N>, FormatError> unsigned_table(const PeImage& image,
                                                                        std::uint32_t va,
                                                                        std::uint32_t limit) {
    SCENE_TRY(words, i32_table<N>(image, va));
    std::array<std::uint32_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // The sign is tested before the cast, so a negative word gets its own message instead of
        // looking like a huge entry. It is also the only test that can fail when the limit is the
        // largest int32, as for the spacing tables.
        if (words[i] < 0)
            return std::unexpected(
                FormatError::invalid(kSceneTablesWhat, fmt::format("negative entry at {:#x}", va)));
        if (static_cast<std::uint32_t>(words[i]) > limit)
            return std::unexpected(
                FormatError::invalid(kSceneTablesWhat, fmt::format("entry out of range at {:#x}", va)));
        out[i] = static_cast<std::uint32_t>(words[i]);
    }
    return out;
}

// Four corners of two signed 16-bit numbers, x before y, so corner 2 lies at bytes 8 and 10.
std::expected<CornerBlock, FormatError> corner_block(const PeImage& image, std::uint32_t va) {
    SCENE_TRY(r, block(image, va, 0, 16));
    CornerBlock out{};
    for (std::size_t c = 0; c < 4; ++c) {
        SCENE_TRY(x, r.i16_at(4 * c));
        SCENE_TRY(y, r.i16_at(4 * c + 2));
        out[c] = {x, y};
    }
    return out;
}

std::expected<QuadRecord, FormatError> quad_record(const PeImage& image, const QuadTable& t) {
    QuadRecord q;
    SCENE_TRY(corners, corner_block(image, t.corners));
    q.corners = corners;
    SCENE_TRY(r, block(image, t.info, 0, 8));
    SCENE_TRY(a, r.i16_at(0));
    SCENE_TRY(b, r.i16_at(2));
    SCENE_TRY(c, r.u32_at(4));
    q.info0 = a;
    q.info1 = b;
    q.info2 = c;
    return q;
}

}  // namespace

std::expected<SceneTables, FormatError> SceneTables::load(const PeImage& image,
                                                          std::uint16_t max_model_id) {
    SceneTables t;
    // Per-model sets start at id 9, so a highest id of 12 needs four of them, for ids 9 to 12. Ids
    // up to 8 need none, and the test keeps the unsigned subtraction from wrapping.
    const std::size_t per_model = max_model_id < 8 ? 0 : std::size_t{max_model_id} - 8u;

    for (std::size_t k = 0; k < kSceneVariants; ++k) {
        // Each variant has its own grid, reached through a table of pointers.
        SCENE_TRY(grid_va, word_at(image, kPieceGridPointers, 4 * k));
        PieceGrid& grid = t.piece_grids[k];
        for (std::size_t part = 0; part < kPieceGridWords * 4 / kGridReadBytes; ++part) {
            SCENE_TRY(r, block(image, grid_va, kGridReadBytes * part, kGridReadBytes));
            SCENE_TRY(words, i32_words<kGridReadBytes / 4>(r));
            // Part 1 fills grid words 32 to 63. The grid array must hold kPieceGridReach words,
            // because the tail is appended to it below.
            std::copy(words.begin(), words.end(),
                      grid.begin() + static_cast<std::ptrdiff_t>(32 * part));
        }
        // The words the lookup reaches past the grid's end (they must be in the image too).
        SCENE_TRY(tail, block(image, grid_va, 4 * kPieceGridWords,
                              4 * (kPieceGridReach - kPieceGridWords)));
        SCENE_TRY(tail_words, i32_words<kPieceGridReach - kPieceGridWords>(tail));
        std::copy(tail_words.begin(), tail_words.end(), grid.begin() + kPieceGridWords);

        SCENE_TRY(sets_va, word_at(image, kPieceSetPointers, 4 * k));
        // Each set is read before it is kept: the array grows only with records that exist.
        for (std::size_t i = 0; i < per_model; ++i) {
            // A set is five words. The max_model_id argument must cover the ids that will be
            // looked up, because piece_set finds nothing beyond the sets kept here.
            SCENE_TRY(r, block(image, sets_va, kPieceSetBytes * i, kPieceSetBytes));
            SCENE_TRY(set, i32_words<5>(r));
            t.piece_sets[k].push_back(set);
        }
    }

    for (std::size_t i = 0; i < 4; ++i) {
        SCENE_TRY(set, i32_table<5>(image, kFixedPieceSets[i]));
        t.fixed_piece_sets[i] = set;
    }

    {
        // Pairs of words of which only the first, an f32, is read.
        SCENE_TRY(r, block(image, kSceneEyeHeights, 0, 16 * 8));
        // The stride of 8 takes the first word of each pair, so height 3 is read at byte 24.
        SCENE_TRY(scene, f32_words<16>(r, 8));
        t.scene_eye_heights = scene;
        SCENE_TRY(rv, block(image, kVariantEyeHeights, 0, kSceneVariants * 8));
        SCENE_TRY(variant, f32_words<kSceneVariants>(rv, 8));
        t.variant_eye_heights = variant;
    }

    SCENE_TRY(models_block, block(image, kAnimationModels, 0, 4 * kAnimationCount));
    t.animations.reserve(kAnimationCount);
    for (std::size_t i = 0; i < kAnimationCount; ++i) {
        SCENE_TRY(model, models_block.u32_at(4 * i));
        SCENE_TRY(va, word_at(image, kAnimationPointers, 4 * i));
        // The pointer leads to a frame count, and the frame words follow it directly.
        SCENE_TRY(n, image.u32_at_va(va));
        // The count comes from the image, so it is bounded before it sizes the reservation and the
        // loop.
        if (n > kMaxAnimationFrames)
            return std::unexpected(
                FormatError::invalid(kSceneTablesWhat, fmt::format("animation {}: {} frames", i, n)));
        Animation a;
        a.index = static_cast<std::uint32_t>(i);
        a.model = model;
        a.frames.reserve(n);
        for (std::uint32_t j = 0; j < n; ++j) {
            // The extra 4 steps over the count: frame 0 is at va + 4 and frame 2 at va + 12. The
            // index is widened so that the offset is computed in 64 bits, as va_plus expects.
            SCENE_TRY(frame, word_at(image, va, 4 + 4 * std::uint64_t{j}));
            a.frames.push_back(frame);
        }
        t.animations.push_back(std::move(a));
    }

    {
        // The row and slot tables carry real limits because their values serve as indices; the
        // spacing tables only have to be non-negative.
        SCENE_TRY(piece_rows, unsigned_table<4>(image, kPieceRows, kMaxPieceRow));
        t.piece_rows = piece_rows;
        SCENE_TRY(group_spacing, unsigned_table<6>(image, kGroupSpacing,
                                                   std::numeric_limits<std::int32_t>::max()));
        t.group_spacing = group_spacing;
        SCENE_TRY(group_widths, f32_table<6>(image, kGroupWidths));
        t.group_widths = group_widths;
        SCENE_TRY(group_limits, f32_table<8>(image, kGroupLimits));
        t.group_limits = group_limits;
        SCENE_TRY(run_spacing,
                  unsigned_table<4>(image, kRunSpacing, std::numeric_limits<std::int32_t>::max()));
        t.run_spacing = run_spacing;
        SCENE_TRY(run_slots, unsigned_table<4>(image, kRunSlots, kMaxRunSlot));
        t.run_slots = run_slots;
        SCENE_TRY(run_scales, f32_table<4>(image, kRunScales));
        t.run_scales = run_scales;
        for (std::size_t i = 0; i < 2; ++i) {
            SCENE_TRY(ahead, i32_table<28>(image, kAheadModels[i]));
            t.ahead_models[i] = ahead;
        }
    }

    for (std::size_t i = 0; i < t.objects.size(); ++i) {
        SCENE_TRY(r, block(image, kObjects, kObjectBytes * i, kObjectBytes));
        SCENE_TRY(w, i32_words<7>(r));
        auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
        // Seven words in stored order. The first two and the last become unsigned by a plain cast
        // that keeps the bits, and the four between stay signed.
        t.objects[i] = {u(w[0]), u(w[1]), w[2], w[3], w[4], w[5], u(w[6])};
    }
    // The first two poses are not read and keep their initial value. Offsets still count from the
    // start of the table, so pose 2 is read at byte 48.
    for (std::size_t i = 2; i < t.object_poses.size(); ++i) {
        SCENE_TRY(r, block(image, kObjectPoses, kPoseBytes * i, kPoseBytes));
        SCENE_TRY(w, i32_words<4>(r));
        // The last eight bytes of the 24-byte record are floats, so they are read apart from the
        // four integer words.
        SCENE_TRY(f4, r.f32_at(16));
        SCENE_TRY(f5, r.f32_at(20));
        t.object_poses[i] = ObjectPose{
            w[0], static_cast<std::uint32_t>(w[1]), w[2], static_cast<std::uint32_t>(w[3]), f4, f5};
    }
    for (std::size_t s = 0; s < 2; ++s) {
        for (std::size_t i = 0; i < 6; ++i) {
            SCENE_TRY(r, block(image, kColourSets[s], kColourSetBytes * i, kColourSetBytes));
            ColourSet& set = t.colour_sets[s][i];
            // A set packs four colours of three bytes with no padding: colour 2 takes bytes 6, 7
            // and 8 as red, green and blue.
            for (std::size_t c = 0; c < 4; ++c) {
                SCENE_TRY(red, r.u8_at(3 * c));
                SCENE_TRY(green, r.u8_at(3 * c + 1));
                SCENE_TRY(blue, r.u8_at(3 * c + 2));
                set.colours[c] = {red, green, blue};
            }
        }
    }
    for (const KeyframeTable& k : kKeyframeTables) {
        SCENE_TRY(r, block(image, k.va, 0, 8 * k.count));
        // k.list indexes the keyframes array directly, so each list number in kKeyframeTables must
        // be below its size.
        std::vector<Keyframe>& list = t.keyframes[k.list];
        list.reserve(k.count);
        for (std::size_t i = 0; i < k.count; ++i) {
            SCENE_TRY(frame, r.i32_at(8 * i));
            SCENE_TRY(flags, r.u32_at(8 * i + 4));
            list.push_back({frame, flags});
        }
    }
    {
        SCENE_TRY(r, block(image, kBillboardLimit, 0, 8));
        SCENE_TRY(low, r.u32_at(0));
        SCENE_TRY(high, r.u32_at(4));
        // The low word is stored first: low = 1 and high = 2 give 0x200000001. The value is
        // widened before the shift, since shifting a 32-bit word by 32 is undefined.
        t.billboard_limit = std::uint64_t{low} | (std::uint64_t{high} << 32);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        SCENE_TRY(q, quad_record(image, kBackdrops[i]));
        t.backdrops[i] = q;
    }
    {
        SCENE_TRY(corners, corner_block(image, kOverlayCorners));
        t.overlay_corners = corners;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        SCENE_TRY(q, quad_record(image, kObjectQuads[i]));
        t.object_quads[i] = q;
    }
    for (std::size_t p = 0; p < 2; ++p) {
        // Twelve floats form four corners of three values, so corner 1 takes values 3 to 5.
        SCENE_TRY(values, f32_table<12>(image, kPanels[p]));
        for (std::size_t c = 0; c < 4; ++c)
            t.panels[p][c] = {values[3 * c], values[3 * c + 1], values[3 * c + 2]};
    }
    return t;
}

// Ids below 9 use the sets shared by all variants, so the variant is not looked at for them: 3, 4,
// 7 and 8 map to entries 0 to 3 and the rest give nothing. From 9 up the set comes from the
// variant's own list, where id 12 is entry 3. The result is a copy and does not depend on the
// tables staying alive.
std::optional<PieceSet> piece_set(const SceneTables& tables, std::size_t variant,
                                  std::uint32_t id) {
    if (id < 9) {
        constexpr std::uint32_t kFixedIds[4] = {3, 4, 7, 8};
        for (std::size_t i = 0; i < 4; ++i)
            if (kFixedIds[i] == id) return tables.fixed_piece_sets[i];
        return std::nullopt;
    }
    if (variant >= kSceneVariants) return std::nullopt;
    const auto& sets = tables.piece_sets[variant];
    // id is at least 9 here, so the subtraction cannot wrap.
    if (id - 9 >= sets.size()) return std::nullopt;
    return sets[id - 9];
}

// Gives 0 when there are no runs, and SceneTables::load called with 0 reads no per-model sets.
std::uint16_t max_model_id(std::span<const std::vector<TrackRun>> buckets) {
    std::uint16_t out = 0;
    for (const auto& bucket : buckets)
        for (const TrackRun& run : bucket) out = std::max(out, run.model);
    return out;
}

// Animations are kept in table order, so the lowest index wins when several share a model. The
// pointer refers into tables.animations and goes stale if that vector is changed or destroyed;
// null means no animation has this model.
const Animation* find_animation(const SceneTables& tables, std::uint32_t model) {
    for (const Animation& a : tables.animations)
        if (a.model == model) return &a;
    return nullptr;
}

#undef SCENE_TRY

}  // namespace vantrel
