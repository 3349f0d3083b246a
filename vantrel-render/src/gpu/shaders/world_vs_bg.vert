#version 450
// Coloured backgrounds and effect quads: positions are already normalized device coordinates,
// z the stored depth.
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 out_colour;

void main() {
    gl_Position = vec4(pos, 1.0);
    out_colour = colour;
}
