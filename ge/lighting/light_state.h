// Vertex lighting: up to four lights evaluated per vertex in world space.
//
// `prepare_light_state` turns the lighting registers into floats (colours / 255, the GE's 24-bit
// floats, normalised directions) and keeps nothing derived beyond that, so building it once per
// draw or once per vertex gives the same colours. `light_vertex` computes one lit RGBA8 colour
// (red in the low byte). The viewer sits at infinity along +z; lights carry no alpha. Both are
// pure functions and run on any thread at once.
#pragma once

#include "ge/ge_state.h"
#include "runtime/types.h"

namespace marlix {

enum GeLightKind : u32 { light_directional = 0, light_point = 1 }; // 2 and 3: spot

struct GeLight {
    u8 enabled = 0;
    u32 components = 0; // 1 ambient + diffuse + specular; 2 powered diffuse; 0, 3 ambient + diffuse
    u32 kind = 0;
    float position[3] = {};
    float attenuation[3] = {};
    float spot_direction[3] = {};
    float spot_limit = 0.0f;
    float spot_exponent = 0.0f;
    float ambient[4] = {};
    float diffuse[4] = {};
    float specular[4] = {};
};

struct GeLightState {
    u8 enabled = 0;
    u32 material_sources = 0; // bit 0 ambient, 1 diffuse, 2 specular take the vertex colour
    float material_alpha = 0.0f;
    float material_ambient[4] = {};
    float material_diffuse[4] = {};
    float material_specular[4] = {};
    float material_emissive[3] = {};
    float global_ambient[4] = {};
    float specular_power = 0.0f;
    GeLight lights[4];
};

void prepare_light_state(GeLightState& out, bool has_colour, const GeState& state);

// `normal` is normalised in place unless `normal_is_unit` ((0, 0, 1) when degenerate).
u32 light_vertex(u32 colour, const float position[3], float normal[3], const GeLightState& state,
                 bool normal_is_unit);

// Normalises v in place; (0, 0, 1) when its squared length is <= 1e-30 or not finite.
void normalise_or_z(float v[3]);

} // namespace marlix
