/*
 * Finds, for the 32-bit words of the PC executable's data sections, where the same data stands in
 * the Dreamcast executable. Each pairing is held as the difference of the two addresses, with a
 * score for how well it is supported. Byte windows unique in both images give the first seeds;
 * grow_run widens a seed into a run, and paired pointers lead to further seeds. Functions that
 * share data, fixed tables and small gaps then add to this, in that order. The outcome is a list
 * of segments plus lists of pointers, sprite ids, differing words and unmapped words, which the
 * free functions at the end help to check and count.
 */
#include "dreamcast/exe_pairing.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel::tools {

namespace {

using dreamcast::DreamcastMap;
using dreamcast::MapSeg;

using Window = std::array<std::uint8_t, 12>;

// std::array has no std::hash of its own, so the window map needs this one; keys are compared with
// the array's ==.
struct WindowHash {
    std::size_t operator()(const Window& w) const {
        // FNV-1a over the 12 bytes.
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (std::uint8_t b : w) h = (h ^ b) * 0x100000001b3ull;
        return static_cast<std::size_t>(h);
    }
};

using WindowIndex = std::unordered_map<Window, std::vector<std::uint32_t>, WindowHash>;

// The highest possible score: assign_run replaces lower scores only, so no run can displace a
// pinned word.
constexpr std::uint64_t kPinned = std::numeric_limits<std::uint64_t>::max();
constexpr int kSeedPasses = 8;
constexpr int kFunctionPasses = 3;
// At most 0x4000 bytes of a function are searched, which bounds the work where the next listed
// start is far away.
constexpr std::uint32_t kFunctionWindow = 0x4000;

// A table whose rows differ in size between the two images. Row r starts at pc_start + r *
// pc_stride and at dc_start + r * dc_stride, and its first dc_stride bytes are paired.
// sprite_fields are byte offsets within a PC row.
struct PinDescriptor {
    std::uint32_t pc_start, pc_stride, dc_start, dc_stride, rows;
    std::vector<std::uint32_t> sprite_fields;
};

// In the first table row 1 pairs PC 0x457a98 with Dreamcast 0xa2c28, and the words at offsets 0, 4
// and 8 are pinned. A dc_stride of 0, as in the last table, pins no words; that table adds its
// sprite fields alone.
const std::vector<PinDescriptor>& pin_table() {
    static const std::vector<PinDescriptor> table = {
        {0x457a68, 0x30, 0xa2c1c, 0xc, 36, {0}},
        {0x458128, 0x30, 0xa2dcc, 0xc, 36, {0}},
        {0x47c778, 0x20, 0x982a8, 0, 4, {0, 6, 12, 18, 24}},
    };
    return table;
}

// The builder writes these words as constants of its own.
bool excluded_word(std::uint32_t a) {
    // Both bounds belong to the range. run() clears the pairing of these words at the end, so
    // result() lists them as unmapped.
    return (a >= 0x47c33c && a <= 0x47c3dc) || a == 0x4697b0 || a == 0x4697b4;
}

// Covers code sections as well as data, so pointers to functions pass pointer_pair too. The ends
// are exclusive and 64 bits wide because va + raw_size can exceed 32 bits.
std::vector<std::pair<std::uint32_t, std::uint64_t>> section_ranges(const PeImage& image) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    for (const PeSection& s : image.sections) out.emplace_back(s.va, std::uint64_t{s.va} + s.raw_size);
    return out;
}

std::vector<DataSection> data_sections(const PeImage& image) {
    std::vector<DataSection> out;
    for (const PeSection& s : image.sections) {
        // Seeds, runs and function references look at these two sections alone; one whose bytes
        // cannot be read is left out.
        if (s.name != ".data" && s.name != ".rdata") continue;
        auto bytes = image.bytes_at_va(s.va, s.raw_size);
        if (bytes) out.push_back({s.va, *bytes});
    }
    return out;
}

bool in_ranges(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& ranges, std::uint32_t v) {
    for (const auto& [start, end] : ranges)
        if (v >= start && v < end) return true;
    return false;
}

// Maps a 12-byte window to the addresses where it occurs. The caller uses windows with exactly one
// address and sorts what it gets, so neither the reserve nor the reversed insertion of the tuning
// changes the pairing.
WindowIndex window_index(const std::vector<DataSection>& sections, const PairingTuning& tuning) {
    WindowIndex index;
    if (tuning.reserve) index.reserve(tuning.reserve);
    std::vector<std::pair<Window, std::uint32_t>> windows;
    for (const DataSection& s : sections) {
        // Windows start at word steps within a section and overlap by 8 bytes; a section shorter
        // than 12 bytes has none.
        for (std::size_t o = 0; o + 12 <= s.bytes.size(); o += 4) {
            Window w;
            std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(o), 12, w.begin());
            // The copy is sorted to count distinct values, while w keeps the real byte order as
            // key. The little-endian words 1, 2, 3 hold just the byte values 0 to 3, four of them,
            // and are skipped.
            std::array<std::uint8_t, 12> sorted = w;
            std::sort(sorted.begin(), sorted.end());
            // Windows of few byte values (runs of zeros, repeated small records) say nothing
            // about where they are.
            if (std::unique(sorted.begin(), sorted.end()) - sorted.begin() < 5) continue;
            windows.emplace_back(w, s.va + static_cast<std::uint32_t>(o));
        }
    }
    if (tuning.reverse_insertion) std::reverse(windows.begin(), windows.end());
    for (const auto& [w, a] : windows) index[w].push_back(a);
    return index;
}

// The pairing of one PC word. delta is the Dreamcast address minus the PC address. A score of 0
// means unpaired; otherwise it is the count of the run that set the pairing, 1 for a filled gap,
// or kPinned.
struct Entry {
    std::uint64_t score = 0;
    std::int64_t delta = 0;
};

// Computed in signed 64 bits, as deltas can be negative: 0x457a6c with delta -0x3b4e4c gives
// 0xa2c20. A result outside 32 bits gives none instead of wrapping.
std::optional<std::uint32_t> shifted(std::uint64_t addr, std::int64_t delta) {
    const std::int64_t v = static_cast<std::int64_t>(addr) + delta;
    if (v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// The data addresses each function's code holds (all but the last function), sorted, each once;
// a function whose bytes cannot be read keeps an empty list so that indices stay aligned.
void function_references(const PeImage& image, std::span<const std::uint32_t> starts, std::size_t step,
                         const std::vector<DataSection>& data, std::vector<std::vector<std::uint32_t>>& out) {
    out.assign(starts.empty() ? 0 : starts.size() - 1, {});
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        const std::uint64_t f = starts[k];
        // A function ends where the next one starts, so `starts` must be ascending; a start that
        // is not below the next one is passed over by the test that follows.
        const std::uint64_t end = std::min<std::uint64_t>(starts[k + 1], f + kFunctionWindow);
        if (end <= f) continue;
        const auto bytes = image.bytes_at_va(static_cast<std::uint32_t>(f), static_cast<std::size_t>(end - f));
        if (!bytes) continue;
        std::vector<std::uint32_t>& refs = out[k];
        for (std::size_t o = 0; o + 4 <= bytes->size(); o += step) {
            // The code is not decoded: a number that lies in a data section by chance counts as a
            // reference as well. The later vote therefore asks for more than one shared address.
            const std::uint32_t v = load_le32(bytes->data() + o);
            for (const DataSection& s : data)
                if (v >= s.va && std::uint64_t{v} < std::uint64_t{s.va} + s.bytes.size()) {
                    refs.push_back(v);
                    break;
                }
        }
        std::sort(refs.begin(), refs.end());
        refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    }
}

// Holds the state of one pairing run. entries_ runs parallel to view_.pc_words, and claimed_
// counts the Dreamcast addresses in use; changes go through set(), which keeps the two in step.
// The images and the stream are held by reference and must outlive the object.
class Pairing {
public:
    Pairing(const PeImage& pc, const PeImage& dc, const DreamcastMap& map, const PairingTuning& tuning,
            std::ostream& out)
        : view_(pc, dc, map), pc_(pc), dc_(dc), tuning_(tuning), out_(out), entries_(view_.pc_words.size()) {}

    // The order matters. The function vote needs words already paired by the seeds, pinning comes
    // later so that it overrides both, and gap filling last so that it can lean on what the others
    // found.
    ExePairing run(const std::optional<FunctionLists>& functions) {
        seed_passes();
        if (functions) function_passes(*functions);
        pin();
        fill_gaps();
        // Must follow fill_gaps, which could otherwise pair the cleared words again from equal
        // neighbours. Writing entries_ directly leaves claimed_ stale, which does no harm as
        // function_passes, its reader, has finished.
        for (std::size_t k = 0; k < entries_.size(); ++k)
            if (excluded_word(view_.pc_words[k].addr)) entries_[k] = {};
        return result();
    }

private:
    bool assigned(std::size_t k) const { return entries_[k].score != 0; }

    void set(std::size_t k, std::uint64_t score, std::int64_t delta) {
        // The old claim has to go before the entry is overwritten, because unclaim works out the
        // address from the old delta.
        if (assigned(k)) unclaim(k);
        entries_[k] = {score, delta};
        if (assigned(k)) claim(k);
    }
    // The Dreamcast addresses that assigned PC words stand at, counted, for the function pass.
    void claim(std::size_t k) {
        // Counted rather than merely marked, since several PC words can stand at one Dreamcast
        // address.
        if (auto d = shifted(view_.pc_words[k].addr, entries_[k].delta)) ++claimed_[*d];
    }
    void unclaim(std::size_t k) {
        if (auto d = shifted(view_.pc_words[k].addr, entries_[k].delta)) {
            auto it = claimed_.find(*d);
            // Erased at zero because function_passes asks with contains(), for which a count of 0
            // would still be a claim.
            if (it != claimed_.end() && --it->second == 0) claimed_.erase(it);
        }
    }

    // Covers the whole span of the run, including disagreeing words inside it. A run of count 40
    // replaces an entry scored 12 but not one scored 40: on a tie the earlier pairing stays.
    void assign_run(const GrownRun& run, std::int64_t delta) {
        for (std::size_t k = run.first; k <= run.last; ++k)
            if (entries_[k].score < run.count) set(k, run.count, delta);
    }

    void seed_passes() {
        const auto pc_windows = window_index(view_.pc_data, tuning_);
        const auto dc_windows = window_index(view_.dc_data, tuning_);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seeds;
        for (const auto& [w, pcs] : pc_windows) {
            // A window counts as an anchor when it occurs once in each image; a repeated one could
            // not tell which copy belongs to which.
            if (pcs.size() != 1) continue;
            const auto it = dc_windows.find(w);
            if (it != dc_windows.end() && it->second.size() == 1) seeds.emplace_back(pcs[0], it->second[0]);
        }
        // The hash map yields its windows in no fixed order, and on equal counts the first run
        // wins in assign_run, so sorting keeps the outcome repeatable.
        std::sort(seeds.begin(), seeds.end());
        out_ << fmt::format("exe: {} anchors\n", seeds.size());

        // The Dreamcast value index: value → how many Dreamcast data words hold it, and the
        // first of them in address order.
        std::unordered_map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> dc_values;
        if (tuning_.reserve) dc_values.reserve(tuning_.reserve);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> dc_words;
        for (const DataSection& s : view_.dc_data)
            for (std::size_t o = 0; o + 4 <= s.bytes.size(); o += 4)
                dc_words.emplace_back(load_le32(s.bytes.data() + o), s.va + static_cast<std::uint32_t>(o));
        if (tuning_.reverse_insertion) std::reverse(dc_words.begin(), dc_words.end());
        for (const auto& [v, a] : dc_words) {
            auto [it, fresh] = dc_values.try_emplace(v, 1, a);
            if (!fresh) {
                ++it->second.first;
                it->second.second = std::min(it->second.second, a);
            }
        }

        // Ends early once no new seeds turn up. A seed whose run loses against a better score
        // still disagrees with the stored delta and returns in the next round, so the fixed limit
        // is what guarantees an end.
        for (int pass = 0; pass < kSeedPasses; ++pass) {
            std::size_t grown = 0;
            for (const auto& [pa, da] : seeds) {
                const auto k = view_.pc_word_index(pa);
                if (!k) continue;
                const std::int64_t delta = std::int64_t{da} - std::int64_t{pa};
                // A word already paired at this delta was reached by an earlier run, and growing
                // from it again is skipped.
                if (assigned(*k) && entries_[*k].delta == delta) continue;
                assign_run(grow_run(view_, *k, da), delta);
                ++grown;
            }
            std::vector<std::pair<std::uint32_t, std::uint32_t>> next;
            std::size_t by_target = 0;
            // First source of new seeds: where a paired word is a pointer in both images, the two
            // targets should correspond. If the PC word holds 0x458000 and its partner 0xa3000,
            // the next seed is (0x458000, 0xa3000), unless that target is already paired so.
            for (std::size_t k = 0; k < entries_.size(); ++k) {
                if (!assigned(k)) continue;
                const auto d = shifted(view_.pc_words[k].addr, entries_[k].delta);
                const auto q = d ? view_.dc_word(*d) : std::nullopt;
                if (!q) continue;
                const std::uint32_t p = view_.pc_words[k].value;
                if (!view_.pointer_pair(p, *q)) continue;
                const auto t = view_.pc_word_index(p);
                if (!t) continue;
                if (!assigned(*t) || shifted(p, entries_[*t].delta) != std::optional<std::uint32_t>(*q))
                    next.emplace_back(p, *q);
            }
            // Second source, the other way round: an unpaired word points to a paired target, so
            // its partner must hold the target's Dreamcast address. Where exactly one Dreamcast
            // word holds that value, that word is the partner; with several the choice would be a
            // guess.
            for (std::size_t k = 0; k < entries_.size(); ++k) {
                if (assigned(k)) continue;
                const std::uint32_t p = view_.pc_words[k].value;
                const auto t = view_.pc_word_index(p);
                if (!t || !assigned(*t)) continue;
                const auto target = shifted(p, entries_[*t].delta);
                if (!target) continue;
                const auto it = dc_values.find(*target);
                if (it == dc_values.end() || it->second.first != 1) continue;
                next.emplace_back(view_.pc_words[k].addr, it->second.second);
                ++by_target;
            }
            // Many pointers can share a target, so equal seeds are reduced to one; sorting also
            // fixes the order of growth for the next round.
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
            out_ << fmt::format("exe: round {}: grew {} seeds, {} new pointer seeds ({} by target)\n", pass, grown,
                                next.size(), by_target);
            if (next.empty()) break;
            seeds = std::move(next);
        }
    }

    // Pairs functions by the data they refer to, then compares the still unpaired addresses of
    // such a pair to find tables that neither unique windows nor pointers reached.
    void function_passes(const FunctionLists& functions) {
        std::vector<std::vector<std::uint32_t>> pc_refs, dc_refs;
        // The step is 1 for the PC, since x86 instructions can hold an address at any byte offset,
        // and 4 for the Dreamcast, whose SH-4 code loads 32-bit literals from aligned words.
        function_references(pc_, functions.pc, 1, view_.pc_data, pc_refs);
        function_references(dc_, functions.dc, 4, view_.dc_data, dc_refs);
        // The inverse of dc_refs: from a data address to the functions that refer to it.
        std::unordered_map<std::uint32_t, std::vector<std::size_t>> holders;
        if (tuning_.reserve) holders.reserve(tuning_.reserve);
        for (std::size_t f = 0; f < dc_refs.size(); ++f)
            for (std::uint32_t r : dc_refs[f]) holders[r].push_back(f);

        for (int pass = 0; pass < kFunctionPasses; ++pass) {
            std::size_t tables = 0;
            for (const auto& refs : pc_refs) {
                // Votes by Dreamcast function index; the ordered map settles ties low first.
                std::map<std::size_t, std::size_t> votes;
                for (std::uint32_t r : refs) {
                    // A reference may point into the middle of a word. The pairing is looked up
                    // for the word around it, and the delta is then applied to the reference
                    // itself, which keeps the byte offset.
                    const auto k = view_.pc_word_index(r & ~3u);
                    if (!k || !assigned(*k)) continue;
                    const auto d = shifted(r, entries_[*k].delta);
                    if (!d) continue;
                    const auto it = holders.find(*d);
                    if (it == holders.end()) continue;
                    for (std::size_t f : it->second) ++votes[f];
                }
                std::size_t chosen = 0, best = 0;
                for (const auto& [f, n] : votes)
                    if (n > best) {
                        best = n;
                        chosen = f;
                    }
                // One shared address is too weak a sign, so a function pair needs at least two.
                if (best < 2) continue;

                std::vector<std::uint32_t> pc_free;
                for (std::uint32_t r : refs) {
                    if (r % 4 != 0) continue;
                    const auto k = view_.pc_word_index(r);
                    if (k && assigned(*k) && shifted(r, entries_[*k].delta)) continue;
                    pc_free.push_back(r);
                }
                std::vector<std::uint32_t> dc_free;
                // Addresses at which some PC word already stands are no candidates for a new
                // table.
                for (std::uint32_t d : dc_refs[chosen])
                    if (!claimed_.contains(d & ~3u)) dc_free.push_back(d);

                for (std::uint32_t p : pc_free) {
                    const auto k = view_.pc_word_index(p);
                    if (!k) continue;
                    std::optional<std::pair<GrownRun, std::uint32_t>> winner;
                    for (std::uint32_t d : dc_free) {
                        if (d % 4 != 0) continue;
                        const GrownRun run = grow_run(view_, *k, d);
                        if (run.count < 3) continue;
                        // Runs under 3 agreeing words are dropped as chance. dc_free is ascending,
                        // so with `>=` the highest Dreamcast address wins among equal counts.
                        if (!winner || run.count >= winner->first.count) winner = std::pair{run, d};
                    }
                    if (!winner) continue;
                    assign_run(winner->first, std::int64_t{winner->second} - std::int64_t{p});
                    ++tables;
                }
            }
            out_ << fmt::format("exe: function pairs round {}: {} tables found\n", pass, tables);
            // A round that found nothing changed no pairing, so another would vote the same way;
            // after a successful one the new pairings can sway the votes.
            if (tables == 0) break;
        }
    }

    // Uses set() and not assign_run, so a pin replaces whatever the earlier passes found, whatever
    // its score. The delta belongs to a row: with strides 0x30 and 0xc it falls by 0x24 from one
    // row to the next.
    void pin() {
        for (const PinDescriptor& d : pin_table())
            for (std::uint32_t row = 0; row < d.rows; ++row) {
                const std::uint32_t pc = d.pc_start + row * d.pc_stride, dc = d.dc_start + row * d.dc_stride;
                for (std::uint32_t o = 0; o < d.dc_stride; o += 4)
                    if (auto k = view_.pc_word_index(pc + o)) set(*k, kPinned, std::int64_t{dc} - std::int64_t{pc});
            }
    }

    void fill_gaps() {
        const auto& words = view_.pc_words;
        std::size_t k = 0;
        while (k < entries_.size()) {
            if (assigned(k)) {
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < entries_.size() && !assigned(end)) ++end;
            // A gap at the very start or end of the list has a neighbour on one side only and
            // stays open.
            if (k > 0 && end < entries_.size()) {
                const Entry& before = entries_[k - 1];
                const Entry& after = entries_[end];
                const std::uint64_t span = std::uint64_t{words[end].addr} - words[k - 1].addr;
                // Both neighbours must have the same delta, and the addresses must run on without
                // a hole. For a gap of words 10 and 11, k is 10 and end is 12, so words 9 and 12
                // must lie 4 * 3 = 12 bytes apart.
                if (before.delta == after.delta && span == 4 * std::uint64_t(end - k + 1)) {
                    const std::int64_t delta = before.delta;
                    // These words were not found to agree, hence the lowest score; result() still
                    // compares them and lists those that differ.
                    for (std::size_t g = k; g < end; ++g) set(g, 1, delta);
                }
            }
            k = end;
        }
    }

    // Sorts the words into the output lists by comparing both images again. The words are visited
    // in ascending order, which leaves the segments and address lists ascending too.
    ExePairing result() const {
        ExePairing r;
        for (const PinDescriptor& d : pin_table())
            for (std::uint32_t row = 0; row < d.rows; ++row)
                for (std::uint32_t o : d.sprite_fields) r.sprs.push_back(d.pc_start + row * d.pc_stride + o);
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            const PcWord& w = view_.pc_words[k];
            const auto d = assigned(k) ? shifted(w.addr, entries_[k].delta) : std::nullopt;
            const auto q = d ? view_.dc_word(*d) : std::nullopt;
            if (!q) {
                r.unmapped.push_back(w.addr);
                continue;
            }
            // A segment grows only if the word follows on directly in both images; a jump on
            // either side starts a new one.
            if (!r.segs.empty() && std::uint64_t{r.segs.back().pc_addr} + r.segs.back().len == w.addr &&
                std::uint64_t{r.segs.back().dc_offset} + r.segs.back().len == *d)
                r.segs.back().len += 4;
            else
                r.segs.push_back({w.addr, 4, *d});
            const std::uint32_t p = w.value;
            if (view_.pointer_pair(p, *q)) {
                r.ptrs.push_back(w.addr);
                continue;
            }
            bool differs = false;
            // Sprite ids are 16 bits wide, so the halves are judged apart. In 0x00120034 the half
            // 0x0034 lies at the word's address and 0x0012 two bytes after it. A single word can
            // thus be listed for a sprite id and for a difference at once.
            for (int half = 0; half < 2; ++half) {
                const auto ph = static_cast<std::uint16_t>(p >> (16 * half));
                const auto qh = static_cast<std::uint16_t>(*q >> (16 * half));
                if (ph == qh) continue;
                if (view_.sprites->dc_sprite_id(ph) == std::optional<std::uint16_t>(qh))
                    r.sprs.push_back(w.addr + 2 * static_cast<std::uint32_t>(half));
                else
                    differs = true;
            }
            if (differs) r.diffs.push_back(w.addr);
        }
        std::sort(r.sprs.begin(), r.sprs.end());
        // A pinned field may also have been recognised by its value above, so duplicates are
        // removed.
        r.sprs.erase(std::unique(r.sprs.begin(), r.sprs.end()), r.sprs.end());
        return r;
    }

    // Must stay declared before entries_: members are initialised in declaration order, and
    // entries_ takes its size from view_.pc_words.
    PairingView view_;
    const PeImage& pc_;
    const PeImage& dc_;
    PairingTuning tuning_;
    std::ostream& out_;
    std::vector<Entry> entries_;
    std::unordered_map<std::uint32_t, std::size_t> claimed_;
};

}  // namespace

// Keeps a pointer to `map` for translating sprite ids, so the map must outlive the view.
PairingView::PairingView(const PeImage& pc, const PeImage& dc, const DreamcastMap& map)
    : pc_ranges(section_ranges(pc)),
      dc_ranges(section_ranges(dc)),
      pc_data(data_sections(pc)),
      dc_data(data_sections(dc)),
      sprites(&map) {
    for (const DataSection& s : pc_data)
        for (std::size_t o = 0; o + 4 <= s.bytes.size(); o += 4) {
            // 64-bit arithmetic lets the next test see a word that would reach past the 32-bit
            // address space, where the section's words end.
            const std::uint64_t a = std::uint64_t{s.va} + o;
            if (a + 4 > 0x100000000ull) break;
            pc_words.push_back({static_cast<std::uint32_t>(a), load_le32(s.bytes.data() + o)});
        }
    // The PC executable lists its data sections in address order, without overlap. Any other
    // image is brought to that form (words in address order, section-table order among equal
    // addresses, a word overlapping the one kept before it dropped), so that words can be
    // searched by address and the segments and lists come out ascending and apart.
    std::stable_sort(pc_words.begin(), pc_words.end(), [](const PcWord& x, const PcWord& y) { return x.addr < y.addr; });
    // Compacts in place, with kept never ahead of k. Of words at 0x1000, 0x1002 and 0x1004 the
    // second is dropped, and the third stays because it is compared with 0x1000, the last one
    // kept.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < pc_words.size(); ++k)
        if (kept == 0 || std::uint64_t{pc_words[kept - 1].addr} + 4 <= pc_words[k].addr) pc_words[kept++] = pc_words[k];
    pc_words.resize(kept);
}

// The address need not be aligned, but the four bytes must lie within one section; none is
// returned when they do not.
std::optional<std::uint32_t> PairingView::dc_word(std::uint64_t addr) const {
    for (const DataSection& s : dc_data)
        if (addr >= s.va && addr + 4 <= std::uint64_t{s.va} + s.bytes.size())
            return load_le32(s.bytes.data() + (addr - s.va));
    return std::nullopt;
}

// Relies on the ascending order the constructor sets up. An address inside a word, not at its
// start, is not found.
std::optional<std::size_t> PairingView::pc_word_index(std::uint64_t addr) const {
    const auto it = std::lower_bound(pc_words.begin(), pc_words.end(), addr,
                                     [](const PcWord& w, std::uint64_t a) { return w.addr < a; });
    if (it == pc_words.end() || it->addr != addr) return std::nullopt;
    return static_cast<std::size_t>(it - pc_words.begin());
}

// Equal values are left to the plain comparison, which treats them as agreeing data. The test is
// by range alone, so a value need not be a real pointer.
bool PairingView::pointer_pair(std::uint32_t p, std::uint32_t q) const {
    return p != q && in_ranges(pc_ranges, p) && in_ranges(dc_ranges, q);
}

// Grades one PC word against the Dreamcast word at its address plus delta. The pointer test comes
// first, because matching pointers normally differ in their halves and would otherwise look like a
// mismatch.
WordMatch word_match(const PairingView& view, const PcWord& word, std::int64_t delta) {
    const auto a = shifted(word.addr, delta);
    const auto q = a ? view.dc_word(*a) : std::nullopt;
    if (!q) return WordMatch::NoCounterpart;
    const std::uint32_t p = word.value;
    if (view.pointer_pair(p, *q)) return WordMatch::Pointer;
    const auto agrees = [&](int half) {
        const auto ph = static_cast<std::uint16_t>(p >> (16 * half));
        const auto qh = static_cast<std::uint16_t>(*q >> (16 * half));
        return ph == qh || view.sprites->dc_sprite_id(ph) == std::optional<std::uint16_t>(qh);
    };
    const bool low = agrees(0), high = agrees(1);
    // Zeros are too common to count as evidence, so one agreeing half is enough only if it is not
    // zero. PC 0x00050001 against 0x00070001 matches by its low half. 0x00050000 against
    // 0x00070000 is a mismatch unless 5 translates to sprite id 7. A PC word of zero needs both
    // halves to agree.
    if (((p & 0xFFFF) != 0 && low) || ((p >> 16) != 0 && high) || (p == 0 && low && high)) return WordMatch::Match;
    return WordMatch::Mismatch;
}

// Walks from word i in both directions at a fixed delta. count is the number of agreeing words,
// while first and last enclose the outermost of them, with word i included even if it disagrees
// itself.
GrownRun grow_run(const PairingView& view, std::size_t i, std::uint32_t dc_addr) {
    const auto& words = view.pc_words;
    const std::int64_t delta = std::int64_t{dc_addr} - std::int64_t{words[i].addr};
    GrownRun run{i, i, 0};
    const auto walk = [&](std::ptrdiff_t step) {
        int misses = 0;
        // The index is signed so that the downward walk can step to -1 and end there.
        for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) + step;
             k >= 0 && k < static_cast<std::ptrdiff_t>(words.size()); k += step) {
            const std::size_t u = static_cast<std::size_t>(k);
            const std::size_t inner = static_cast<std::size_t>(k - step);
            const std::uint32_t lo = step < 0 ? words[u].addr : words[inner].addr;
            const std::uint32_t hi = step < 0 ? words[inner].addr : words[u].addr;
            // Words on either side of a hole in the PC addresses are not one block of data, so the
            // run stops there.
            if (std::uint64_t{lo} + 4 != hi) return;
            const WordMatch m = word_match(view, words[u], delta);
            if (m == WordMatch::NoCounterpart) return;
            if (m == WordMatch::Mismatch) {
                // Two misses in a row are tolerated and the third ends the walk. After agree,
                // miss, miss, agree, miss, miss, miss the run ends at the fourth word: first and
                // last move only on agreement, so trailing misses stay outside.
                if (misses == 2) return;
                ++misses;
                continue;
            }
            ++run.count;
            misses = 0;
            (step < 0 ? run.first : run.last) = u;
        }
    };
    walk(-1);
    walk(+1);
    // Word i is counted here because both walks start beside it.
    const WordMatch self = word_match(view, words[i], delta);
    if (self == WordMatch::Pointer || self == WordMatch::Match) ++run.count;
    return run;
}

// Without function lists the function passes are skipped; the other steps run as usual. Progress
// is written to `out`.
ExePairing pair_executables(const PeImage& pc, const PeImage& dc, const DreamcastMap& map,
                            const std::optional<FunctionLists>& functions, std::ostream& out,
                            const PairingTuning& tuning) {
    Pairing pairing(pc, dc, map, tuning, out);
    return pairing.run(functions);
}

// Must select the same section names as data_sections, so that the sections listed are those whose
// words were paired.
std::vector<dreamcast::MapSection> map_sections(const PeImage& pc) {
    std::vector<dreamcast::MapSection> out;
    for (const PeSection& s : pc.sections)
        if (s.name == ".data" || s.name == ".rdata") out.push_back({s.name, s.va, s.raw_size});
    return out;
}

// Follows the map to the Dreamcast word, translates the pointer found there back and compares it
// with the PC's. None means agreement, but also that a step before the translation had no result,
// so it does not prove the pointer right. In the text the translated value is decimal, the other
// numbers hexadecimal.
std::optional<std::string> check_pointer(const PeImage& pc, const PeImage& dc, const DreamcastMap& map,
                                         std::uint32_t addr) {
    const auto c = pc.u32_at_va(addr);
    if (!c) return std::nullopt;
    const auto d = map.pc_to_dc(addr);
    if (!d) return std::nullopt;
    const auto e = dc.u32_at_va(*d);
    if (!e) return std::nullopt;
    const auto t = map.translate_ptr(*e);
    if (t == std::optional<std::uint32_t>(*c)) return std::nullopt;
    return fmt::format("{:#x}: pc {:#x}, dc {:#x} → {}", addr, *c, *e, t ? fmt::format("Some({})", *t) : "None");
}

std::size_t count_unmapped_words(const DreamcastMap& map, std::uint32_t start, std::uint64_t n) {
    std::size_t count = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t a = std::uint64_t{start} + 4 * k;
        // Words beyond the 32-bit address space count as unmapped; the 64-bit sum keeps them from
        // wrapping round to low addresses.
        if (a > 0xFFFFFFFFu || !map.pc_to_dc(static_cast<std::uint32_t>(a))) ++count;
    }
    return count;
}

// `list` must be ascending for the binary search, as the lists from pair_executables are. Words
// past 32 bits are not counted.
std::size_t count_listed_words(std::span<const std::uint32_t> list, std::uint32_t start, std::uint64_t n) {
    std::size_t count = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t a = std::uint64_t{start} + 4 * k;
        if (a <= 0xFFFFFFFFu && std::binary_search(list.begin(), list.end(), static_cast<std::uint32_t>(a))) ++count;
    }
    return count;
}

// Both bounds are included, and the upper one is the last byte, not the last word. The second and
// third ranges cover the words of excluded_word and must be changed together with it. The
// remaining constants keep their order.
void drop_fixed_const_ranges(std::vector<dreamcast::MapConst>& consts) {
    constexpr std::pair<std::uint32_t, std::uint32_t> kRanges[] = {
        {0x458fd0, 0x4591cf}, {0x4697b0, 0x4697b7}, {0x47c33c, 0x47c3df}};
    std::erase_if(consts, [&](const dreamcast::MapConst& c) {
        for (const auto& [lo, hi] : kRanges)
            if (c.pc_addr >= lo && c.pc_addr <= hi) return true;
        return false;
    });
}

}  // namespace vantrel::tools
