/*
 * Turns stored corner records and a camera frame into quads with screen corners, texture
 * coordinates and a depth value, and builds the transform of a placement. Panels are projected
 * from the world corner by corner, while backgrounds are laid as rows of tiles, either mirrored in
 * turn across a screen range or shifted by the camera's heading and tilted by its roll. Corner i
 * of a quad belongs with entry i of its texture coordinates, so the order of one list cannot
 * change without the other. Nothing is kept between calls; stretch_quad alone edits its arguments
 * in place.
 */
#include "vantrel/formats/quads.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/base/x87.hpp"

namespace vantrel {
namespace {

constexpr std::int16_t kPanel1Depth = 32765;
constexpr std::int16_t kPanel2Depth = 32736;

// Dot products are summed as z + (y + x).
float dot(const Vec3& a, const std::array<float, 3>& d) {
    return a.z * d[2] + (a.y * d[1] + a.x * d[0]);
}

}  // namespace

void stretch_quad(ScreenQuad& quad, QuadPoints& uv, float lo, float hi) {
    // The loop reads these copies because it overwrites both originals; a corner already moved
    // must not serve as the partner of a later one.
    const QuadPoints c = quad.corners;
    const QuadPoints t = uv;
    float mn = c[0][0], mx = c[0][0];
    for (const auto& p : c) {
        mn = std::min(mn, p[0]);
        mx = std::max(mx, p[0]);
    }
    if (mx <= mn) return;
    for (std::size_t i = 0; i < 4; ++i) {
        float target;
        if (c[i][0] == mn)
            target = lo;
        else if (c[i][0] == mx)
            target = hi;
        else
            continue;
        for (std::size_t k = 0; k < 4; ++k) {
            // The partner is a corner with the same y and another x, the far end of a horizontal
            // edge; without one, only x moves.
            if (k == i || c[k][1] != c[i][1] || c[k][0] == c[i][0]) continue;
            const float f = (target - c[i][0]) / (c[k][0] - c[i][0]);
            uv[i] = {t[i][0] + (t[k][0] - t[i][0]) * f, t[i][1] + (t[k][1] - t[i][1]) * f};
            break;
        }
        quad.corners[i][0] = target;
    }
}

ScreenQuad texture_quad(const CornerBlock& corners, float lo, float hi) {
    ScreenQuad q;
    for (std::size_t i = 0; i < 4; ++i)
        q.corners[i] = {static_cast<float>(corners[i].x), static_cast<float>(corners[i].y)};
    // stretch_quad needs texture coordinates to adjust; these are thrown away.
    QuadPoints uv{};
    stretch_quad(q, uv, lo, hi);
    return q;
}

std::optional<PixelRect> quad_pixel_rect(std::span<const TexCorner> model_corners,
                                         const std::array<std::uint8_t, 4>& page_rect,
                                         std::int16_t page_row) {
    if (model_corners.size() < 4) return std::nullopt;
    const float px = page_rect[0], py = page_rect[1];
    // The stored width is one less than the width used, and the sum is an int, so 255 gives 256.
    // With px = 16, a stored 63 and u = 128, x is 16 + 64 * 0.5 = 48.
    const float pw = static_cast<float>(page_rect[2] + 1), ph = page_rect[3];
    PixelRect r;
    r.page_row = page_row;
    for (std::size_t i = 0; i < 4; ++i) {
        const float u = static_cast<float>(model_corners[i].u) / 256.0f;
        const float v = static_cast<float>(model_corners[i].v) / 256.0f;
        r.corners[i] = {saturate_cast<std::uint16_t>(px + pw * u),
                        saturate_cast<std::int32_t>(py + ph * v)};
    }
    return r;
}

// Pulls each corner one unit inwards, so 10 and 20 become 11 and 19, then reorders them: bit 2
// reverses the list and the low two bits rotate it left. A B C D with orientation 5 becomes D C B
// A, then C B A D; rotating first would give A D C B.
CornerBlock orient_quad(const CornerBlock& corners, std::uint8_t orientation) {
    std::int16_t min_x = corners[0].x, min_y = corners[0].y;
    for (const auto& c : corners) {
        min_x = std::min(min_x, c.x);
        min_y = std::min(min_y, c.y);
    }
    CornerBlock inset;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto step = [](std::int16_t v, std::int16_t lo) {
            return static_cast<std::int16_t>(v == lo ? v + 1 : v - 1);
        };
        inset[i] = {step(corners[i].x, min_x), step(corners[i].y, min_y)};
    }
    if (orientation & 4) std::reverse(inset.begin(), inset.end());
    std::rotate(inset.begin(), inset.begin() + (orientation & 3), inset.end());
    return inset;
}

// Projects one of two stored world panels onto the screen. A corner at or behind the camera plane,
// or with a NaN depth, drops the whole quad, so the divisions use a positive depth. Corners past
// the left or right view edge slide along the line to their neighbour; nothing is cut at the top
// or bottom.
std::optional<TexturedQuad> project_quad(const SceneTables& tables, std::uint32_t panel,
                                         const PoseFrame& f, const ViewRect& view, bool snap) {
    if (panel != 1 && panel != 2) return std::nullopt;
    const Panel& p = tables.panels[panel - 1];
    QuadPoints s{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::array<float, 3> d = {p[i][0] - f.origin.x, p[i][1] - f.origin.y,
                                        p[i][2] - f.origin.z};
        const float depth = dot(f.forward, d);
        if (!(depth > 0.0f)) return std::nullopt;
        s[i] = {dot(f.right, d) * view.scale_x / depth, -(dot(f.up, d) * view.scale_y) / depth};
    }
    // The view edges in the units of s, near -1 and 1; the detour through centre_x can leave them
    // a rounding step off.
    const float j = ((view.centre_x - view.half_width) - view.centre_x) / view.half_width;
    const float k = ((view.centre_x + view.half_width) - view.centre_x) / view.half_width;
    // Clips read e and write s, so the second clip on an edge still follows the original line.
    // From (-3, 0) to (1, 4), x = -1 is halfway and gives y = 2.
    const QuadPoints e = s;
    // Moves corner i along its edge to corner o until x = to.
    auto clip = [&](std::size_t i, std::size_t o, float to) {
        const float y = e[i][1] + (e[o][1] - e[i][1]) * ((to - e[i][0]) / (e[o][0] - e[i][0]));
        s[i] = {to, y};
    };
    if (e[0][0] < j) clip(0, 1, j);
    if (e[1][0] > k) clip(1, 0, k);
    if (e[2][0] > k) clip(2, 3, k);
    if (e[3][0] < j) clip(3, 2, j);
    TexturedQuad q;
    for (std::size_t i = 0; i < 4; ++i) {
        float x = s[i][0] * view.half_width + view.centre_x;
        float y = s[i][1] * view.half_height + view.centre_y;
        if (snap) {
            x = round_half_away(x);
            y = round_half_away(y);
        }
        q.corners[i] = {x, y};
    }
    const QuadRecord& page = tables.backdrops[2];
    for (std::size_t i = 0; i < 4; ++i)
        q.uv[i] = {static_cast<float>(page.corners[i].x), static_cast<float>(page.corners[i].y)};
    q.page_row = page.info0;
    q.depth = panel == 1 ? kPanel1Depth : kPanel2Depth;
    return q;
}

// Converts 8.8 fixed point: 384 becomes 1.5.
QuadPoints quad_corners_8_8(const CornerBlock& corners) {
    QuadPoints q{};
    for (std::size_t i = 0; i < 4; ++i)
        q[i] = {static_cast<float>(corners[i].x) / 256.0f, static_cast<float>(corners[i].y) / 256.0f};
    return q;
}

// An index past the end returns the instance as constructed. Otherwise the axes form a rotation
// about y: an angle of pi / 2 sends local x to -z and local z to +x.
PlacementInstance placement_instance(const Route& route, const SceneTables& tables,
                                     std::uint32_t scene_index, std::int64_t position,
                                     std::size_t index) {
    PlacementInstance inst;
    if (index >= route.placements.size()) return inst;
    const Placement& p = route.placements[index];
    inst.index = static_cast<std::uint16_t>(index);
    // Over this range of positions the placement comes back with only its index set, before model,
    // axes and state are filled in.
    if (p.id == 4911 && scene_index == 10 && position >= 1401 && position <= 1999) return inst;
    // The words after the id: x, y and z, then the angle in radians.
    const float x = p.at4;
    // at8 holds the bits of a float, so they are reinterpreted; a cast would convert the number
    // instead.
    const float y = std::bit_cast<float>(p.at8);
    const float z = p.at12;
    const x87::SinCos sc = x87::sincos(static_cast<double>(p.at16));
    const auto s = static_cast<float>(sc.sin);
    const auto c = static_cast<float>(sc.cos);
    inst.model = static_cast<std::uint32_t>(p.id);
    inst.x_axis = {c, 0.0f, -s};
    inst.y_axis = {0.0f, 1.0f, 0.0f};
    inst.z_axis = {s, 0.0f, c};
    inst.translation = {x, y, z};
    inst.state = find_animation(tables, inst.model) ? kPlacementAnimated : kPlacementPlain;
    return inst;
}

}  // namespace vantrel

namespace vantrel {
namespace {

constexpr std::int16_t kPanoramaDepth = 32752;
// The tiles laid on either side of a panorama's anchor are capped, so that an anchor thrown far
// off by a camera looking almost straight down cannot ask for billions of them.
constexpr std::int64_t kMaxPanoramaTiles = 65536;
constexpr double kTwoPi = 6.283185307179586;

// A 16-bit texture value whose low 12 bits are a signed number of 1/16 texels.
float texel_12(std::int16_t v) {
    // The top four bits are dropped and bit 11 is the sign: 0x0018 gives 1.5, and 0xFFF0 leaves
    // 0xFF0, which is -16 and gives -1.
    const int low = static_cast<std::uint16_t>(v) & 0xFFF;
    return static_cast<float>(low >= 0x800 ? low - 0x1000 : low) / 16.0f;
}

std::array<float, 2> lerp(const std::array<float, 2>& a, const std::array<float, 2>& b, float f) {
    return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f};
}

float dot3(const Vec3& a, const Vec3& b) { return a.z * b.z + (a.y * b.y + a.x * b.x); }

}  // namespace

// Covers lo to hi with a billboard, either as one stretched quad or as a row of tiles cut at both
// ends. An overlay of another kind gives no quads, nor does a tiled one without width or with an
// empty range.
std::vector<TexturedQuad> billboard_quad(const SceneTables& tables, const SceneryOverlay& overlay,
                                         std::int16_t view_row, float lo, float hi) {
    std::vector<TexturedQuad> out;
    const auto* b = std::get_if<DistantBillboard>(&overlay);
    if (!b) return out;
    ScreenQuad src;
    QuadPoints uv{};
    for (std::size_t i = 0; i < 4; ++i) {
        src.corners[i] = {static_cast<float>(b->corners[i].x), static_cast<float>(b->corners[i].y)};
        uv[i] = {texel_12(tables.backdrops[0].corners[i].x), texel_12(tables.backdrops[0].corners[i].y)};
    }
    if (b->single) {
        stretch_quad(src, uv, lo, hi);
        out.push_back({src.corners, uv, view_row, b->depth});
        return out;
    }
    float left = src.corners[0][0], right = left;
    for (const auto& c : src.corners) {
        left = std::min(left, c[0]);
        right = std::max(right, c[0]);
    }
    const float width = right - left;
    if (!(width > 0.0f) || !(lo < hi)) return out;
    // Tile k starts at left + k * width. With left = 0, width = 100, lo = -50 and hi = 250, the
    // tiles run from -1 to 2.
    const auto first = saturate_cast<std::int64_t>(std::floor((lo - left) / width));
    const auto last = saturate_cast<std::int64_t>(std::ceil((hi - left) / width)) - 1;
    for (std::int64_t k = first; k <= last && k - first < kMaxPanoramaTiles; ++k) {
        const float x0 = left + static_cast<float>(k) * width;
        const float a = std::max(lo, x0);
        const float e = std::min(hi, x0 + width);
        if (!(a < e)) continue;
        float fa = (a - x0) / width;
        float fb = (e - x0) / width;
        // Odd tiles run the texture backwards, so neighbours meet on the same coordinate. In that
        // example tile -1 is cut to -50..0, giving 0.5 and 1, flipped to 0.5 and 0; tile 0 then
        // starts at 0.
        if (k & 1) {
            fa = 1.0f - fa;
            fb = 1.0f - fb;
        }
        TexturedQuad q;
        q.corners = {{{a, src.corners[0][1]}, {e, src.corners[1][1]}, {e, src.corners[2][1]},
                      {a, src.corners[3][1]}}};
        q.uv = {lerp(uv[0], uv[1], fa), lerp(uv[0], uv[1], fb), lerp(uv[3], uv[2], fb),
                lerp(uv[3], uv[2], fa)};
        q.page_row = view_row;
        q.depth = b->depth;
        out.push_back(q);
    }
    return out;
}

// Lays a row of tiles across the view ahead: heading shifts the row, pitch sets its height and
// roll tilts it. A ground point ahead is projected as the anchor, tile 0 is set back from it by
// phi tiles, and tile i lies i steps of (m, n1) before tile 0.
std::vector<TexturedQuad> panorama_quads(const BillboardObject& object, const QuadRecord& corners,
                                         const PoseFrame& f, const ViewRect& view, bool snap) {
    std::vector<TexturedQuad> out;
    if (object.height == 0) return out;
    const float jj = view.half_height * view.scale_y;
    const float ll = view.half_width * view.scale_x;
    // Roll of the camera about its forward axis.
    const float ry = f.right.y, uy = f.up.y;
    // Zero when right and up are both level, as when the camera looks straight up or down.
    // Otherwise w and a are the sine and cosine of the roll, 0 and 1 for an upright camera.
    const float d = uy * uy + ry * ry;
    if (d == 0.0f) return out;
    const float w = ry / std::sqrt(d);
    const float a = uy / std::sqrt(d);
    const float bb = f.up.z * w - f.right.z * a;
    const float cc = f.right.x * a - f.up.x * w;
    const double heading = x87::atan2(static_cast<double>(-bb), static_cast<double>(cc));
    // A full turn passes as many tiles as repeats says, and the bits of word above the low byte
    // add a phase in 1/256 tile. With 4 repeats, a heading of pi / 2 and no phase, e = 4 * 0.75 =
    // 3 and phi = 0.
    const double e = static_cast<double>(object.word >> 8) / 256.0 +
                     static_cast<double>(object.repeats) * (heading / kTwoPi + 0.5);
    const double phi = e - std::floor(e);
    // m and n1 are the screen step along the row, o and n0 the tile's upright edge; ll / jj brings
    // the x parts from the vertical to the horizontal scale.
    const float m = static_cast<float>(object.width - 1) / jj * ll * a;
    const float n1 = static_cast<float>(object.width - 1) * w;
    const float o = static_cast<float>(object.height - 1) / jj * ll * w;
    const float n0 = static_cast<float>(object.height - 1) * a;
    const float q = static_cast<float>(object.offset) / static_cast<float>(object.height);
    // The ground point 128 units ahead along the heading, relative to the camera.
    const Vec3 p{-128.0f * bb, -f.origin.y, -128.0f * cc};
    const float xc = dot3(p, f.right), yc = dot3(p, f.up), zc = dot3(p, f.forward);
    const auto dbl = [](float v) { return static_cast<double>(v); };
    const auto x = static_cast<float>(dbl(xc / zc * ll) - phi * dbl(m) - dbl(o * q) +
                                      dbl(view.centre_x) + 0.5);
    const auto y = static_cast<float>(
        dbl(view.centre_y) + (dbl(q * n0) - (phi * dbl(n1) + dbl(yc / zc * jj))) + 0.5);
    // Tiles are 1.2 longer than their spacing, so neighbours overlap instead of leaving a seam.
    const float r = a * 1.2f + m;
    const float s = w * 1.2f + n1;
    const float view_lo = view.centre_x - view.half_width;
    const float view_hi = view.centre_x + view.half_width;
    std::int64_t lo = -1, hi = 1;
    const bool full = std::fabs(view_lo) <= 0.001f && std::fabs(view_hi - 496.0f) <= 0.001f;
    // Tile i starts at x - i * m. With m = 50, r = 51.2, x = 200 and a view from 100 to 300, lo =
    // -2 and hi = 3. A full view, or an m too small to divide by, keeps the three tiles from -1 to
    // 1.
    if (!full && !(std::fabs(m) < 0.001f)) {
        lo = std::min<std::int64_t>(
            saturate_cast<std::int64_t>(std::floor((dbl(x) + dbl(r) - dbl(view_hi)) / dbl(m)) - 1.0), -1);
        hi = std::max<std::int64_t>(
            saturate_cast<std::int64_t>(std::ceil((dbl(x) - dbl(view_lo)) / dbl(m)) + 1.0), 1);
    }
    lo = std::max(lo, -kMaxPanoramaTiles);
    hi = std::min(hi, kMaxPanoramaTiles);
    const QuadPoints uv = quad_corners_8_8(orient_quad(corners.corners, object.word & 0xFF));
    auto place = [snap](float v) { return snap ? round_half_away(v) : v; };
    for (std::int64_t i = lo; i <= hi; ++i) {
        const float fi = static_cast<float>(i);
        const std::array<float, 2> c0 = {x - fi * m, y - fi * n1};
        const std::array<float, 2> c1 = {c0[0] + o, c0[1] - n0};
        const std::array<float, 2> c2 = {c1[0] + r, c1[1] + s};
        const std::array<float, 2> c3 = {c0[0] + r, c0[1] + s};
        TexturedQuad t;
        t.corners = {{{place(c0[0]), place(c0[1])}, {place(c1[0]), place(c1[1])},
                      {place(c2[0]), place(c2[1])}, {place(c3[0]), place(c3[1])}}};
        t.uv = uv;
        t.page_row = corners.info0;
        t.depth = kPanoramaDepth;
        out.push_back(t);
    }
    return out;
}

}  // namespace vantrel

namespace vantrel {
namespace {

constexpr double kBandTwoPi = 6.283185307179586;
// As for panoramas, the tiles on either side of the band's anchor are capped: a camera looking
// almost straight down throws the anchor far off, and the range would run to billions of tiles.
constexpr std::int64_t kMaxBandTiles = 65536;

double wide(float v) { return static_cast<double>(v); }

float band_dot(const Vec3& a, const Vec3& b) { return a.z * b.z + (a.y * b.y + a.x * b.x); }

// A corner coordinate as the band hands it on: rounded to single precision, or cut to a whole
// pixel that keeps only the low 16 bits of its integer.
float band_place(double v, bool snap) {
    if (!snap) return static_cast<float>(v);
    // Keeping the low 16 bits turns 40000 into -25536.
    return static_cast<float>(wrap_to<std::int16_t>(saturate_cast<std::int64_t>(v)));
}

}  // namespace

// Lays the same kind of row as panorama_quads, from the same heading, phase and roll, but computes
// corners in double precision, takes uv from the texture without reordering, and snaps by cutting
// instead of rounding. The order of float operations decides the last bits, so terms such as / ly
// * ly do not simply cancel.
std::vector<BandRecord> billboard_view_frame(const BillboardObject& object, const BandTexture& texture,
                                             const PoseFrame& f, const ViewRect& view, bool snap) {
    std::vector<BandRecord> out;
    const float r0y = f.right.y, r1y = f.up.y;
    const float roll = r0y * r0y + r1y * r1y;
    if (roll == 0.0f || object.height == 0) return out;
    const float d = std::sqrt(roll);
    const float ux = r0y / d, uy = r1y / d;
    const float b = f.up.z * ux - f.right.z * uy;
    const float c = f.right.x * uy - f.up.x * ux;
    // From the eye to the ground point 128 units along (−B, −C).
    const Vec3 g{(f.origin.x - 128.0f * b) - f.origin.x, 0.0f - f.origin.y, (f.origin.z - 128.0f * c) - f.origin.z};
    const float lx = view.scale_x * view.half_width;
    const float ly = view.half_height * view.scale_y;
    const float along = band_dot(f.forward, g);
    const float xp = band_dot(f.right, g) / along * lx;
    const float yp = band_dot(f.up, g) / along * ly;

    // The shift is signed, so the phase can be negative; floor still yields a fraction from 0 up,
    // as e = -0.25 gives 0.75.
    const float phase = static_cast<float>(static_cast<std::int32_t>(object.word) >> 8) / 256.0f;
    const double e = wide(phase) + static_cast<double>(object.repeats) *
                                       (x87::atan2(wide(-b), wide(c)) / kBandTwoPi + 0.5);
    const double fr = e - std::floor(e);

    const float w1 = static_cast<float>(wrapping_sub(object.width, std::int32_t{1}));
    const float h1 = static_cast<float>(wrapping_sub(object.height, std::int32_t{1}));
    const float mx = (w1 / ly) * lx * uy;
    const float my = (w1 / ly) * ly * ux;
    const float tx = lx * (h1 / ly) * ux;  // the tile's upright edge
    const float ty = (h1 / ly) * ly * uy;
    const float q = static_cast<float>(object.offset) / static_cast<float>(object.height);
    const auto x0 = static_cast<float>(wide(xp) - fr * wide(mx) - wide(tx) * wide(q) + wide(view.centre_x) + 0.5);
    const auto y0 = static_cast<float>(wide(view.centre_y) + (wide(q) * wide(ty) - (fr * wide(my) + wide(yp))) + 0.5);
    const double rx = 1.2 * wide(uy) + wide(mx);
    const double ry = 1.2 * wide(ux) + wide(my);

    std::int64_t first = -1, last = 1;
    const bool whole_view = std::fabs(view.centre_x - view.half_width) < 0.001f &&
                            std::fabs(view.centre_x + view.half_width - 496.0f) < 0.001f;
    if (!whole_view && !(std::fabs(mx) < 0.001f)) {
        const double right_edge = wide(view.centre_x) + wide(view.half_width);
        const double left_edge = wide(view.centre_x) - wide(view.half_width);
        // Widened to 64 bits before the 1 is taken off, so the lowest 32-bit value does not
        // overflow.
        first = std::min<std::int64_t>(
            std::int64_t{saturate_cast<std::int32_t>(std::floor((wide(x0) + rx - right_edge) / wide(mx)))} - 1, -1);
        last = std::max<std::int64_t>(
            std::int64_t{saturate_cast<std::int32_t>(std::ceil((wide(x0) - left_edge) / wide(mx)))} + 1, 1);
    }
    first = std::max(first, -kMaxBandTiles);
    last = std::min(last, kMaxBandTiles);

    QuadPoints uv{};
    for (std::size_t k = 0; k < 4; ++k)
        uv[k] = {static_cast<float>(texture.corners[2 * k]) / 256.0f,
                 static_cast<float>(texture.corners[2 * k + 1]) / 256.0f};
    // Relies on the range being capped above: at most 131073 records are reserved.
    out.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t i = first; i <= last; ++i) {
        const double di = static_cast<double>(i);
        // Each tile is placed from its number and not from the tile before it, so rounding does
        // not build up along the row.
        const double c0x = wide(x0) - wide(mx) * di, c0y = wide(y0) - wide(my) * di;
        const double c1x = c0x + wide(tx), c1y = c0y - wide(ty);
        const std::array<std::array<double, 2>, 4> corner = {
            {{c0x, c0y}, {c1x, c1y}, {c1x + rx, c1y + ry}, {c0x + rx, c0y + ry}}};
        BandRecord r;
        for (std::size_t k = 0; k < 4; ++k)
            r.corners[k] = {band_place(corner[k][0], snap), band_place(corner[k][1], snap)};
        r.uv = uv;
        r.page = texture.page;
        r.depth = kBandDepth;
        out.push_back(r);
    }
    return out;
}

}  // namespace vantrel
