// GPU frame records: blobs by identity, appending records, the bins, the frame comparison and
// the blob buffer layout of a fresh upload.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vantrel/sprites/gpu_frame.hpp"

namespace vantrel::sprites {

// Null for an empty pointer. A Hires buffer sits inside a larger object, so its pixel data is
// taken and not the object itself.
const void* Blob::address() const {
    return std::visit(
        [](const auto& p) -> const void* {
            using P = std::decay_t<decltype(p)>;
            if (!p) return nullptr;
            if constexpr (std::is_same_v<P, Hires>)
                return p->pixels.data();
            else
                return p->data();
        },
        data);
}

// In bytes for each kind of buffer, so a Words buffer counts four per element; an empty pointer
// counts 0.
std::size_t Blob::byte_length() const {
    return std::visit(
        [](const auto& p) -> std::size_t {
            using P = std::decay_t<decltype(p)>;
            if (!p) return 0;
            if constexpr (std::is_same_v<P, Hires>)
                return p->pixels.size();
            else if constexpr (std::is_same_v<P, Words>)
                return p->size() * 4;
            else
                return p->size();
        },
        data);
}

// Bytes are put together lowest first whatever the host's byte order, and those past the end read
// as 0: word 1 of a 5-byte blob holds just the fifth byte. An empty pointer has length 0, so the
// null address is not read.
std::uint32_t Blob::word(std::size_t k) const {
    if (const auto* w = std::get_if<Words>(&data)) return *w && k < (*w)->size() ? (**w)[k] : 0;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(address());
    const std::size_t n = byte_length();
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        if (4 * k + i < n) v |= std::uint32_t{bytes[4 * k + i]} << (8 * i);
    return v;
}

// The vector moves into a shared constant buffer, so copies of the Blob share it and nobody can
// change it under them.
Blob bytes_blob(std::vector<std::uint8_t> bytes) {
    return {std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))};
}
Blob words_blob(std::vector<std::uint32_t> words) {
    return {std::make_shared<const std::vector<std::uint32_t>>(std::move(words))};
}

// The box must already be clamped to the canvas: its 64-bit coordinates are narrowed to 32 bits,
// and a negative one would become huge.
void push_record(GpuFrame& frame, DrawKind kind, std::array<std::int64_t, 4> box, std::array<std::uint32_t, 4> framing,
                 std::span<const std::uint32_t> params, std::span<const BlobRef> refs) {
    // Comes before any blob is added, so a dropped record leaves neither a blob nor an entry
    // behind.
    if (box[0] >= box[2] || box[1] >= box[3]) return;
    if (params.size() > record_params) std::abort();
    // The position the record will take once it is pushed at the end; nothing may be pushed to
    // records in between.
    const auto index = static_cast<std::uint32_t>(frame.records.size());
    for (const BlobRef& ref : refs) {
        if (ref.param >= record_params) std::abort();
        // A blob the frame already holds is reused, so widgets sharing a raster cost one copy in
        // the upload.
        std::size_t b = 0;
        while (b < frame.blobs.size() && !frame.blobs[b].same(ref.blob)) ++b;
        if (b == frame.blobs.size()) frame.blobs.push_back(ref.blob);
        // Where the blob will lie is not known yet, so the entry names the word for place_frame to
        // fill in; what the caller passes in that parameter is overwritten.
        frame.blob_entries.push_back(
            {index, static_cast<std::uint8_t>(record_param + ref.param), static_cast<std::uint32_t>(b)});
    }
    DrawRecord r{};
    r[0] = static_cast<std::uint32_t>(kind);
    for (std::size_t i = 0; i < 4; ++i) r[1 + i] = static_cast<std::uint32_t>(box[i]);
    // Words 5 to 8, which the interpreter reads as column start, column end, row start and row
    // end.
    for (std::size_t i = 0; i < 4; ++i) r[5 + i] = framing[i];
    std::copy(params.begin(), params.end(), r.begin() + record_param);
    frame.records.push_back(r);
}

// The colours of a palette that is not set are ignored, so stale contents there do not make two
// frames differ.
bool palettes_equal(std::span<const GpuPalette> a, std::span<const GpuPalette> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool sa = a[i].set == 1, sb = b[i].set == 1;
        if (sa != sb) return false;
        if (sa && a[i].colours != b[i].colours) return false;
    }
    return true;
}

bool blob_entries_equal(std::span<const BlobEntry> a, std::span<const BlobEntry> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Backdrop values count only while the backdrop is on. Blobs are compared position by position
// with same, so the same blobs in another order make a different frame, as the entries refer to
// them by index.
bool gpu_frames_equal(const GpuFrame& a, const GpuFrame& b) {
    if (a.width != b.width || a.height != b.height || a.scale != b.scale) return false;
    if (a.bd_on != b.bd_on) return false;
    if (a.bd_on && (a.bd_rgb != b.bd_rgb || a.bd_x0 != b.bd_x0 || a.bd_x1 != b.bd_x1 || a.bd_y1 != b.bd_y1))
        return false;
    if (a.records != b.records) return false;
    if (!blob_entries_equal(a.blob_entries, b.blob_entries)) return false;
    if (a.blobs.size() != b.blobs.size()) return false;
    for (std::size_t i = 0; i < a.blobs.size(); ++i)
        if (!a.blobs[i].same(b.blobs[i])) return false;
    if (a.bank != b.bank) return false;
    return palettes_equal(a.palettes, b.palettes);
}

// A counting sort in two passes: count the records per bin, sum the counts into starts, then place
// the record numbers. Bin b owns entries starts[b] up to starts[b + 1].
BinTable bin_records(const GpuFrame& frame) {
    BinTable t;
    // Rounds up to whole bins of 64, so bin_shift has to be 6: a width of 130 gives 193 >> 6 = 3.
    t.bins_x = (frame.width + 63) >> bin_shift;
    t.bins_y = (frame.height + 63) >> bin_shift;
    const std::size_t bins = std::size_t{t.bins_x} * t.bins_y;
    t.starts.assign(bins + 1, 0);
    const auto span_of = [&](const DrawRecord& r, std::uint32_t& bx0, std::uint32_t& bx1, std::uint32_t& by0,
                             std::uint32_t& by1) {
        // An end of 0 counts as bin 0.
        bx0 = r[1] >> bin_shift;
        by0 = r[2] >> bin_shift;
        // The box end is exclusive, so a box ending at 64 stays in bin 0. Only the far ends are
        // clamped; a box starting past the canvas gets start above end and its loops do not run.
        bx1 = std::min<std::uint32_t>((r[3] == 0 ? 0 : r[3] - 1) >> bin_shift, t.bins_x - 1);
        by1 = std::min<std::uint32_t>((r[4] == 0 ? 0 : r[4] - 1) >> bin_shift, t.bins_y - 1);
    };
    // Must stand before span_of is used: with no bins, bins_x - 1 could wrap round.
    if (bins == 0) return t;
    for (const DrawRecord& r : frame.records) {
        std::uint32_t bx0, bx1, by0, by1;
        span_of(r, bx0, bx1, by0, by1);
        for (std::uint32_t by = by0; by <= by1; ++by)
            for (std::uint32_t bx = bx0; bx <= bx1; ++bx) {
                const std::size_t b = std::size_t{by} * t.bins_x + bx;
                if (b >= bins) std::abort();
                // Counted one place ahead so that the running sum below yields starts: counts 2,
                // 0, 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5.
                ++t.starts[b + 1];
            }
    }
    for (std::size_t b = 0; b < bins; ++b) t.starts[b + 1] += t.starts[b];
    t.entries.resize(t.starts[bins]);
    // Write positions, one per bin, kept apart because starts itself must survive.
    std::vector<std::uint32_t> fill(t.starts.begin(), t.starts.end() - 1);
    // Going up through the records keeps draw order inside a bin, on which the blending depends.
    for (std::size_t i = 0; i < frame.records.size(); ++i) {
        std::uint32_t bx0, bx1, by0, by1;
        span_of(frame.records[i], bx0, bx1, by0, by1);
        for (std::uint32_t by = by0; by <= by1; ++by)
            for (std::uint32_t bx = bx0; bx <= bx1; ++bx)
                t.entries[fill[std::size_t{by} * t.bins_x + bx]++] = static_cast<std::uint32_t>(i);
    }
    return t;
}

// None when no triangle reaches a pixel of the canvas. The table has one word per box row and
// triangle: with 3 triangles and a box from row 10, row 12 of triangle 1 is word 2 * 3 + 1 = 7. It
// starts as zeros, which are empty runs.
std::optional<TriangleRuns> triangles_runs(std::span<const std::array<Point, 3>> triangles, std::size_t width,
                                           std::size_t height) {
    const CanvasRect canvas{0, 0, width, height};
    std::optional<CanvasRect> box;
    for (const auto& t : triangles) triangle_pixel_bounds(t, canvas, box);
    if (!box || box->empty()) return std::nullopt;
    TriangleRuns out{*box, std::vector<std::uint32_t>((box->y1 - box->y0) * triangles.size(), 0)};
    for (std::size_t t = 0; t < triangles.size(); ++t)
        triangle_row_runs(triangles[t], *box, out.runs, box->y0, triangles.size(), t);
    return out;
}

// Five points give 0-1-2, 0-2-3 and 0-3-4. Fewer than three give none; writing the test as i + 1
// keeps an empty input from wrapping.
std::vector<std::array<Point, 3>> fan_triangles(std::span<const Point> points) {
    std::vector<std::array<Point, 3>> out;
    for (std::size_t i = 1; i + 1 < points.size(); ++i) out.push_back({points[0], points[i], points[i + 1]});
    return out;
}

// Joins the blobs into one word buffer and writes their offsets into copies of the records; the
// frame itself is untouched.
PlacedFrame place_frame(const GpuFrame& frame) {
    PlacedFrame p;
    std::size_t cursor = 0;  // bytes
    for (const Blob& b : frame.blobs) {
        const std::size_t len = b.byte_length();
        p.offsets.push_back(static_cast<std::uint32_t>(cursor / 4));
        // Rounds up to words, with at least one for an empty blob, so offsets stay distinct:
        // lengths 5, 0 and 8 land at words 0, 2 and 3.
        const std::size_t taken = std::max<std::size_t>((len + 3) / 4 * 4, 4);
        p.blobs.resize((cursor + taken) / 4, 0);
        for (std::size_t k = 0; k < (len + 3) / 4; ++k) p.blobs[cursor / 4 + k] = b.word(k);
        cursor += taken;
    }
    p.records.reserve(frame.records.size() * record_words);
    for (const DrawRecord& r : frame.records) p.records.insert(p.records.end(), r.begin(), r.end());
    // Has to follow the copy above, which would otherwise overwrite the offsets.
    for (const BlobEntry& e : frame.blob_entries) {
        if (e.record >= frame.records.size() || e.blob >= frame.blobs.size() || e.word >= record_words) std::abort();
        p.records[std::size_t{e.record} * record_words + e.word] = p.offsets[e.blob];
    }
    return p;
}

}  // namespace vantrel::sprites
