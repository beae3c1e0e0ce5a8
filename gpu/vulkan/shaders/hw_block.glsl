// The 44-word hardware-transform block, one slot per draw, bound with a dynamic offset.
layout(std140, set = 1, binding = 0) uniform HwBlock {
    vec4 row[11];
} block;
