#version 450
// The textured world triangles.
#include "world_frame.glsl"

layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec2 tile;
layout(location = 3) in vec4 rect;
layout(location = 4) in uint surface;
layout(location = 5) in uint order;

layout(location = 0) out vec2 out_uv;
layout(location = 1) out float out_eye_depth;
layout(location = 2) out vec3 out_world;
layout(location = 3) out vec2 out_tile;
layout(location = 4) flat out vec4 out_rect;
layout(location = 5) flat out uint out_surface;
layout(location = 6) flat out float out_order;

void main() {
    gl_Position = frame.view_proj * vec4(pos, 1.0);
    out_eye_depth = (frame.view * vec4(pos, 1.0)).z;
    out_world = pos + frame.origin.xyz;
    out_uv = uv;
    out_tile = tile;
    out_rect = rect;
    out_surface = surface;
    // The instances of a frame spread over 0..1 in the order they were added.
    out_order = float(order) * frame.origin.w;
}
