#version 450
// Stores word y × width + x of the buffer as the colour R | G << 8 | B << 16 | A << 24 of pixel (x, y).
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, std430) readonly buffer Words { uint width; uint words[]; };
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D target;

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    uint c = words[p.y * width + p.x];
    imageStore(target, ivec2(p), vec4(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24) / 255.0);
}
