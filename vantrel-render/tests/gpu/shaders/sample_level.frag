#version 450
// One level of a group-1 texture, chosen by a uniform, through a group-0 sampler.
layout(set = 0, binding = 0) uniform Params {
    vec4 level;
} params;
layout(set = 0, binding = 1) uniform sampler page_sampler;
layout(set = 1, binding = 0) uniform texture2D page;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    colour = textureLod(sampler2D(page, page_sampler), uv, params.level.x);
}
