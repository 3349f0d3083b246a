// The frame uniform and the samplers shared by the world pass's stages (set = group).
layout(set = 0, binding = 0) uniform Frame {
    mat4 view_proj;
    mat4 view;        // its z row gives the eye-space depth, positive in front
    vec4 fog_colour;  // linear light, w = 1
    vec4 fog;         // start, end, on, 0
    vec4 shade;       // sampling mode, alpha to coverage, ground variation, ground detiling
    vec4 fade;        // start, end, on, 0
    vec4 depth;       // fine, k, c, fine steps per octave
    vec4 origin;      // xyz: what positions are relative to; w: 1 / instances
} frame;
layout(set = 0, binding = 1) uniform sampler nearest_sampler;
layout(set = 0, binding = 2) uniform sampler filtered_sampler;
