#version 450
// Opaque red at half alpha, for alpha to coverage. The strip's uv is read (it is always at
// least 0) so the stages' interfaces match.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    colour = vec4(1.0, 0.0, 0.0, 0.5 * step(-1.0, uv.x));
}
