#version 450
// The canvas over the frame, sampled by hand with texel loads. Every texel goes through the
// source game's alpha test (palette index 0 and coverage under one half are transparent), so
// a filtered colour only ever mixes fully opaque and fully transparent texels, premultiplied.
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0) uniform texture2D canvas;
layout(set = 0, binding = 1) uniform Params {
    vec2 tex;
    vec2 dst;
    uint mode;
} params;

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_colour;

const uint NEAREST = 0u;
const uint PLAIN_BILINEAR = 2u;

vec4 fetch(vec2 p) {
    const ivec2 last = ivec2(params.tex) - ivec2(1);
    const ivec2 at = clamp(ivec2(p), ivec2(0), last);
    const vec4 t = texelFetch(canvas, at, 0);
    const float a = t.a >= 0.5 ? 1.0 : 0.0;
    return vec4(t.rgb * a, a);
}

void main() {
    const vec2 x = in_uv * params.tex;
    vec4 c;
    if (params.mode == NEAREST) {
        c = fetch(floor(x));
    } else {
        // The whole-number prescale: inside the middle of a texel the texel itself, over its
        // outer 0.5 / p on each side a linear blend towards the neighbour.
        vec2 p = max(ceil(params.dst / params.tex - 0.0001), vec2(1.0));
        if (params.mode == PLAIN_BILINEAR) p = vec2(1.0);
        const vec2 base = floor(x);
        const vec2 d = x - base - 0.5;
        const vec2 range = 0.5 - 0.5 / p;
        const vec2 q = base + (d - clamp(d, -range, range)) * p;
        const vec2 i = floor(q);
        const vec2 w = q - i;
        c = mix(mix(fetch(i), fetch(i + vec2(1.0, 0.0)), w.x), mix(fetch(i + vec2(0.0, 1.0)), fetch(i + vec2(1.0, 1.0)), w.x),
                w.y);
    }
    if (c.a <= 0.0) discard;
    out_colour = c;
}
