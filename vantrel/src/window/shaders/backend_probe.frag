#version 450
// The backend probe's fragment stage: one sample of a texture through a sampler, the smallest
// program that needs a sampled-texture binding and a derived layout.
layout(set = 0, binding = 0) uniform texture2D t;
layout(set = 0, binding = 1) uniform sampler s;
layout(location = 0) out vec4 colour;
void main() { colour = texture(sampler2D(t, s), vec2(0.5, 0.5)); }
