/*
 * Reads one stage's intro settings out of tables in the game's executable image. The stage number
 * picks the kind: a station intro takes its fields from the stage's own record, while a chase
 * takes a row and a view from two other tables; both then read the same common words. Each read
 * and each narrowing to 16 bits is checked, and the first failure is returned as the error, so a
 * caller is not handed a half-filled intro.
 */
#include "vantrel/play/stage_intro.hpp"

#include <fmt/format.h>

#include <limits>

#include "vantrel/formats/result_camera.hpp"
#include "vantrel/formats/stack_tables.hpp"

namespace vantrel::play {
namespace {

constexpr const char* kWhat = "stage intro tables";

std::expected<Reader, FormatError> fetch(const PeImage& image, std::uint32_t va, std::size_t len) {
    return image.table_at_va(va, len, kWhat);
}

// Refuses a value instead of cutting it down: 32768 gives an error naming the stage and field,
// where a bare cast would turn it into -32768.
std::expected<std::int16_t, FormatError> narrow(std::int64_t v, std::uint64_t stage, std::string_view field) {
    if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
        return std::unexpected(
            FormatError::invalid(kWhat, fmt::format("stage {}: {} {} does not fit in 16 bits", stage, field, v)));
    return static_cast<std::int16_t>(v);
}

// The i32 at `at` of `r`, which must not be negative.
std::expected<std::uint32_t, FormatError> non_negative(const Reader& r, std::size_t at, std::uint64_t stage,
                                                       std::string_view field) {
    auto v = r.i32_at(at);
    if (!v) return std::unexpected(v.error());
    if (*v < 0) return std::unexpected(FormatError::invalid(kWhat, fmt::format("stage {}: {} {} is negative", stage, field, *v)));
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

// A number outside the list counts as a chase, even one above 19; load turns those away before it
// asks.
IntroKind stage_intro_kind(std::uint64_t stage) {
    switch (stage) {
    case 1: case 5: case 6: case 7: case 8: case 11: case 12: case 13: case 14: case 15: case 18:
        return IntroKind::Station;
    default:
        return IntroKind::Chase;
    }
}

std::expected<std::optional<StageIntro>, FormatError> StageIntroTables::load(const PeImage& image,
                                                                            std::uint64_t stage) {
    // A stage above 19 is not an error but an empty result. The bound also keeps the 32-bit casts
    // of the stage below lossless and the index into the stack table at 19 or less, so it has to
    // come first.
    if (stage > 19) return std::optional<StageIntro>{};
    // Records lie 36 bytes apart, so stage 5 starts 180 bytes past records_va.
    auto record = fetch(image, records_va + 36 * static_cast<std::uint32_t>(stage), 36);
    if (!record) return std::unexpected(record.error());
    const Reader& r = *record;
    const auto u32 = [&](std::size_t at) { return r.u32_at(at); };

    StageIntro intro;
    intro.kind = stage_intro_kind(stage);
    if (intro.kind == IntroKind::Station) {
        auto station = non_negative(r, 4, stage, "intro station");
        if (!station) return std::unexpected(station.error());
        intro.station = *station;
        auto a = u32(8), b = u32(12);
        if (!a) return std::unexpected(a.error());
        if (!b) return std::unexpected(b.error());
        intro.station_view = {*a, *b};
        auto w16 = r.i32_at(16);
        if (!w16) return std::unexpected(w16.error());
        auto w16n = narrow(*w16, stage, "record word +16");
        if (!w16n) return std::unexpected(w16n.error());
        intro.word16 = *w16n;
        // The pointers follow the order of the record: the words at +20, +24, +28 and +32 go to
        // word20 through word32, and the last one ends exactly at byte 36.
        std::uint32_t* words[] = {&intro.word20, &intro.word24, &intro.word28, &intro.word32};
        for (std::size_t i = 0; i < 4; ++i) {
            auto w = u32(20 + 4 * i);
            if (!w) return std::unexpected(w.error());
            *words[i] = *w;
        }
    } else {
        auto models = stack_table(image, stage_intro_stack_table);
        if (!models) return std::unexpected(models.error());
        // The chase rows share their words with the result camera's second table.
        static_assert(chase_rows_va == ResultCameraTables::table_b_va);
        auto rows = fetch(image, chase_rows_va + 4 * static_cast<std::uint32_t>(stage), 4);
        if (!rows) return std::unexpected(rows.error());
        auto row = non_negative(*rows, 0, stage, "chase model row");
        if (!row) return std::unexpected(row.error());
        // For a chase this field holds the train row, not a station; the intro's first step jumps
        // to chase_station instead.
        intro.station = *row;
        // The table value is widened before the 6 is added, so a narrower type cannot overflow; a
        // value of 10 gives a view of 16.
        intro.chase_view = static_cast<std::int64_t>((*models)[stage]) + 6;
    }

    // Both kinds use the word at +0, which is why the record is fetched before the kinds part.
    auto w0 = r.i32_at(0);
    if (!w0) return std::unexpected(w0.error());
    auto w0n = narrow(*w0, stage, "record word +0");
    if (!w0n) return std::unexpected(w0n.error());
    intro.word0 = *w0n;
    const std::pair<std::uint32_t, std::int16_t*> shared[] = {{shared_a_va, &intro.shared_a},
                                                              {shared_b_va, &intro.shared_b}};
    // Only the word at +4 of each 16-byte block is used, and the error text gives that word's own
    // address.
    for (const auto& [va, out] : shared) {
        auto t = fetch(image, va, 16);
        if (!t) return std::unexpected(t.error());
        auto v = t->i32_at(4);
        if (!v) return std::unexpected(v.error());
        auto n = narrow(*v, stage, fmt::format("the shared word at {:#x}", va + 4));
        if (!n) return std::unexpected(n.error());
        *out = *n;
    }
    // These entries are 2 bytes apart, so stage 19 is read at +38.
    auto extra = fetch(image, extra_va + 2 * static_cast<std::uint32_t>(stage), 2);
    if (!extra) return std::unexpected(extra.error());
    auto e = extra->u16_at(0);
    if (!e) return std::unexpected(e.error());
    intro.extra = *e;
    return std::optional<StageIntro>{intro};
}

}  // namespace vantrel::play
