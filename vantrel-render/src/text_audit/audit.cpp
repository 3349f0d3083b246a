// The text audit: masks of pattern, foreground, backdrop, holes and exterior over the whole art,
// the panel and its frame, then the foreground sorted into lettering, leftover, intruding and
// nearby pixels.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "vantrel/text/layout.hpp"
#include "vantrel/text_audit/audit.hpp"

namespace vantrel::text_audit {
namespace {

using lettering::CellAnalysis;
using Mask = std::vector<std::uint8_t>;

// For broken preconditions, which end the process instead of returning a finding.
[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// The position in this table is the number a NeighbourOrder holds: 0 is up-left, 1 up, 3 left and
// 7 down-right.
constexpr std::array<std::array<int, 2>, 8> kNeighbours{{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// How far a lies beyond b, or 0 when it does not: (5, 3) gives 2 and (3, 5) gives 0.
std::size_t signed_gap(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

struct Bounds {
    std::size_t x0, x1, y0, y1;  // half-open
};

// Needs at least one pixel, so callers test for an empty list first. The single pixel (4, 7) gives
// x 4 to 5 and y 7 to 8.
Bounds bounds_of(const std::vector<Point>& pixels) {
    if (pixels.empty()) stop("a component has pixels");
    Bounds b{pixels[0].x, pixels[0].x + 1, pixels[0].y, pixels[0].y + 1};
    for (const Point& p : pixels) {
        b.x0 = std::min(b.x0, p.x);
        b.x1 = std::max(b.x1, p.x + 1);
        b.y0 = std::min(b.y0, p.y);
        b.y1 = std::max(b.y1, p.y + 1);
    }
    return b;
}

PixelSet pixel_set(std::vector<Point> points) {
    // Sorting by row and then column makes the result independent of the order in which the
    // components were walked.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    PixelSet out;
    const Bounds b = bounds_of(points);
    out.bounds = {b.x0, b.x1, b.y0, b.y1};
    out.pixels.reserve(points.size());
    // Coordinates are stored in 16 bits, so they must stay below 65536.
    for (const Point& p : points) out.pixels.push_back({static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y)});
    return out;
}

// Fills the PixelSet base of a finding type and leaves the type's own fields at their defaults,
// such as the sides that run() adds to a Border.
template <class T>
T as(PixelSet s) {
    T t;
    static_cast<PixelSet&>(t) = std::move(s);
    return t;
}

// Audits one part, once per object. The stages in run() depend on their order: the panel is found
// from the backdrop mask, the frame needs the panel and the exterior, and sorting needs the frame.
// It keeps references and spans, so the part, art, boxes, order and analysis must outlive it.
class Auditor {
public:
    Auditor(const lettering::EntryPart& part, std::span<const std::uint64_t> other_boxes, std::span<const std::uint8_t> art,
            std::size_t width, std::size_t height, const NeighbourOrder& order, const CellAnalysis& a)
        : part_(part), boxes_(other_boxes), art_(art), w_(width), h_(height), order_(order), a_(a),
          x0_(a.x), y0_(a.y), cw_(a.w), ch_(a.h) {}

    std::vector<Finding> run();

private:
    std::uint8_t at(std::size_t x, std::size_t y) const { return art_[y * w_ + x]; }
    // The region is the analysed cell in art coordinates, with its right and bottom ends excluded.
    bool in_r(std::size_t x, std::size_t y) const { return x >= x0_ && x < x0_ + cw_ && y >= y0_ && y < y0_ + ch_; }
    bool in_other_box(std::size_t x, std::size_t y) const {
        for (const std::uint64_t b : boxes_) {
            // Unpacks what pack_box packs. The shift binds tighter than the mask, so b >> 16 &
            // 0xFFFF takes the second 16 bits.
            const std::size_t bx = b & 0xFFFF, by = b >> 16 & 0xFFFF, bw = b >> 32 & 0xFFFF, bh = b >> 48 & 0xFFFF;
            if (x >= bx && x < bx + bw && y >= by && y < by + bh) return true;
        }
        return false;
    }
    // A grid pattern is a 4 × 4 tile fixed to the art's origin, while the plain background is a 2
    // × 2 tile fixed to the region's corner. Left of or above the region the subtraction wraps but
    // keeps its parity: x = 3 with x0_ = 5 still gives column 0.
    bool pattern_value(std::uint8_t v, std::size_t x, std::size_t y) const {
        if (a_.grid) return v == a_.grid_pattern[(y & 3) * 4 + (x & 3)] || v == a_.background[0];
        return v == a_.background[((y - y0_) & 1) * 2 + ((x - x0_) & 1)];
    }
    template <class F>
    void each_neighbour(std::size_t x, std::size_t y, F&& f) const {
        for (const auto& [dx, dy] : kNeighbours) {
            // Neighbours beyond the art are skipped before the addition, so f receives only valid
            // coordinates. Adding -1 to an unsigned x wraps to x - 1, which is right once x is
            // above 0.
            if ((dx < 0 && x == 0) || (dy < 0 && y == 0) || (dx > 0 && x + 1 >= w_) || (dy > 0 && y + 1 >= h_)) continue;
            f(x + dx, y + dy);
        }
    }
    bool touches_exterior(const std::vector<Point>& pixels) const;
    bool is_rule(const Bounds& b) const;
    void build_masks();
    void find_panel();
    void build_frame();
    void sort_foreground();
    bool is_nearby(const std::vector<Point>& out_px) const;

    const lettering::EntryPart& part_;
    std::span<const std::uint64_t> boxes_;
    std::span<const std::uint8_t> art_;
    std::size_t w_, h_;
    const NeighbourOrder& order_;
    const CellAnalysis& a_;
    std::size_t x0_, y0_, cw_, ch_;

    Mask pattern_, foreground_, backdrop_, hole_, exterior_, frame_;
    Mask touched_backdrop_;  // pixels of backdrop components touching the region
    // Stays empty when no backdrop component reaches the region; is_rule then answers false and
    // the long runs are not searched.
    std::optional<Bounds> panel_;
    std::vector<Point> frame_in_, lettering_, leftover_, intrudes_, nearby_;
};

// Looks only up, down, left and right, so a diagonal contact does not count, and neither does the
// edge of the art. Needs exterior_ from build_masks.
bool Auditor::touches_exterior(const std::vector<Point>& pixels) const {
    for (const Point& p : pixels) {
        if (p.x > 0 && exterior_[p.y * w_ + p.x - 1]) return true;
        if (p.y > 0 && exterior_[(p.y - 1) * w_ + p.x]) return true;
        if (p.x + 1 < w_ && exterior_[p.y * w_ + p.x + 1]) return true;
        if (p.y + 1 < h_ && exterior_[(p.y + 1) * w_ + p.x]) return true;
    }
    return false;
}

// A rule is at least eight times as long as it is thick and covers three quarters of the panel
// along its length. On a panel 80 wide, a 60 × 2 line just passes (240 >= 240) and one of 59 does
// not.
bool Auditor::is_rule(const Bounds& b) const {
    if (!panel_) return false;
    const std::size_t wc = b.x1 - b.x0, hc = b.y1 - b.y0;
    const std::size_t m = std::min(wc, hc), M = std::max(wc, hc);
    const std::size_t across = wc < hc ? panel_->y1 - panel_->y0 : panel_->x1 - panel_->x0;
    return M >= 8 * std::max<std::size_t>(m, 1) && 4 * M >= 3 * across;
}

void Auditor::build_masks() {
    const std::size_t n = w_ * h_;
    pattern_.assign(n, 0);
    foreground_.assign(n, 0);
    backdrop_.assign(n, 0);
    exterior_.assign(n, 0);
    for (std::size_t y = 0; y < h_; ++y)
        for (std::size_t x = 0; x < w_; ++x) {
            const std::size_t i = y * w_ + x;
            // Tested over the whole art, since the panel usually runs on past the region. Without
            // a box nothing is pattern, and every non-zero pixel is foreground.
            pattern_[i] = a_.boxed && pattern_value(art_[i], x, y);
            foreground_[i] = art_[i] != 0 && !pattern_[i];
        }
    for (std::size_t y = 0; y < h_; ++y)
        for (std::size_t x = 0; x < w_; ++x) {
            const std::size_t i = y * w_ + x;
            if (!pattern_[i]) continue;
            // The pattern may contain index 0, which also fills the empty art around the panel. A
            // zero pixel therefore counts as backdrop only beside a painted pattern pixel, and
            // this needs pattern_ finished for all neighbours, hence the second pass.
            bool painted = art_[i] != 0;
            if (!painted)
                each_neighbour(x, y, [&](std::size_t nx, std::size_t ny) {
                    const std::size_t k = ny * w_ + nx;
                    if (pattern_[k] && art_[k] != 0) painted = true;
                });
            backdrop_[i] = painted;
        }
    hole_ = text::enclosed_holes(art_.first(n), w_, h_);
    // What remains of the zero pixels once backdrop and holes are taken out is the exterior.
    for (std::size_t i = 0; i < n; ++i) exterior_[i] = art_[i] == 0 && !backdrop_[i] && !hole_[i];
}

// Joins the bounds of the backdrop components with a pixel in the region, so lettering that cuts
// the backdrop apart does not shrink the panel. Components at x 10 to 20 and 30 to 50 give a panel
// from 10 to 50.
void Auditor::find_panel() {
    const Components c = label_components(backdrop_, w_, h_, order_);
    touched_backdrop_.assign(w_ * h_, 0);
    for (const auto& pixels : c.pixels) {
        if (!std::any_of(pixels.begin(), pixels.end(), [&](const Point& p) { return in_r(p.x, p.y); })) continue;
        const Bounds b = bounds_of(pixels);
        for (const Point& p : pixels) touched_backdrop_[p.y * w_ + p.x] = 1;
        if (!panel_) panel_ = b;
        else panel_ = Bounds{std::min(panel_->x0, b.x0), std::max(panel_->x1, b.x1), std::min(panel_->y0, b.y0),
                             std::max(panel_->y1, b.y1)};
    }
}

void Auditor::build_frame() {
    frame_.assign(w_ * h_, 0);
    // Without a box there is no frame, but the mask keeps its full size because sort_foreground
    // reads it anyway.
    if (!a_.boxed) return;
    const std::size_t n = w_ * h_;

    // Foreground outside the region: what surrounds it, thin rules, and shapes on the exterior.
    Mask outside(n, 0), inside(n, 0);
    // The two sides are labelled apart, so that a letter touching the frame across the region's
    // edge is not taken into the frame with it.
    for (std::size_t y = 0; y < h_; ++y)
        for (std::size_t x = 0; x < w_; ++x) {
            const std::size_t i = y * w_ + x;
            (in_r(x, y) ? inside : outside)[i] = foreground_[i];
        }
    const Components out_c = label_components(outside, w_, h_, order_);
    for (const auto& pixels : out_c.pixels) {
        const Bounds b = bounds_of(pixels);
        const std::size_t m = std::min(b.x1 - b.x0, b.y1 - b.y0);
        // The shape's bounds must pass the region on all four sides: for a region at x 10 to 20
        // they start at 9 or less and end at 21 or more.
        const bool surrounds = b.x0 < x0_ && b.y0 < y0_ && b.x1 > x0_ + cw_ && b.y1 > y0_ + ch_;
        if (surrounds || (m <= 2 && is_rule(b)) || touches_exterior(pixels))
            for (const Point& p : pixels) frame_[p.y * w_ + p.x] = 1;
    }

    // Inside it: shapes on the exterior, and thin rules or lines continuing the outer frame.
    const Components in_c = label_components(inside, w_, h_, order_);
    // Points into in_c.pixels, which must not change until these shapes are marked below.
    std::vector<const std::vector<Point>*> joining;
    for (const auto& pixels : in_c.pixels) {
        const Bounds b = bounds_of(pixels);
        const std::size_t m = std::min(b.x1 - b.x0, b.y1 - b.y0);
        bool joins = touches_exterior(pixels);
        if (!joins && m <= 2) {
            joins = is_rule(b);
            for (std::size_t k = 0; !joins && k < pixels.size(); ++k)
                each_neighbour(pixels[k].x, pixels[k].y, [&](std::size_t nx, std::size_t ny) {
                    // Only frame pixels outside the region count here, so a line joins by
                    // continuing the outer frame and not through another shape inside.
                    if (frame_[ny * w_ + nx] && !in_r(nx, ny)) joins = true;
                });
        }
        if (joins) joining.push_back(&pixels);
    }
    for (const auto* pixels : joining)
        for (const Point& p : *pixels) frame_[p.y * w_ + p.x] = 1;

    // Long runs spanning nearly the whole panel, not reaching the art's edges.
    if (panel_) {
        const std::size_t pw = panel_->x1 - panel_->x0, ph = panel_->y1 - panel_->y0;
        // A run must be at least 24 long and cover 95 % of the panel. On a panel 100 wide a run of
        // 95 passes and one of 94 fails (1880 < 1900); on one 20 wide the floor of 24 decides.
        const auto joins = [](std::size_t start, std::size_t end, std::size_t limit, std::size_t across) {
            const std::size_t len = end - start;
            return start > 0 && end < limit && len >= 24 && 20 * len >= 19 * across;
        };
        // Reads the foreground directly instead of its components, so a frame line is found even
        // where lettering is fused to it.
        for (std::size_t y = 0; y < h_; ++y)
            for (std::size_t x = 0; x < w_;) {
                if (!foreground_[y * w_ + x]) {
                    ++x;
                    continue;
                }
                std::size_t end = x;
                while (end < w_ && foreground_[y * w_ + end]) ++end;
                if (joins(x, end, w_, pw))
                    for (std::size_t k = x; k < end; ++k) frame_[y * w_ + k] = 1;
                x = end;
            }
        for (std::size_t x = 0; x < w_; ++x)
            for (std::size_t y = 0; y < h_;) {
                if (!foreground_[y * w_ + x]) {
                    ++y;
                    continue;
                }
                std::size_t end = y;
                while (end < h_ && foreground_[end * w_ + x]) ++end;
                if (joins(y, end, h_, ph))
                    for (std::size_t k = y; k < end; ++k) frame_[k * w_ + x] = 1;
                y = end;
            }
    }

    // Rows and columns of the region wholly foreground between two frame pixels just outside.
    std::vector<std::size_t> crossing;
    // Needs a column of art on both sides, because the test reads x0_ - 1 and x0_ + cw_. The rows
    // get the same guard below.
    if (x0_ > 0 && x0_ + cw_ < w_)
        for (std::size_t y = y0_; y < y0_ + ch_; ++y) {
            if (!frame_[y * w_ + x0_ - 1] || !frame_[y * w_ + x0_ + cw_]) continue;
            bool full = true;
            for (std::size_t x = x0_; full && x < x0_ + cw_; ++x) full = foreground_[y * w_ + x];
            if (full)
                for (std::size_t x = x0_; x < x0_ + cw_; ++x) crossing.push_back(y * w_ + x);
        }
    if (y0_ > 0 && y0_ + ch_ < h_)
        for (std::size_t x = x0_; x < x0_ + cw_; ++x) {
            if (!frame_[(y0_ - 1) * w_ + x] || !frame_[(y0_ + ch_) * w_ + x]) continue;
            bool full = true;
            for (std::size_t y = y0_; full && y < y0_ + ch_; ++y) full = foreground_[y * w_ + x];
            if (full)
                for (std::size_t y = y0_; y < y0_ + ch_; ++y) crossing.push_back(y * w_ + x);
        }
    for (const std::size_t i : crossing) frame_[i] = 1;
}

// Decides whether a shape wholly outside the region belongs beside its text: close enough, level
// with it and, for a boxed part, on the same panel.
bool Auditor::is_nearby(const std::vector<Point>& out_px) const {
    const Bounds b = bounds_of(out_px);
    // The gap is 0 when the ranges touch or overlap. For a region at x 10 to 30, a shape at 33 to
    // 38 is 3 away. The larger of the two gaps counts, and 4 is still near.
    const std::size_t hgap = b.x1 <= x0_ ? x0_ - b.x1 : b.x0 >= x0_ + cw_ ? b.x0 - (x0_ + cw_) : 0;
    const std::size_t vgap = b.y1 <= y0_ ? y0_ - b.y1 : b.y0 >= y0_ + ch_ ? b.y0 - (y0_ + ch_) : 0;
    const std::size_t gap = std::max(hgap, vgap);
    const auto overlap_of = [](std::size_t a0, std::size_t a1, std::size_t r0, std::size_t r1) {
        const std::size_t lo = std::max(a0, r0), hi = std::min(a1, r1);
        return hi > lo ? hi - lo : 0;
    };
    // Overlap is measured across the reading direction: shared rows for horizontal text, shared
    // columns for vertical. At least half the shape must share them, so 5 of 10 rows pass and 4 do
    // not.
    const std::size_t overlap = part_.vertical ? overlap_of(b.x0, b.x1, x0_, x0_ + cw_) : overlap_of(b.y0, b.y1, y0_, y0_ + ch_);
    const std::size_t extent = part_.vertical ? b.x1 - b.x0 : b.y1 - b.y0;
    if (gap > 4 || 2 * overlap < extent) return false;
    if (!a_.boxed) return true;
    // Boxed: a shape mostly surrounded by the panel's backdrop sits on the panel.
    std::unordered_set<std::size_t> around;
    // A set, because one surrounding pixel can border several pixels of the shape and must count
    // once.
    for (const Point& p : out_px)
        each_neighbour(p.x, p.y, [&](std::size_t nx, std::size_t ny) {
            const std::size_t k = ny * w_ + nx;
            if (!foreground_[k]) around.insert(k);
        });
    std::size_t on_panel = 0;
    for (const std::size_t k : around) on_panel += touched_backdrop_[k];
    // Three fifths must be panel backdrop: 12 of 20 pass, 11 do not. A shape with no
    // non-foreground neighbour passes as 0 >= 0.
    return 5 * on_panel >= 3 * around.size();
}

// Labels the foreground again as a whole, so that unlike in build_frame a shape crossing the
// region's edge stays one component and its two parts can be weighed against each other.
void Auditor::sort_foreground() {
    const Components c = label_components(foreground_, w_, h_, order_);
    for (const auto& pixels : c.pixels) {
        std::vector<Point> in_px, out_px;
        bool in_region = false;
        for (const Point& p : pixels) {
            const std::size_t i = p.y * w_ + p.x;
            // Frame pixels inside the region are kept for the border finding. Outside it, frame
            // pixels and those in another part's box are dropped, since they are accounted for
            // elsewhere.
            if (in_r(p.x, p.y)) {
                in_region = true;
                (frame_[i] ? frame_in_ : in_px).push_back(p);
            } else if (!frame_[i] && !in_other_box(p.x, p.y)) {
                out_px.push_back(p);
            }
        }
        // The larger part decides whose shape it is. With 30 pixels inside and 10 outside, the 30
        // are lettering and the 10 leftover; with 10 inside and 30 outside, the 10 intrude and the
        // 30 are not listed. A tie counts as lettering.
        if (in_region) {
            // Only frame pixels reach into the region, so the rest of the shape is not reported,
            // not even as nearby.
            if (in_px.empty()) continue;
            if (out_px.empty()) {
                lettering_.insert(lettering_.end(), in_px.begin(), in_px.end());
            } else if (out_px.size() > in_px.size()) {
                intrudes_.insert(intrudes_.end(), in_px.begin(), in_px.end());
            } else {
                lettering_.insert(lettering_.end(), in_px.begin(), in_px.end());
                leftover_.insert(leftover_.end(), out_px.begin(), out_px.end());
            }
        } else if (!out_px.empty() && is_nearby(out_px)) {
            nearby_.insert(nearby_.end(), out_px.begin(), out_px.end());
        }
    }
}

// Runs the stages and turns their lists into findings, in a fixed order. An empty list gives no
// finding, and pixel_set would stop on one.
std::vector<Finding> Auditor::run() {
    build_masks();
    find_panel();
    build_frame();
    sort_foreground();

    std::vector<Finding> out;
    if (!intrudes_.empty()) out.emplace_back(as<Intrudes>(pixel_set(intrudes_)));
    if (!leftover_.empty()) out.emplace_back(as<Leftover>(pixel_set(leftover_)));
    if (!nearby_.empty()) out.emplace_back(as<Nearby>(pixel_set(nearby_)));
    if (!frame_in_.empty()) {
        std::size_t l = 0, r = 0, t = 0, b = 0;
        bool inner = false;
        for (const Point& p : frame_in_) {
            // A corner pixel counts for both of its sides.
            const bool on_l = p.x == x0_, on_r = p.x == x0_ + cw_ - 1, on_t = p.y == y0_, on_b = p.y == y0_ + ch_ - 1;
            l += on_l;
            r += on_r;
            t += on_t;
            b += on_b;
            if (!on_l && !on_r && !on_t && !on_b) inner = true;
        }
        Border border = as<Border>(pixel_set(frame_in_));
        // A side is named once frame pixels cover a quarter of it: 5 pixels on a region 20 high.
        if (4 * l >= ch_) border.sides += 'l';
        if (4 * r >= ch_) border.sides += 'r';
        if (4 * t >= cw_) border.sides += 't';
        if (4 * b >= cw_) border.sides += 'b';
        // With no side covered enough, "i" means that some frame pixel lies off the region's edge,
        // and "e" that all of them lie on it.
        if (border.sides.empty()) border.sides = inner ? "i" : "e";
        out.emplace_back(std::move(border));
    }
    if (a_.boxed) {
        std::vector<Point> off;
        std::size_t l = 0, r = 0, t = 0, b = 0;
        for (std::size_t y = y0_; y < y0_ + ch_; ++y)
            for (std::size_t x = x0_; x < x0_ + cw_; ++x) {
                if (!exterior_[y * w_ + x]) continue;
                off.push_back({x, y});
                l += x == x0_;
                r += x == x0_ + cw_ - 1;
                t += y == y0_;
                b += y == y0_ + ch_ - 1;
            }
        // More than a third of one edge must lie on the exterior: on a side of 30, 11 pixels count
        // and 10 do not. Passing the test also means that off is not empty, as pixel_set requires.
        if (3 * l > ch_ || 3 * r > ch_ || 3 * t > cw_ || 3 * b > cw_) out.emplace_back(as<OffPanel>(pixel_set(off)));

        // The bounds of the non-zero pixels. Blank art has none, and the region is then not
        // compared.
        std::optional<Bounds> art_box;
        for (std::size_t y = 0; y < h_; ++y)
            for (std::size_t x = 0; x < w_; ++x) {
                if (at(x, y) == 0) continue;
                if (!art_box) art_box = Bounds{x, x + 1, y, y + 1};
                art_box->x0 = std::min(art_box->x0, x);
                art_box->x1 = std::max(art_box->x1, x + 1);
                art_box->y0 = std::min(art_box->y0, y);
                art_box->y1 = std::max(art_box->y1, y + 1);
            }
        if (art_box) {
            const Bounds& A = *art_box;
            const bool inside = x0_ >= A.x0 && y0_ >= A.y0 && x0_ + cw_ <= A.x1 && y0_ + ch_ <= A.y1;
            // The gaps are left, top, right and bottom, with 0 where the region stays within the
            // art. A region at x 5 to 30 over art at 8 to 28 gives 3 on the left and 2 on the
            // right.
            if (!inside)
                out.emplace_back(BeyondArt{{signed_gap(A.x0, x0_), signed_gap(A.y0, y0_), signed_gap(x0_ + cw_, A.x1),
                                            signed_gap(y0_ + ch_, A.y1)}});
        }

        // The outermost ring of the region is not counted, so a side under 3 has no interior, and
        // cw_ - 2 could wrap.
        if (cw_ >= 3 && ch_ >= 3) {
            std::array<std::size_t, 256> count{};
            for (std::size_t y = y0_ + 1; y + 1 < y0_ + ch_; ++y)
                for (std::size_t x = x0_ + 1; x + 1 < x0_ + cw_; ++x) ++count[at(x, y)];
            std::size_t face = 255;
            bool any = false;
            // Finds the most frequent non-zero value. On a tie the higher one wins: if 7 and 12
            // both occur 40 times, face is 12.
            for (std::size_t i = 1; i < 256; ++i) {
                if (count[i] == 0) continue;
                if (!any || count[i] >= count[face]) face = i;
                any = true;
            }
            const auto& p = a_.background;
            const bool all_zero = std::all_of(p.begin(), p.end(), [](std::uint8_t v) { return v == 0; });
            const bool in_pattern = std::find(p.begin(), p.end(), face) != p.end();
            // Reported when the background is wholly index 0, or when one value outside it fills
            // more than half the interior. A 14 × 12 region has 120 interior pixels, so that takes
            // 61.
            if (all_zero || (2 * count[face] > (cw_ - 2) * (ch_ - 2) && !in_pattern))
                out.emplace_back(Backdrop{static_cast<std::uint8_t>(face), p});
        }
    }

    std::optional<PixelBox> ink;
    // The analysis gives its ink box relative to the region, so it is moved to art coordinates to
    // be compared with the lettering found here.
    if (a_.ink_box) ink = PixelBox{a_.ink_box->x0 + x0_, a_.ink_box->x1 + x0_, a_.ink_box->y0 + y0_, a_.ink_box->y1 + y0_};
    std::optional<PixelBox> letters;
    if (!lettering_.empty()) {
        const Bounds b = bounds_of(lettering_);
        letters = PixelBox{b.x0, b.x1, b.y0, b.y1};
    }
    // Two absent boxes are equal and give no finding, while one present and one absent is a
    // mismatch.
    if (ink != letters) out.emplace_back(Sizing{ink, letters});
    return out;
}

}  // namespace

// Relies on the enumerators of FindingKind standing in the same order as the alternatives of
// Finding; a new kind must go to the same place in both.
FindingKind kind_of(const Finding& f) { return static_cast<FindingKind>(f.index()); }

std::string_view finding_name(FindingKind kind) {
    switch (kind) {
        case FindingKind::Leftover: return "leftover";
        case FindingKind::Intrudes: return "intrudes";
        case FindingKind::Nearby: return "nearby";
        case FindingKind::Border: return "border";
        case FindingKind::OffPanel: return "off-panel";
        case FindingKind::BeyondArt: return "beyond-art";
        case FindingKind::Backdrop: return "backdrop";
        case FindingKind::Sizing: return "sizing";
    }
    // Reached only by a value that is none of the cases above.
    return "";
}

// Puts x in the lowest 16 bits, then y, w and h, the layout in_other_box reads: (1, 2, 3, 4) gives
// 0x0004000300020001.
std::uint64_t pack_box(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{w} << 32 | std::uint64_t{h} << 48;
}

// Flood-fills with an explicit stack, so a large shape cannot exhaust the call stack. Diagonal
// contact joins pixels. Labels follow each component's first pixel in row order, so order changes
// only the sequence of pixels within a component, and pixels outside the mask keep no label.
Components label_components(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                            const NeighbourOrder& order) {
    std::size_t n = 0;
    // The product is checked for overflow, since a wrapped n could pass the size test and leave
    // later indexes out of range.
    if (__builtin_mul_overflow(width, height, &n) || mask.size() < n) stop("label_components: mask shorter than width × height");
    Components out;
    out.labels.assign(n, std::nullopt);
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (!mask[start] || out.labels[start]) continue;
        const std::size_t label = out.count++;
        out.pixels.emplace_back();
        std::vector<Point>& pixels = out.pixels.back();
        out.labels[start] = label;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::size_t x = i % width, y = i / width;
            pixels.push_back({x, y});
            for (const std::uint8_t k : order) {
                // The mask keeps the index within the eight entries. An order that leaves out a
                // direction would split shapes.
                const auto [dx, dy] = kNeighbours[k & 7];
                if ((dx < 0 && x == 0) || (dy < 0 && y == 0) || (dx > 0 && x + 1 >= width) || (dy > 0 && y + 1 >= height))
                    continue;
                const std::size_t j = (y + dy) * width + (x + dx);
                // Labelled when pushed and not when popped, so no pixel enters the stack or the
                // component twice.
                if (mask[j] && !out.labels[j]) {
                    out.labels[j] = label;
                    stack.push_back(j);
                }
            }
        }
    }
    return out;
}

// Returns nullopt when the cells cannot be analysed, which differs from an audit without findings.
// Art longer than width × height is cut to that size first.
std::optional<PartAudit> audit(const lettering::EntryPart& part, std::span<const std::uint64_t> other_boxes,
                               std::span<const std::uint8_t> art, std::size_t width, std::size_t height,
                               const NeighbourOrder& order) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || art.size() < n)
        stop("text_audit::audit: art shorter than width × height");
    std::optional<CellAnalysis> a = lettering::analyse_cells(part, art.first(n), width, height);
    if (!a) return std::nullopt;
    PartAudit out;
    // The Auditor reads the analysis by reference, so it must finish before the next line moves
    // the analysis out.
    out.findings = Auditor(part, other_boxes, art.first(n), width, height, order, *a).run();
    out.analysis = std::move(*a);
    return out;
}

}  // namespace vantrel::text_audit
