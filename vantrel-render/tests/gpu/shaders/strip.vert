#version 450
// The whole target as a four-vertex triangle strip, without vertex buffers; uv (0, 0) at the
// top left.
layout(location = 0) out vec2 uv;

void main() {
    const vec2 corner = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
    uv = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
