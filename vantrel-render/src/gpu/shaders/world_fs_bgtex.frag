#version 450
layout(set = 1, binding = 0) uniform texture2D page;
layout(set = 1, binding = 1) uniform sampler page_sampler;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 out_colour;

void main() {
    vec4 texel = texture(sampler2D(page, page_sampler), uv);
    if (texel.a < 0.5) discard;
    out_colour = vec4(texel.rgb, 1.0);
}
