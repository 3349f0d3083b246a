#version 450
// A position and a colour per vertex; the colour goes on flat, from the provoking vertex.
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 colour;
layout(location = 0) flat out vec4 flat_colour;

void main() {
    flat_colour = colour;
    gl_Position = vec4(pos, 0.5, 1.0);
}
