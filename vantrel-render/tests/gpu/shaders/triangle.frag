#version 450
// Opaque red at a depth of its own, so the depth attachment shows the shader's value rather
// than the interpolated 0.5.
layout(location = 0) out vec4 colour;

void main() {
    colour = vec4(1.0, 0.0, 0.0, 1.0);
    gl_FragDepth = 0.25;
}
