#version 450
// A position per vertex, straight to clip space.
layout(location = 0) in vec2 pos;

void main() {
    gl_Position = vec4(pos, 0.5, 1.0);
}
