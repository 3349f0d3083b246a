#version 450
// A 4-vertex triangle strip over the whole viewport; uv runs 0 to 1, top left first.

layout(location = 0) out vec2 out_uv;

void main() {
    const vec2 uv = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
    out_uv = uv;
    gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}
