/*
 * Gathers the ending's fixed data from the game executable: closing rows, plate art, glyph sets,
 * palettes and two staff lists. EndingTables::load() fills one object table by table and returns
 * at the first read that fails, so no half-filled set reaches a caller. ending_item_list() works
 * on a loaded set alone and cuts one staff list into groups by the size word in each group's first
 * row.
 */
#include "vantrel/play/ending.hpp"

#include <algorithm>

#include "vantrel/formats/cg_art.hpp"

namespace vantrel::play {
namespace {

constexpr const char* kEndingWhat = "ending tables";

// The low halves of `N` u32 at `va`.
template <std::size_t N>
std::expected<std::array<std::uint16_t, N>, FormatError> low_halves(const PeImage& image, std::uint32_t va) {
    auto r = image.table_at_va(va, 4 * N, kEndingWhat);
    if (!r) return std::unexpected(r.error());
    std::array<std::uint16_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto v = r->u32_at(4 * i);
        if (!v) return std::unexpected(v.error());
        out[i] = static_cast<std::uint16_t>(*v);
    }
    return out;
}

// The low half of the u32 at +4 of the 16-byte record at `va`.
std::expected<std::uint16_t, FormatError> record_word(const PeImage& image, std::uint32_t va) {
    auto r = image.table_at_va(va, 16, kEndingWhat);
    if (!r) return std::unexpected(r.error());
    auto v = r->u32_at(4);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint16_t>(*v);
}

std::expected<std::vector<StaffRow>, FormatError> staff_texts(const PeImage& image, std::uint32_t base) {
    std::vector<StaffRow> out;
    // 12 + 48k stays below 3084 for k up to 63, so at most 64 rows are read, 12 bytes out of each
    // 48-byte step.
    for (std::uint32_t k = 0; 12 + 48 * k < 3084; ++k) {
        auto r = image.table_at_va(base + 12 + 48 * k, 12, kEndingWhat);
        if (!r) return std::unexpected(r.error());
        std::array<std::uint16_t, 6> w{};
        for (std::size_t i = 0; i < 6; ++i) {
            auto v = r->u16_at(2 * i);
            if (!v) return std::unexpected(v.error());
            w[i] = *v;
        }
        out.push_back({w[0], w[1], w[2], w[3], w[4], w[5]});
        // The end row is stored before the loop stops. Readers must test for it and for the list's
        // size too, since a table without an end row stops at the 64-row limit.
        if (w[0] == kStaffListEnd) break;
    }
    return out;
}

std::expected<EndingPalette, FormatError> palette_at(const PeImage& image, std::uint32_t va, std::uint8_t index) {
    auto bytes = image.bytes_at_va(va, 1024);
    if (!bytes) return std::unexpected(bytes.error());
    auto colours = read_palette(*bytes);
    if (!colours) return std::unexpected(colours.error());
    // The index is a tag that staff rows name in word3, not a position in the palettes array.
    return EndingPalette{index, *colours};
}

}  // namespace

std::expected<EndingTables, FormatError> EndingTables::load(const PeImage& image) {
    EndingTables t;
    for (std::uint32_t i = 0; i < 20; ++i) {
        // Row i belongs to stage i: the closing shot picks it by the stage number.
        auto r = image.table_at_va(ending_va::rows + 36 * i, 36, kEndingWhat);
        if (!r) return std::unexpected(r.error());
        for (std::size_t j = 0; j < 9; ++j) {
            auto v = r->i32_at(4 * j);
            if (!v) return std::unexpected(v.error());
            t.rows[i][j] = *v;
        }
    }
    {
        auto r = image.table_at_va(ending_va::pairs, 8 * t.pairs.size(), kEndingWhat);
        if (!r) return std::unexpected(r.error());
        for (std::size_t k = 0; k < t.pairs.size(); ++k) {
            auto a = r->u32_at(8 * k);
            if (!a) return std::unexpected(a.error());
            auto b = r->u32_at(8 * k + 4);
            if (!b) return std::unexpected(b.error());
            // A station id picks the pair: the name plate's art, then its width, which announce()
            // needs for centring.
            t.pairs[k] = {static_cast<std::uint16_t>(*a), static_cast<std::uint16_t>(*b)};
        }
    }
    // In set_a and set_b entries 0 to 9 are digits; 10 and 11 are the unit marks
    // stop_error_figure() chooses between.
    auto set_a = low_halves<12>(image, ending_va::set_a);
    if (!set_a) return std::unexpected(set_a.error());
    t.set_a = *set_a;
    auto set_b = low_halves<12>(image, ending_va::set_b);
    if (!set_b) return std::unexpected(set_b.error());
    t.set_b = *set_b;
    auto set_c = low_halves<7>(image, ending_va::set_c);
    if (!set_c) return std::unexpected(set_c.error());
    t.set_c = *set_c;
    auto p4 = palette_at(image, ending_va::palette_4, 4);
    if (!p4) return std::unexpected(p4.error());
    auto p11 = palette_at(image, ending_va::palette_11, 11);
    if (!p11) return std::unexpected(p11.error());
    t.palettes = {*p4, *p11};
    auto full = staff_texts(image, ending_va::full_texts);
    if (!full) return std::unexpected(full.error());
    t.full = std::move(*full);
    auto plain = staff_texts(image, ending_va::plain_texts);
    if (!plain) return std::unexpected(plain.error());
    t.plain = std::move(*plain);
    auto word_a = low_halves<1>(image, ending_va::word_a);
    if (!word_a) return std::unexpected(word_a.error());
    t.word_a = (*word_a)[0];
    auto word_b = record_word(image, ending_va::word_b);
    if (!word_b) return std::unexpected(word_b.error());
    t.word_b = *word_b;
    auto word_c = record_word(image, ending_va::word_c);
    if (!word_c) return std::unexpected(word_c.error());
    t.word_c = *word_c;
    return t;
}

std::vector<StaffGroup> ending_item_list(const EndingTables& tables, bool full) {
    const std::vector<StaffRow>& rows = full ? tables.full : tables.plain;
    // -8 as a u16 is 65528, and the sum is cut back to 16 bits below: y = 100 gives 65628, stored
    // as 92.
    const std::uint16_t shift = full ? 0 : static_cast<std::uint16_t>(-8);
    std::vector<StaffGroup> out;
    std::size_t i = 0;
    while (i < rows.size() && rows[i].art != kStaffListEnd) {
        const std::int64_t n = std::max<std::int64_t>(static_cast<std::int16_t>(rows[i].group), 0);
        // The size word is data: a group never reaches past the rows the list has.
        const std::size_t end = std::min(rows.size(), i + static_cast<std::size_t>(n));
        // The group carries the index of its first row, also when rows with art below 1 leave it
        // without items.
        StaffGroup g{i, {}};
        for (std::size_t j = i; j < end; ++j)
            if (static_cast<std::int16_t>(rows[j].art) >= 1)
                g.items.push_back({rows[j].art, rows[j].x, static_cast<std::uint16_t>(rows[j].y + shift)});
        out.push_back(std::move(g));
        // A size of 0 or less still moves on one row, or the loop would not end. A size of 3 at
        // row 10 goes on at 13.
        i += n == 0 ? 1 : static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace vantrel::play
