#version 450
// The 2d compose shader: one invocation per canvas pixel of the bins to compose. Each pixel
// applies, in record order, every record of its bin whose box holds it, then the backdrop, and
// stores the result. The kinds are transcribed from the processor's interpreter of the GPU
// frame (src/sprites/gpu/interpreter.cpp) line by line: integer arithmetic in uint and int as
// there, and the resample kind's products marked precise so that no multiply and add are fused
// into one operation with another rounding.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

const uint BIN_SHIFT = 6u;
const uint PARAM = 9u;

layout(set = 0, binding = 0, std140) uniform Globals {
    uint cw;
    uint ch;
    uint s;
    uint bins_x;
    uint ntiles;
    uint zero;  // always 0
    uint bd_on;
    uint bd_rgb;
    uint bd_x0;
    uint bd_x1;
    uint bd_y1;
    uint bins_off;
    uint entries_off;
    uint dirty_off;
    uint pad1;
    uint pad2;
} g;

layout(set = 0, binding = 1, std430) readonly buffer Bank { uint bank[]; };
layout(set = 0, binding = 2, std430) readonly buffer Pals { uint pals[]; };
layout(set = 0, binding = 3, std430) readonly buffer Blobs { uint blobs[]; };
layout(set = 0, binding = 4, std430) readonly buffer Frame { uint frame[]; };
layout(set = 0, binding = 5, rgba8) uniform writeonly image2D out_image;

uint p(uint b, uint k) { return frame[b + PARAM + k]; }
int pi(uint b, uint k) { return int(frame[b + PARAM + k]); }

uvec4 unpack_colour(uint c) { return uvec4(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24); }

uvec4 pal(uint pnum, uint i) {
    if (i == 0u) return uvec4(0u);
    uint v = pals[pnum * 256u + i];
    return uvec4((v >> 8) & 255u, (v >> 16) & 255u, v & 255u, 255u);
}

uint byte_at(uint off, uint i) { return (blobs[off + (i >> 2)] >> ((i & 3u) * 8u)) & 255u; }

// Division rounded down for a positive divisor, without relying on the sign of a remainder.
int fdiv(int a, int b) {
    int q = a / b;
    return (q * b != a && a < 0) ? q - 1 : q;
}
int emod(int a, int b) { return a - fdiv(a, b) * b; }

uint mix8(uint u, uint f, uint t) { return (u * (255u - t) + f * t) / 255u; }

float opaque(float v) { return uintBitsToFloat(floatBitsToUint(v) | g.zero); }

float round_away(float v) {
    precise float fl = floor(v);
    precise float frac = v - fl;
    return frac >= 0.5 ? fl + 1.0 : fl;
}

uint fmix(uint u, uint v, float a, float oma) {
    precise float lo = opaque(float(u) * oma);
    precise float hi = opaque(float(v) * a);
    precise float sum = lo + hi;
    return uint(round_away(sum));
}

uvec4 slot(uint b, int x, int y, uvec4 px) {
    int si = int(g.s);
    int ax = fdiv(x - pi(b, 2), si) - pi(b, 0);
    int ay = y / si - pi(b, 1);
    int tx = fdiv(ax, 16);
    int ty = fdiv(ay, 16);
    if (tx < pi(b, 3) || tx >= pi(b, 4) || ty < 0 || ty >= pi(b, 5)) return px;
    int mc = pi(b, 7) + tx;
    int mr = pi(b, 8) + ty;
    if (pi(b, 14) > 0 && (tx < 0 || tx >= pi(b, 6))) mc = pi(b, 13) + emod(tx - pi(b, 13), pi(b, 14));
    if (mc < 0 || mc >= pi(b, 9) || mr < 0 || mr >= pi(b, 10)) return px;
    int lx = ax - tx * 16;
    int ly = ay - ty * 16;
    uint index = 0u;
    if (p(b, 21) != 0u) {
        int ic = mc;
        int ir = mr;
        if (p(b, 17) != 0u) {
            ic = tx - pi(b, 18);
            ir = ty;
        }
        int t = 16 * si;
        int hx = ic * t + (x - ((pi(b, 0) + tx * 16) * si + pi(b, 2)));
        int hy = ir * t + (y - (pi(b, 1) + ty * 16) * si);
        if (hx < 0 || hx >= pi(b, 16) || hy < 0 || hy >= pi(b, 22)) return px;
        index = byte_at(p(b, 15), uint(hy * pi(b, 16) + hx));
    } else {
        uint id = bank[p(b, 11) + uint(mr) * p(b, 9) + uint(mc)];
        if (id == 0u || id >= g.ntiles) return px;
        uint k = uint(ly * 16 + lx);
        index = (bank[id * 64u + (k >> 2)] >> ((k & 3u) * 8u)) & 255u;
    }
    if (index == 0u) return px;
    if (pi(b, 20) > 0 && tx >= 0 && tx < pi(b, 6)) {
        int bx = (tx * 16 + lx) * si;
        int by = (ty * 16 + ly) * si;
        for (int k = 0; k < pi(b, 20); ++k) {
            uint o = p(b, 19) + 4u * uint(k);
            int rx = int(blobs[o]);
            int ry = int(blobs[o + 1u]);
            int rw = int(blobs[o + 2u]);
            int rh = int(blobs[o + 3u]);
            if (rx <= bx && bx < rx + rw && ry <= by && by < ry + rh) return px;
        }
    }
    return pal(p(b, 12), index);
}

uvec4 paper(uint b, int x, int y, uvec4 px) {
    if (pi(b, 3) <= x && x < pi(b, 4)) return px;
    int si = int(g.s);
    int px_d = fdiv(x - pi(b, 2), si) - pi(b, 0);
    int py = y / si - pi(b, 1);
    if (py < 0 || py >= pi(b, 6)) return px;
    uint off = 0u;
    int first = 0;
    int cols = 0;
    if (px_d < pi(b, 7)) {
        off = p(b, 8);
        first = pi(b, 9);
        cols = pi(b, 10);
    } else if (px_d >= pi(b, 5) - pi(b, 7)) {
        off = p(b, 8) + p(b, 11);
        first = pi(b, 12);
        cols = pi(b, 13);
    } else {
        return px;
    }
    int c = px_d - first;
    if (c < 0 || c >= cols) return px;
    return unpack_colour(blobs[off + uint(py * cols + c)]);
}

uvec4 part(uint b, int x, int y, uvec4 px) {
    int rx = x - pi(b, 0) - pi(b, 2);
    int ry = y - pi(b, 1) - pi(b, 3);
    uint i = uint(ry * pi(b, 4) + rx);
    uint base = byte_at(p(b, 6), i);
    uint c = byte_at(p(b, 8), i);
    if (base == 0u && c == 0u) return px;
    uint ink = (p(b, 10) & 1u) != 0u ? byte_at(p(b, 9), i) : p(b, 10) >> 8;
    uvec4 fg = pal(p(b, 7), ink);
    uvec4 under = base != 0u ? pal(p(b, 7), base) : px;
    if (c == 255u || (under.a == 0u && c > 0u)) return uvec4(fg.r, fg.g, fg.b, c == 255u ? 255u : c);
    return uvec4(mix8(under.r, fg.r, c), mix8(under.g, fg.g, c), mix8(under.b, fg.b, c), 255u);
}

uvec4 triangles(uint b, int x, int y, uvec4 px) {
    uint k = p(b, 4);
    uint row = uint(y - pi(b, 2));
    for (uint t = 0u; t < k; ++t) {
        uint r = blobs[p(b, 3) + row * k + t];
        if (int(r & 65535u) <= x && x < int(r >> 16)) return unpack_colour(p(b, 0));
    }
    return px;
}

uvec4 text(uint b, int x, int y, uvec4 px) {
    uint d = blobs[p(b, 3) + uint((y - pi(b, 1)) * pi(b, 2) + x - pi(b, 0))];
    if ((p(b, 7) & 2u) != 0u && (d & 512u) != 0u) px = unpack_colour(p(b, 6));
    if ((p(b, 7) & 1u) != 0u && (d & 256u) != 0u) px = unpack_colour(p(b, 5));
    uint cov = d & 255u;
    if (cov != 0u) {
        uvec4 fg = unpack_colour(p(b, 4));
        if (px.a == 0u) return uvec4(fg.r, fg.g, fg.b, cov);
        return uvec4(mix8(px.r, fg.r, cov), mix8(px.g, fg.g, cov), mix8(px.b, fg.b, cov), 255u);
    }
    return px;
}

uvec4 legend_blend(uint b, int x, int y, uvec4 px) {
    uint i = uint((y - pi(b, 2)) * pi(b, 3) + x - pi(b, 1));
    uint cov = byte_at(p(b, 4), i);
    if (cov == 0u) return px;
    uvec4 c = unpack_colour(p(b, 0));
    if (px.a == 0u) return uvec4(c.r, c.g, c.b, cov);
    return uvec4(mix8(px.r, c.r, cov), mix8(px.g, c.g, cov), mix8(px.b, c.b, cov), max(px.a, cov));
}

uvec4 image(uint b, int x, int y, uvec4 px) {
    uvec4 src = unpack_colour(blobs[p(b, 3) + uint((y - pi(b, 1)) * pi(b, 2) + x - pi(b, 0))]);
    uvec4 under = px;
    if (under.a == 0u) {
        if (p(b, 5) == 0u) return src;
        under = unpack_colour(p(b, 4));
    }
    uint a = src.a;
    if (a == 0u) return under;
    uint ua = under.a;
    uint oa = a * 255u + ua * (255u - a);
    uint k = ua * (255u - a);
    return uvec4((src.r * a * 255u + under.r * k + oa / 2u) / oa, (src.g * a * 255u + under.g * k + oa / 2u) / oa,
                 (src.b * a * 255u + under.b * k + oa / 2u) / oa, (oa + 127u) / 255u);
}

uvec4 resample(uint b, int x, int y, uvec4 px) {
    uint list = blobs[p(b, 3) + uint((y - pi(b, 1)) * pi(b, 2) + x - pi(b, 0))];
    if (list == 0xFFFFFFFFu) return px;
    uint o = p(b, 4) + 4u * list;
    if (blobs[o + 3u] == 0u) return px;
    uvec4 c = unpack_colour(blobs[o]);
    float a = uintBitsToFloat(blobs[o + 1u]);
    if (a >= 1.0) return uvec4(c.r, c.g, c.b, 255u);
    if (px.a == 0u) return c;
    float oma = uintBitsToFloat(blobs[o + 2u]);
    return uvec4(fmix(px.r, c.r, a, oma), fmix(px.g, c.g, a, oma), fmix(px.b, c.b, a, oma), max(px.a, c.a));
}

// An if chain rather than a switch: a switch whose every case returns crashes the optimiser of
// the glslc the build uses.
uvec4 apply_record(uint b, int x, int y, uvec4 px) {
    uint kind = frame[b];
    if (kind == 1u) return slot(b, x, y, px);
    if (kind == 2u) return paper(b, x, y, px);
    if (kind == 3u) return part(b, x, y, px);
    if (kind == 4u) return unpack_colour(p(b, 0));
    if (kind == 5u) return triangles(b, x, y, px);
    if (kind == 6u) return text(b, x, y, px);
    if (kind == 7u) return legend_blend(b, x, y, px);
    if (kind == 8u) return image(b, x, y, px);
    if (kind == 9u) return resample(b, x, y, px);
    return px;
}

void main() {
    uint wx = gl_WorkGroupID.x;
    uint bin = frame[g.dirty_off + gl_WorkGroupID.y];
    // The 16 workgroups of a row each take one 16 × 16 tile of the bin's 64 × 64 pixels.
    uint x = (bin % g.bins_x) * (1u << BIN_SHIFT) + (wx % 4u) * 16u + gl_LocalInvocationID.x;
    uint y = (bin / g.bins_x) * (1u << BIN_SHIFT) + (wx / 4u) * 16u + gl_LocalInvocationID.y;
    if (x >= g.cw || y >= g.ch) return;
    uvec4 px = uvec4(0u);
    uint first = frame[g.bins_off + bin];
    uint end = frame[g.bins_off + bin + 1u];
    for (uint e = first; e < end; ++e) {
        uint b = frame[g.entries_off + e] * 32u;
        if (x < frame[b + 1u] || y < frame[b + 2u] || x >= frame[b + 3u] || y >= frame[b + 4u]) continue;
        // A framed slot keeps out of the columns outside the design on its rows.
        if (y >= frame[b + 7u] && y < frame[b + 8u] && (x < frame[b + 5u] || x >= frame[b + 6u])) continue;
        px = apply_record(b, int(x), int(y), px);
    }
    // The backdrop under the design rectangle; each channel wraps modulo 256, as the CPU's does.
    if (g.bd_on != 0u && g.bd_x0 <= x && x < g.bd_x1 && y < g.bd_y1) {
        uint under = 255u - px.a;
        uvec3 bd = uvec3(g.bd_rgb & 255u, (g.bd_rgb >> 8) & 255u, (g.bd_rgb >> 16) & 255u);
        px.rgb = (px.rgb + bd * under / 255u) & uvec3(255u);
        px.a = 255u;
    }
    imageStore(out_image, ivec2(int(x), int(y)), vec4(px) / 255.0);
}
