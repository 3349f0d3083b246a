#version 450
// Track lines, in world space relative to the origin.
#include "world_frame.glsl"

layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 out_colour;

void main() {
    gl_Position = frame.view_proj * vec4(pos, 1.0);
    out_colour = colour;
}
