/*
 * Lifts HUD layout tables out of an executable image into two plain structs and refuses an image
 * whose values do not fit. Both load functions fetch bytes at a known address or through a pointer
 * stored in the image, decode them little-endian, check ranges and return the first error met, so
 * a caller gets a full struct or none. The row readers differ in how they treat a 32-bit word:
 * some narrow it to a signed 16-bit value, sprite rows to an unsigned one, and raw ones keep it
 * whole. HudTables::load also runs one block through read_hud_slots, whose result find_hud_slot
 * can search.
 */
#include "vantrel/formats/hud_tables.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vantrel/formats/stack_tables.hpp"

namespace vantrel {

namespace {

constexpr const char* kCab = "cab HUD tables";
constexpr const char* kHud = "HUD tables";
constexpr const char* kSlots = "HUD slot layout";
constexpr std::size_t kSlotRecord = 40;
constexpr std::size_t kMaxSlots = 256;
constexpr std::uint32_t kStationEnd = 0xFFFFFFFF;
// Counts the words read from one station list, terminator included, so a list can hold at most 63
// ids.
constexpr std::size_t kMaxStationValues = 64;

// The word is taken as signed before the range test: 0xFFFFFFFF is -1 and 0xFFFF8000 is -32768,
// both accepted, while 0x00008000 is 32768 and is refused. The error prints the word as stored, in
// hex.
std::expected<std::int16_t, FormatError> narrowed(std::uint32_t word) {
    const auto v = static_cast<std::int32_t>(word);
    if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
        return std::unexpected(FormatError::invalid(kCab, fmt::format("value {:#x}", word)));
    return static_cast<std::int16_t>(v);
}

// `out.size()` narrowed values from consecutive 32-bit words at `va`.
template <std::size_t N>
std::expected<void, FormatError> narrowed_row(const PeImage& image, std::uint32_t va,
                                              std::array<std::int16_t, N>& out) {
    // The whole row is fetched before any value is decoded, so a row that runs out of the image
    // fails here and leaves the output untouched. A value that does not fit fails later, with the
    // earlier ones already written.
    auto b = image.bytes_at_va(va, 4 * N);
    if (!b) return std::unexpected(std::move(b.error()));
    for (std::size_t i = 0; i < N; ++i) {
        auto v = narrowed(load_le32(b->data() + 4 * i));
        if (!v) return std::unexpected(std::move(v.error()));
        out[i] = *v;
    }
    return {};
}

std::expected<std::int16_t, FormatError> narrowed_at(const PeImage& image, std::uint32_t va) {
    auto w = image.u32_at_va(va);
    if (!w) return std::unexpected(std::move(w.error()));
    return narrowed(*w);
}

// Keeps all 32 bits, with no range test, so the only failure is a row the image does not back.
template <std::size_t N>
std::expected<void, FormatError> raw_words(const PeImage& image, std::uint32_t va,
                                           std::array<std::int32_t, N>& out) {
    auto b = image.bytes_at_va(va, 4 * N);
    if (!b) return std::unexpected(std::move(b.error()));
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::int32_t>(load_le32(b->data() + 4 * i));
    return {};
}

// These five values are stored as 16-bit words, ten bytes in a row, unlike the 32-bit words of the
// other rows.
std::expected<void, FormatError> raw_group(const PeImage& image, std::uint32_t va,
                                           std::array<std::uint16_t, 5>& out) {
    auto b = image.bytes_at_va(va, 10);
    if (!b) return std::unexpected(std::move(b.error()));
    for (std::size_t i = 0; i < 5; ++i) out[i] = load_le16(b->data() + 2 * i);
    return {};
}

// The i32 at offset 4 of a 16-byte record, all of which must be readable.
std::expected<std::int16_t, FormatError> record_value(const PeImage& image, std::uint32_t va) {
    auto b = image.bytes_at_va(va, 16);
    if (!b) return std::unexpected(std::move(b.error()));
    return narrowed(load_le32(b->data() + 4));
}

// A u16 stored as a u32, for the sprite-id rows: the error names the row and the index.
template <std::size_t N>
std::expected<void, FormatError> sprite_row(const PeImage& image, std::uint32_t va,
                                            std::array<std::uint16_t, N>& out) {
    auto b = image.bytes_at_va(va, 4 * N);
    if (!b) return std::unexpected(std::move(b.error()));
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t v = load_le32(b->data() + 4 * i);
        // The word is unsigned here, so 0xFFFFFFFF is an error rather than -1 as it would be in
        // narrowed.
        if (v > 0xFFFF)
            return std::unexpected(FormatError::invalid(kHud, fmt::format("sprite id at {:#x}+{}", va, i)));
        out[i] = static_cast<std::uint16_t>(v);
    }
    return {};
}

}  // namespace

// Leaves the enclosing function with the error when expr fails, and drops any value, so it suits
// calls whose result is only success or failure. The do/while makes it a single statement, which
// lets it stand as the body of a brace-less else or for below.
#define VANTREL_TRY(expr)                                              \
    do {                                                               \
        auto vantrel_try_ = (expr);                                    \
        if (!vantrel_try_) return std::unexpected(std::move(vantrel_try_.error())); \
    } while (false)

// Fields are filled into a local struct that is returned only at the end, so an early return never
// exposes a half-filled table. Two fields take fixed values on Dreamcast instead of being read,
// and their addresses are not touched there.
std::expected<CabHudTables, FormatError> CabHudTables::load(const PeImage& image) {
    CabHudTables t;
    VANTREL_TRY(raw_group(image, hud_va::group_a, t.group_a));
    VANTREL_TRY(raw_group(image, hud_va::group_b, t.group_b));
    VANTREL_TRY(raw_group(image, hud_va::group_c, t.group_c));

    {
        // Records of four i32: a, b, c and a fourth that nothing reads.
        auto b = image.bytes_at_va(hud_va::labels, 16 * t.labels.size());
        if (!b) return std::unexpected(std::move(b.error()));
        for (std::size_t r = 0; r < t.labels.size(); ++r)
            for (std::size_t k = 0; k < 3; ++k) {
                // Records are 16 bytes apart although only three words are kept: r = 2, k = 1
                // reads at byte 36.
                auto v = narrowed(load_le32(b->data() + 16 * r + 4 * k));
                if (!v) return std::unexpected(std::move(v.error()));
                t.labels[r][k] = *v;
            }
    }
    VANTREL_TRY(narrowed_row(image, hud_va::row_11, t.row_11));
    {
        std::array<std::int16_t, 60> flat{};
        VANTREL_TRY(narrowed_row(image, hud_va::pairs_30, flat));
        // The words alternate first and second, so pair 1 takes flat[2] and flat[3].
        for (std::size_t i = 0; i < t.pairs_30.size(); ++i) t.pairs_30[i] = {flat[2 * i], flat[2 * i + 1]};
    }
    t.rows_20.reserve(20);
    for (std::uint32_t i = 0; i < 20; ++i) {
        // Two steps per row: the table holds addresses, and the 32 values lie wherever each
        // address points. A pointer outside the image fails in narrowed_row.
        auto va = image.u32_at_va(hud_va::rows_20_pointers + 4 * i);
        if (!va) return std::unexpected(std::move(va.error()));
        std::array<std::int16_t, 32> row{};
        VANTREL_TRY(narrowed_row(image, *va, row));
        t.rows_20.push_back(row);
    }
    // The Dreamcast release has no per-station values there: every one is -1.
    if (image.is_dreamcast()) t.station_values.fill(-1);
    else VANTREL_TRY(narrowed_row(image, hud_va::station_values, t.station_values));

    VANTREL_TRY(raw_words(image, hud_va::words_20, t.words_20));
    VANTREL_TRY(narrowed_row(image, hud_va::row_7a, t.row_7a));
    {
        auto v = narrowed_at(image, hud_va::last_7a);
        if (!v) return std::unexpected(std::move(v.error()));
        t.last_7a = *v;
    }
    VANTREL_TRY(narrowed_row(image, hud_va::row_7b, t.row_7b));
    {
        auto v = narrowed_at(image, hud_va::last_7b);
        if (!v) return std::unexpected(std::move(v.error()));
        t.last_7b = *v;
    }
    VANTREL_TRY(narrowed_row(image, hud_va::row_32, t.row_32));
    VANTREL_TRY(raw_words(image, hud_va::block_a, t.block_a));
    VANTREL_TRY(raw_words(image, hud_va::block_b, t.block_b));
    VANTREL_TRY(raw_words(image, hud_va::block_c, t.block_c));

    {
        // stack_table gives exactly the entries asked for, or fails.
        auto words = stack_table(image, cab_hud_stack_table);
        if (!words) return std::unexpected(std::move(words.error()));
        // The smaller of the two sizes bounds the copy on both the source and the destination
        // side.
        std::copy_n(words->begin(), std::min(words->size(), t.stack_words.size()), t.stack_words.begin());
    }
    for (std::size_t p = 0; p < hud_va::pairs_6.size(); ++p) {
        // On Dreamcast the first pair is a constant, and the continue skips both of its record
        // reads. The remaining pairs are read from the image on either platform.
        if (p == 0 && image.is_dreamcast()) {
            t.pairs_6[0] = {-1, 16};
            continue;
        }
        for (std::size_t k = 0; k < 2; ++k) {
            auto v = record_value(image, hud_va::pairs_6[p][k]);
            if (!v) return std::unexpected(std::move(v.error()));
            t.pairs_6[p][k] = *v;
        }
    }
    return t;
}

// Walks 40-byte records until one begins with -1, which ends the list and is not stored. The
// terminator needs only its first two bytes, so it may sit at the very end of the input. Input
// that ends earlier fails with the reader's error, and a list that starts with -1 gives an empty
// vector.
std::expected<std::vector<HudSlot>, FormatError> read_hud_slots(std::span<const std::uint8_t> bytes) {
    const Reader r(bytes, kSlots);
    std::vector<HudSlot> slots;
    for (std::size_t at = 0;; at += kSlotRecord) {
        auto first = r.i16_at(at);
        if (!first) return std::unexpected(std::move(first.error()));
        if (*first == -1) return slots;
        HudSlot s;
        s.values[0] = *first;
        // Value 0 has already been read for the terminator test, so the loop starts at 1. Value k
        // lies at byte 2k of the record: value 3 of the second record is at 40 + 6 = 46.
        for (std::size_t k = 1; k < s.values.size(); ++k) {
            auto v = r.i16_at(at + 2 * k);
            if (!v) return std::unexpected(std::move(v.error()));
            s.values[k] = *v;
        }
        slots.push_back(s);
        // The test follows the push, so storing a 256th record is already an error and a valid
        // list holds at most 255.
        if (slots.size() == kMaxSlots)
            return std::unexpected(FormatError::invalid(kSlots, "no −1 terminator"));
    }
}

// Returns the first match when ids repeat, and null when there is none. The pointer refers into
// the caller's span and is valid only as long as that storage is.
const HudSlot* find_hud_slot(std::span<const HudSlot> slots, std::int16_t id) {
    for (const HudSlot& s : slots)
        if (s.id() == id) return &s;
    return nullptr;
}

std::expected<HudTables, FormatError> HudTables::load(const PeImage& image) {
    HudTables t;
    {
        auto first = image.bytes_at_va(hud_va::mode_sizes_first, 16);
        if (!first) return std::unexpected(std::move(first.error()));
        auto second = image.bytes_at_va(hud_va::mode_sizes_second, 16);
        if (!second) return std::unexpected(std::move(second.error()));
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t k = 0; k < 2; ++k) {
                // The sizes lie in two parallel arrays of four words: entry i takes its first
                // number from word i of one and its second from word i of the other.
                const std::uint32_t v = load_le32((k == 0 ? *first : *second).data() + 4 * i);
                if (v > 0xFFFF) return std::unexpected(FormatError::invalid(kHud, "mode size out of range"));
                t.mode_sizes[i][k] = static_cast<std::uint16_t>(v);
            }
    }
    {
        // The fixed length bounds the search for the terminator, so the slot walk cannot run on
        // into whatever follows in the image.
        auto layout = image.bytes_at_va(hud_va::slots, hud_va::slots_len);
        if (!layout) return std::unexpected(std::move(layout.error()));
        auto slots = read_hud_slots(*layout);
        if (!slots) return std::unexpected(std::move(slots.error()));
        t.slots = std::move(*slots);
    }
    {
        // A station's data is split over two tables, eight bytes in one and four in the other.
        // Both blocks must be read before they can be joined into triples.
        auto pairs = image.table_at_va(hud_va::station_pairs, 8 * kHudStations, kHud);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        auto singles = image.table_at_va(hud_va::station_singles, 4 * kHudStations, kHud);
        if (!singles) return std::unexpected(std::move(singles.error()));
        auto triples = read_station_triples(*pairs, *singles, 0, kHudStations);
        if (!triples) return std::unexpected(std::move(triples.error()));
        std::ranges::copy(*triples, t.station_sprites.begin());
    }
    for (std::uint32_t s = 0; s < kHudStages; ++s) {
        auto list = image.u32_at_va(hud_va::stage_station_pointers + 4 * s);
        if (!list) return std::unexpected(std::move(list.error()));
        bool ended = false;
        for (std::uint32_t k = 0; k < kMaxStationValues && !ended; ++k) {
            auto id = image.u32_at_va(*list + 4 * k);
            if (!id) return std::unexpected(std::move(id.error()));
            // The end mark must be tested first: as an unsigned number it is also above
            // kHudStations and would otherwise be reported as a bad id.
            if (*id == kStationEnd) {
                ended = true;
            } else if (*id >= kHudStations) {
                return std::unexpected(FormatError::invalid(
                    kHud, fmt::format("station-name id {}", static_cast<std::int32_t>(*id))));
            } else {
                t.stage_stations[s].push_back(static_cast<std::uint16_t>(*id));
            }
        }
        // Reached with ended still false only when 64 words went by without an end mark.
        if (!ended) return std::unexpected(FormatError::invalid(kHud, "station-id list unterminated"));
    }
    {
        auto masks = image.bytes_at_va(hud_va::segment_masks, 2 * t.segment_masks.size());
        if (!masks) return std::unexpected(std::move(masks.error()));
        for (std::size_t i = 0; i < t.segment_masks.size(); ++i) {
            const std::uint16_t v = load_le16(masks->data() + 2 * i);
            if (v > 0xFF) return std::unexpected(FormatError::invalid(kHud, "segment mask > 7 bits"));
            t.segment_masks[i] = static_cast<std::uint8_t>(v);
        }
    }
    for (std::size_t r = 0; r < hud_va::rows_10.size(); ++r)
        VANTREL_TRY(sprite_row(image, hud_va::rows_10[r], t.rows_10[r]));
    VANTREL_TRY(sprite_row(image, hud_va::row_11u, t.row_11u));
    VANTREL_TRY(sprite_row(image, hud_va::row_6, t.row_6));
    return t;
}

#undef VANTREL_TRY

}  // namespace vantrel
