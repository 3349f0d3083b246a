/*
 * Finds tables of sprite-slot rows in both executables by the plausibility of their values, then
 * pairs them by content. One scanner serves both releases: it takes the record size and a function
 * that checks a record and hands back its one representative group, so the matching afterwards
 * sees the same row type from either side. Rows are aligned by layer, palette and slot, while x
 * only helps to choose between equally good tables. A PC table ends up either as a layout with one
 * entry per PC row or as a note.
 */
#include "dreamcast/slot_layouts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel::tools {

namespace {

// Five 16-bit values; a PC record is four such groups, and the second of them, at byte 10, is the
// one compared with the Dreamcast.
constexpr std::size_t kDcRecord = 10;
constexpr std::size_t kPcRecord = 40;
constexpr std::size_t kPcUsedGroup = 10;

// Reads ten bytes, so the caller must have checked that they are there. The values are signed: the
// bytes F0 FF give -16.
LayoutGroup group_at(const std::uint8_t* p) {
    const auto v = [p](int k) { return static_cast<std::int16_t>(load_le16(p + 2 * k)); };
    return {v(0), v(1), v(2), v(3), v(4)};
}

// These ranges are what tells a table from other data, so widening one lets more chance runs
// through, and narrowing one can cut a real table short.
bool valid(const LayoutGroup& g) {
    return g.x >= -64 && g.x <= 1099 && g.y >= -64 && g.y <= 799 && g.layer >= 0 && g.layer <= 3 &&
           g.palette >= 0 && g.palette <= 127 && g.slot >= 0 && g.slot <= 206;
}

// Position is left out on purpose, as a row that moved on the screen should still match.
bool same_kind(const LayoutGroup& a, const LayoutGroup& b) {
    return a.layer == b.layer && a.palette == b.palette && a.slot == b.slot;
}

// The used group of the record at `p`, when the record is valid.
bool dc_record(const std::uint8_t* p, LayoutGroup& used) {
    used = group_at(p);
    return valid(used);
}

// Only x and y may differ between a PC record's four groups.
bool pc_record(const std::uint8_t* p, LayoutGroup& used) {
    used = group_at(p + kPcUsedGroup);
    if (!valid(used)) return false;
    for (std::size_t at : {std::size_t{0}, std::size_t{20}, std::size_t{30}}) {
        const LayoutGroup g = group_at(p + at);
        if (!valid(g) || !same_kind(g, used)) return false;
    }
    return true;
}

// Works in two passes: the first counts, from the end, how many valid records follow each even
// offset; the second walks forward and accepts a run of two or more that ends in FF FF. Three
// 10-byte records at offset 4 give run[2] = 3 and an end at 34; with FF FF there the table is
// taken and the search resumes at 44. The record size must be even, or halving the offsets would
// mix them up.
template <class Record>
void find_in_section(std::uint32_t va, std::span<const std::uint8_t> b, std::size_t r, Record record,
                     std::vector<FoundLayoutTable>& out) {
    const std::size_t n = b.size();
    if (n < r) return;
    // run[d / 2]: how many valid records follow one another from offset d. Each try reads the
    // run from its start, so counting every run once, from the end, gives every try's length
    // without reading a record twice.
    std::vector<std::uint32_t> run(n / 2 + 1, 0);
    // Starts 2 above the last even offset where a record fits, because the body steps down first;
    // this lets the unsigned counter stop at 0 without wrapping. For n = 25 and r = 10 the first
    // record tried is at 14.
    for (std::size_t d = (n - r) / 2 * 2 + 2; d >= 2;) {
        d -= 2;
        LayoutGroup g;
        // A record past the end was never counted: its entry stays 0.
        if (record(b.data() + d, g)) run[d / 2] = 1 + run[(d + r) / 2];
    }
    std::size_t d = 0;
    for (;;) {
        const std::size_t rows = run[d / 2];
        const std::size_t p = d + rows * r;
        if (rows >= 2 && p + 2 <= n && b[p] == 0xFF && b[p + 1] == 0xFF) {
            FoundLayoutTable t{va + static_cast<std::uint32_t>(d), {}};
            t.rows.reserve(rows);
            for (std::size_t k = 0; k < rows; ++k) {
                LayoutGroup g;
                record(b.data() + d + k * r, g);
                t.rows.push_back(g);
            }
            out.push_back(std::move(t));
            // Past the terminator record.
            d = p + r;
            // The terminator record may reach past the section's end, so d > n is tested first; n
            // - d would otherwise wrap to a huge value.
            if (d > n || n - d < r) return;
        } else {
            // A further step needs a whole record at d + 2, hence r + 2 bytes from here.
            if (n - d < r + 2) return;
            d += 2;
        }
    }
}

template <class Record>
std::vector<FoundLayoutTable> find_tables(const PeImage& image, std::size_t r, Record record) {
    std::vector<FoundLayoutTable> out;
    for (const PeSection& s : image.sections) {
        if (s.name != ".data" && s.name != ".rdata") continue;
        auto bytes = image.bytes_at_va(s.va, s.raw_size);
        if (!bytes) continue;
        find_in_section(s.va, *bytes, r, record, out);
    }
    return out;
}

}  // namespace

std::vector<FoundLayoutTable> find_pc_layout_tables(const PeImage& image) {
    return find_tables(image, kPcRecord, pc_record);
}

std::vector<FoundLayoutTable> find_dc_layout_tables(const PeImage& image) {
    return find_tables(image, kDcRecord, dc_record);
}

LayoutRowMatch match_layout_rows(std::span<const LayoutGroup> pc, std::span<const LayoutGroup> dc) {
    const std::size_t m = pc.size(), n = dc.size();
    const std::size_t w = n + 1;
    // Cell (i, j) is the longest match between the PC rows from i on and the Dreamcast rows from j
    // on. The extra row and column of zeros stand for an exhausted side, so the fill below needs
    // no edge tests.
    std::vector<std::uint16_t> lcs((m + 1) * w, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return lcs[i * w + j]; };
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t j = n; j-- > 0;)
            at(i, j) = same_kind(pc[i], dc[j]) ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                               : std::max(at(i + 1, j), at(i, j + 1));
    LayoutRowMatch out;
    // Equal rows can be paired at once, since the table counted them that way. For PC kinds A B C
    // and Dreamcast kinds A C, the walk pairs (0, 0), drops B because skipping it still leaves one
    // match, and pairs (2, 1).
    for (std::size_t i = 0, j = 0; i < m && j < n;) {
        if (same_kind(pc[i], dc[j])) {
            out.pairs.emplace_back(i, j);
            if (pc[i].x == dc[j].x) ++out.at_place;
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;  // on a tie the PC row is the one left out
        } else {
            ++j;
        }
    }
    return out;
}

SlotLayoutMatches match_slot_layouts(const PeImage& pc, const PeImage& dc, std::ostream& out) {
    const std::vector<FoundLayoutTable> dc_tables = find_dc_layout_tables(dc);
    const std::vector<FoundLayoutTable> pc_tables = find_pc_layout_tables(pc);
    SlotLayoutMatches result;
    for (const FoundLayoutTable& p : pc_tables) {
        // Chosen afresh for each PC table, so one Dreamcast table may serve several. The pointer
        // leads into `dc_tables`, which must not change while it is in use.
        const FoundLayoutTable* best = nullptr;
        LayoutRowMatch best_match;
        for (const FoundLayoutTable& d : dc_tables) {
            LayoutRowMatch m = match_layout_rows(p.rows, d.rows);
            // Most pairs, then most at the PC's place; a full tie goes to the later table.
            if (!best || m.pairs.size() > best_match.pairs.size() ||
                (m.pairs.size() == best_match.pairs.size() && m.at_place >= best_match.at_place)) {
                best = &d;
                best_match = std::move(m);
            }
        }
        const std::size_t pairs = best_match.pairs.size();
        // Accepting takes at least two pairs and three fifths of the PC rows: of 10 rows, 6 pairs
        // pass (30 against 30) and 5 do not (25 against 30). With no Dreamcast table at all, the
        // note reports 0 rows.
        if (!best || pairs <= 1 || 5 * pairs < 3 * p.rows.size()) {
            result.notes.push_back(
                fmt::format("layout {:#x} ({} rows): best match {} rows", p.address, p.rows.size(), pairs));
            continue;
        }
        dreamcast::MapLayout layout{p.address, best->address, {}};
        layout.rows.reserve(p.rows.size());
        // The pairs ascend by PC row, so a single cursor is enough to tell matched rows from the
        // rest.
        std::size_t k = 0;
        for (std::size_t r = 0; r < p.rows.size(); ++r) {
            if (k < pairs && best_match.pairs[k].first == r) {
                const std::size_t s = std::min<std::size_t>(best_match.pairs[k].second, 0xFFFF);
                layout.rows.push_back(dreamcast::DcRow{static_cast<std::uint16_t>(s)});
                ++k;
            } else {
                // An unmatched row keeps its place and its PC slot, so that layout rows stay in
                // step with the PC table's.
                layout.rows.push_back(dreamcast::Placeholder{p.rows[r].slot});
            }
        }
        out << fmt::format("  layout {:#x} ({} rows) \u2190 {:#x}: {} rows matched, {} at the PC's place\n",
                           p.address, p.rows.size(), best->address, pairs, best_match.at_place);
        result.layouts.push_back(std::move(layout));
    }
    return result;
}

}  // namespace vantrel::tools
