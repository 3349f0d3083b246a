/*
 * Builds a palette of up to 255 colours from a colour histogram by median cut, and maps RGBA
 * pixels to the nearest palette index. median_cut_palette repeatedly splits the box with the
 * widest channel range, then averages each box into one slot. Slot 0 is kept for transparent
 * pixels, so map_to_palette neither picks it for a visible pixel nor compares against it. Results
 * depend on the order of boxes and entries, so a change to either can alter the palette.
 */
#include "vantrel/formats/palette_quantiser.hpp"

#include <algorithm>
#include <unordered_map>

namespace vantrel {

namespace {

// One less than the 256 slots, because box k is written to slot k + 1.
constexpr std::size_t kMaxBoxes = 255;
constexpr std::uint8_t kVisibleAlpha = 128;

struct Entry {
    std::array<std::uint8_t, 3> rgb;
    std::uint32_t count;
};

struct Box {
    std::vector<Entry> entries;
    std::array<int, 3> ranges{};  // largest minus smallest value of each channel
};

// An empty box keeps zero ranges; minmax_element would return end iterators there, which must not
// be dereferenced.
Box make_box(std::vector<Entry> entries) {
    Box b;
    b.entries = std::move(entries);
    if (b.entries.empty()) return b;
    for (int c = 0; c < 3; ++c) {
        const auto [lo, hi] = std::minmax_element(
            b.entries.begin(), b.entries.end(),
            [c](const Entry& x, const Entry& y) { return x.rgb[c] < y.rgb[c]; });
        b.ranges[c] = hi->rgb[c] - lo->rgb[c];
    }
    return b;
}

}  // namespace

// An empty histogram yields one empty box, no split and an all-zero palette. With at most 255
// distinct colours, splitting goes on until each has its own box, so colours with a nonzero count
// are kept exactly.
Palette median_cut_palette(const ColourHistogram& histogram) {
    // The map's order is R, then G, then B; the keys are distinct, so count never decides.
    std::vector<Entry> all;
    all.reserve(histogram.size());
    for (const auto& [rgb, count] : histogram) all.push_back({rgb, count});

    std::vector<Box> boxes;
    boxes.push_back(make_box(std::move(all)));
    while (boxes.size() < kMaxBoxes) {
        // Ties go to the later (box, channel) pair: B over G over R, later boxes over earlier.
        std::size_t best_box = boxes.size();
        int best_channel = 0;
        // Starts below zero so that the first box that can be split is taken whatever its range.
        int best_range = -1;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            // A box with a single colour cannot be divided into two non-empty halves.
            if (boxes[b].entries.size() < 2) continue;
            for (int c = 0; c < 3; ++c)
                if (boxes[b].ranges[c] >= best_range) {
                    best_range = boxes[b].ranges[c];
                    best_box = b;
                    best_channel = c;
                }
        }
        if (best_box == boxes.size()) break;

        std::vector<Entry> chosen = std::move(boxes[best_box].entries);
        // Fills the gap with the last box instead of shifting the rest. This reorders the boxes,
        // which decides later ties and the final slot numbers. The test avoids moving a box onto
        // itself.
        if (best_box + 1 != boxes.size()) boxes[best_box] = std::move(boxes.back());
        boxes.pop_back();

        // Stable, so that entries with equal values keep the same sides on every platform.
        std::stable_sort(chosen.begin(), chosen.end(),
                         [best_channel](const Entry& x, const Entry& y) {
                             return x.rgb[best_channel] < y.rgb[best_channel];
                         });
        const std::size_t n = chosen.size();
        std::uint64_t total = 0;
        for (const Entry& e : chosen) total += e.count;
        // The cut falls after the entry at which the running count reaches half the total, so it
        // balances pixels, not distinct colours. Counts 5, 1, 1, 1 reach half at once and split
        // after one entry. Counts 1, 1, 6 reach it at the last entry, where the clamp to n - 1
        // gives a split of 2 and keeps the second half non-empty.
        std::size_t split = n - 1;
        std::uint64_t running = 0;
        for (std::size_t j = 0; j < n; ++j) {
            running += chosen[j].count;
            if (2 * running >= total) {
                split = std::min(j + 1, n - 1);
                break;
            }
        }
        // The upper part is copied out before the resize below discards it.
        std::vector<Entry> second(chosen.begin() + static_cast<std::ptrdiff_t>(split),
                                  chosen.end());
        chosen.resize(split);
        boxes.push_back(make_box(std::move(chosen)));
        boxes.push_back(make_box(std::move(second)));
    }

    Palette out{};
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const auto& entries = boxes[k].entries;
        if (entries.empty()) continue;
        std::array<std::uint64_t, 3> sums{};
        std::uint64_t weight = 0;
        for (const Entry& e : entries) {
            for (int c = 0; c < 3; ++c) sums[c] += std::uint64_t{e.rgb[c]} * e.count;
            weight += e.count;
        }
        // Entries whose counts are all zero would otherwise divide by zero; such a box becomes
        // black.
        if (weight == 0) weight = 1;
        // The weighted mean is rounded down. Red 10 counted three times and red 13 once give 43 /
        // 4 = 10.
        const std::uint32_t r = static_cast<std::uint32_t>(sums[0] / weight);
        const std::uint32_t g = static_cast<std::uint32_t>(sums[1] / weight);
        const std::uint32_t b = static_cast<std::uint32_t>(sums[2] / weight);
        // Uses the channel order that indexed_to_rgba unpacks: B lowest, then R, then G.
        out[k + 1] = b | (r << 8) | (g << 16);
    }
    return out;
}

// Returns one index per complete 4-byte pixel; leftover bytes are ignored. Pixels with alpha below
// 128 get index 0.
std::vector<std::uint8_t> map_to_palette(std::span<const std::uint8_t> rgba,
                                         const Palette& palette) {
    std::array<std::array<int, 3>, 256> colours{};
    // Slots 1 to 255 all compete, and one that holds zero counts as black.
    for (std::size_t k = 1; k < 256; ++k) {
        const std::uint32_t c = palette[k];
        colours[k] = {static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF),
                      static_cast<int>(c & 0xFF)};
    }
    std::unordered_map<std::uint32_t, std::uint8_t> nearest;
    std::vector<std::uint8_t> out(rgba.size() / 4, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* px = rgba.data() + 4 * i;
        if (px[3] < kVisibleAlpha) continue;
        // Alpha is left out of the key, so a colour is searched once however its visible alpha
        // varies.
        const std::uint32_t key = std::uint32_t{px[0]} << 16 | std::uint32_t{px[1]} << 8 | px[2];
        auto found = nearest.find(key);
        if (found == nearest.end()) {
            auto distance = [&](std::size_t k) {
                const int dr = px[0] - colours[k][0];
                const int dg = px[1] - colours[k][1];
                const int db = px[2] - colours[k][2];
                return dr * dr + dg * dg + db * db;
            };
            std::size_t best = 1;
            int best_distance = distance(1);
            for (std::size_t k = 2; k < 256; ++k) {
                const int d = distance(k);
                // The strict comparison gives ties to the lowest index.
                if (d < best_distance) {
                    best = k;
                    best_distance = d;
                }
            }
            found = nearest.emplace(key, static_cast<std::uint8_t>(best)).first;
        }
        out[i] = found->second;
    }
    return out;
}

}  // namespace vantrel
