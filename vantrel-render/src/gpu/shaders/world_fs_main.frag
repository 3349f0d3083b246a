#version 450
// The textured world triangles: colour key, sampling modes, alpha to coverage, ground
// variation and detiling, distance fade, fog and the stepped depth. The processor copies of
// the fog, fade, depth and noise arithmetic (vantrel/world/shading.hpp) must change with it.
//
// Built twice: VANTREL_GL_VARIANT is the single-sampler form, where mode 0 samples through
// filtered_sampler (bound to the nearest sampler then) and the key alpha is filtered by hand.
#include "world_frame.glsl"

layout(set = 1, binding = 0) uniform texture2D page;

layout(location = 0) in vec2 in_uv;
layout(location = 1) in float in_eye_depth;
layout(location = 2) in vec3 in_world;
layout(location = 3) in vec2 in_tile;
layout(location = 4) flat in vec4 in_rect;
layout(location = 5) flat in uint in_surface;
layout(location = 6) flat in float in_order;

layout(location = 0) out vec4 out_colour;

const uint SURFACE_GROUND = 1u;
const uint SURFACE_TILE_U = 2u;
const uint SURFACE_TILE_V = 4u;
const float DETILE_SCALE = 0.6;
const float FINE_ORDER_BIAS = 1e-4;

const uint DITHER[16] = uint[16](0u, 8u, 2u, 10u, 12u, 4u, 14u, 6u, 3u, 11u, 1u, 9u, 15u, 7u, 13u, 5u);

#ifdef VANTREL_GL_VARIANT
vec4 key_lookup(vec2 uv, vec2 gx, vec2 gy);
#endif

uint hash_u(uint x) {
    uint h = x * 747796405u + 2891336453u;
    h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
    return (h >> 22u) ^ h;
}

float hash2(vec2 p, uint seed) {
    ivec2 q = ivec2(p);
    return float(hash_u(uint(q.x) ^ hash_u(uint(q.y) ^ hash_u(seed)))) / 4294967295.0;
}

float value_noise(vec2 p, uint seed) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 s = f * f * (3.0 - 2.0 * f);
    float a = hash2(i, seed);
    float b = hash2(i + vec2(1.0, 0.0), seed);
    float c = hash2(i + vec2(0.0, 1.0), seed);
    float d = hash2(i + vec2(1.0, 1.0), seed);
    return mix(mix(a, b, s.x), mix(c, d, s.x), s.y);
}

vec3 ground_variation(vec2 xz) {
    float broad = value_noise(xz * 0.4, 1u);
    float fine = value_noise(xz * 1.5 + vec2(37.0, 11.0), 2u);
    float n = 0.7 * broad + 0.3 * fine - 0.5;
    float t = value_noise(xz * 0.25 + vec2(5.0, 91.0), 3u) - 0.5;
    return vec3(1.0 + 0.06 * t, 1.0, 1.0 - 0.08 * t) * (1.0 + 0.3 * n);
}

vec2 cap(vec2 g, float limit) {
    float l = length(g);
    return l > limit ? g * (limit / l) : g;
}

vec4 sample_page(vec2 uv, vec2 gx, vec2 gy, vec4 rect) {
    float m = frame.shade.x;
    if (m < 0.5) {
#ifdef VANTREL_GL_VARIANT
        return textureGrad(sampler2D(page, filtered_sampler), uv, gx, gy);
#else
        return textureGrad(sampler2D(page, nearest_sampler), uv, gx, gy);
#endif
    }
    // Whole pages wrap through the sampler; a sub-rectangle never reaches a level at which it
    // is under four texels wide, where its neighbours in the page would bleed in.
    float limit = 1e9;
    float smallest = min(rect.z, rect.w);
    if (smallest < 0.99) limit = 0.25 * smallest;
    vec2 cgx = cap(gx, limit);
    vec2 cgy = cap(gy, limit);
    if (m < 1.5) return textureGrad(sampler2D(page, filtered_sampler), uv, cgx, cgy);
    // Magnified axes keep sharp texels with a one-pixel antialiased edge; minified ones take
    // the trilinear, anisotropic lookup. The true derivatives choose the footprint.
    vec2 size = vec2(textureSize(sampler2D(page, filtered_sampler), 0));
    vec2 t = uv * size;
    vec2 footprint = max(abs(gx * size) + abs(gy * size), vec2(1e-6));
    // Measured from the nearest texel edge, so the inside of a texel samples its centre and
    // the ramp to the neighbour spans one pixel across the edge.
    vec2 seam = floor(t + 0.5);
    vec2 sharp = seam + clamp((t - seam) / footprint, -0.5, 0.5);
    vec2 p = mix(t, sharp, lessThan(footprint, vec2(1.0)));
    return textureGrad(sampler2D(page, filtered_sampler), p / size, cgx, cgy);
}

struct Variant {
    vec2 offset;
    vec2 scale;
};

Variant variant(float i, vec2 axes) {
    vec2 k = vec2(i, 0.0);
    Variant v;
    v.offset = vec2(hash2(k, 11u), hash2(k, 12u)) * axes;
    vec2 flip = vec2(hash2(k, 13u) < 0.5 ? -1.0 : 1.0, hash2(k, 14u) < 0.5 ? -1.0 : 1.0);
    v.scale = mix(vec2(1.0), flip, axes);
    return v;
}

vec4 variant_sample(Variant v, vec2 tile, vec2 axes, vec4 rect, vec2 gx, vec2 gy) {
    vec2 t = tile * v.scale + v.offset;
    vec2 local = mix(tile, fract(t), axes);
    return sample_page(rect.xy + local * rect.zw, gx * v.scale, gy * v.scale, rect);
}

vec4 detiled(vec3 world, vec2 tile, vec4 rect, uint surface, vec2 gx, vec2 gy) {
    vec2 axes = vec2((surface & SURFACE_TILE_U) != 0u ? 1.0 : 0.0, (surface & SURFACE_TILE_V) != 0u ? 1.0 : 0.0);
    float l = value_noise(world.xz * DETILE_SCALE, 7u) * 8.0;
    float i = floor(l);
    float f = fract(l);
    vec4 a = variant_sample(variant(i, axes), tile, axes, rect, gx, gy);
    vec4 b = variant_sample(variant(i + 1.0, axes), tile, axes, rect, gx, gy);
    // The seam follows the texels' own contrast.
    float w = smoothstep(0.2, 0.8, f - 0.1 * ((a.r - b.r) + (a.g - b.g) + (a.b - b.b)));
    return mix(a, b, w);
}

bool faded_out(float depth, vec2 pixel) {
    if (frame.fade.z == 0.0) return false;
    precise float t = clamp((depth - frame.fade.x) / (frame.fade.y - frame.fade.x), 0.0, 1.0);
    uvec2 p = uvec2(pixel) & 3u;
    return t > (float(DITHER[p.y * 4u + p.x]) + 0.5) / 16.0;
}

vec3 apply_fog(vec3 colour, float depth) {
    if (frame.fog.z == 0.0) return colour;
    precise float f = clamp((frame.fog.y - depth) / (frame.fog.y - frame.fog.x), 0.0, 1.0);
    precise vec3 result = mix(frame.fog_colour.rgb, colour, f);
    return result;
}

// Coplanar surfaces of different parts share a step despite rounding; inside the step the
// later instance lies nearer, as under the less-or-equal test on a 16-bit depth buffer,
// although the batches are drawn by page.
float stepped_depth(float r, float order) {
    precise float far_depth;
    precise float near_depth;
    if (frame.depth.x < 0.5) {
        precise float z = roundEven((1.0 - r) * 65535.0);
        far_depth = 1.0 - (z + 0.5) / 65535.0;
        near_depth = 1.0 - (z - 0.5) / 65535.0;
    } else {
        float k = frame.depth.y;
        float c = frame.depth.z;
        float n = frame.depth.w;
        precise float rb = r + (r + c) * FINE_ORDER_BIAS * order;
        precise float s = floor(log2(k / max(rb + c, 1e-30)) * n);
        far_depth = k / exp2((s + 1.0) / n) - c;
        near_depth = k / exp2(s / n) - c;
    }
    precise float result = clamp(far_depth + (near_depth - far_depth) * (0.25 + 0.5 * order), 0.0, 1.0);
    return result;
}

vec4 world_colour() {
    // Taken first, in uniform control flow; every later lookup passes them, so lookups in
    // branches and at wrapped coordinates choose the same footprint.
    vec2 gx = dFdx(in_uv);
    vec2 gy = dFdy(in_uv);
    bool ground = (in_surface & SURFACE_GROUND) != 0u;
    vec4 texel;
    if (ground && frame.shade.w > 0.5 && (in_surface & (SURFACE_TILE_U | SURFACE_TILE_V)) != 0u)
        texel = detiled(in_world, in_tile, in_rect, in_surface, gx, gy);
    else
        texel = sample_page(in_uv, gx, gy, in_rect);
    float alpha = 1.0;
    if (frame.shade.y > 0.5) {
#ifdef VANTREL_GL_VARIANT
        vec4 lin = key_lookup(in_uv, gx, gy);
#else
        vec4 lin = textureGrad(sampler2D(page, filtered_sampler), in_uv, gx, gy);
#endif
        // The bilinear key alpha sharpened to about one pixel.
        alpha = clamp((lin.a - 0.5) / max(fwidth(lin.a), 1e-4) + 0.5, 0.0, 1.0);
        // Keyed texels are stored as RGB 0, so the filtered colour is premultiplied by the key
        // alpha; dividing restores the opaque neighbours' colour.
        if (texel.a < 0.5 && lin.a > 0.0) texel = vec4(lin.rgb / lin.a, 1.0);
        if (alpha <= 0.0) discard;
    } else if (texel.a < 0.5) {
        discard;
    }
    if (faded_out(in_eye_depth, gl_FragCoord.xy)) discard;
    vec3 colour = texel.rgb;
    if (ground && frame.shade.z > 0.5) colour *= ground_variation(in_world.xz);
    return vec4(apply_fog(colour, in_eye_depth), alpha);
}

void main() {
    out_colour = world_colour();
    gl_FragDepth = stepped_depth(gl_FragCoord.z, in_order);
}

#ifdef VANTREL_GL_VARIANT
vec4 wrapped_texel(ivec2 p, ivec2 size) {
    return texelFetch(sampler2D(page, filtered_sampler), ((p % size) + size) % size, 0);
}

vec4 key_lookup(vec2 uv, vec2 gx, vec2 gy) {
    if (frame.shade.x >= 0.5) return textureGrad(sampler2D(page, filtered_sampler), uv, gx, gy);
    ivec2 size = textureSize(sampler2D(page, filtered_sampler), 0);
    vec2 t = uv * vec2(size) - 0.5;
    vec2 i = floor(t);
    vec2 f = t - floor(t);
    ivec2 b = ivec2(i);
    vec4 top = mix(wrapped_texel(b, size), wrapped_texel(b + ivec2(1, 0), size), f.x);
    vec4 bottom = mix(wrapped_texel(b + ivec2(0, 1), size), wrapped_texel(b + ivec2(1, 1), size), f.x);
    return mix(top, bottom, f.y);
}
#endif
