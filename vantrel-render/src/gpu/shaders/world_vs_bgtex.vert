#version 450
// Textured backgrounds and page effect quads, in normalized device coordinates.
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 out_uv;

void main() {
    gl_Position = vec4(pos, 1.0);
    out_uv = uv;
}
