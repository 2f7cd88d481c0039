#pragma once
// One particle instance as the shape builders see it: its definition, its
// particles (its own or the shared instance's), the object's placement and
// what the particle system holds for it (colour override, remembered
// colours). The renderer fills one per instance and pass from the world;
// tests fill it directly.
#include <span>
#include <vector>

#include "assets/particles.h"
#include "game/particles/particle_settings.h"
#include "game/particles/particle_system.h"
#include "render/particles/particle_view.h"

namespace render {

struct ParticleSource {
    const game::RendererSettings* settings = nullptr;  // its def is the definition
    std::span<const game::Particle> particles;
    qb::Transform placement;  // the object's world placement (identity without object)
    Vec3 inherited_velocity{};
    // The particle system's colour override for the definition's colour
    // value; a < 0 keeps the definition's alpha. Null: none.
    const game::Rgba* colour_override = nullptr;
    // The instance's remembered colours (colour mode 0); null: none kept.
    std::vector<game::Rgba>* remembered = nullptr;
    // The object is a cone affector, with its inner and outer angle in degrees.
    bool cone = false;
    float cone_inner_angle = 0;
    float cone_outer_angle = 0;
    float scene_ms = 0;  // the object's scene clock
    // Live values of the object for the definition's animated values.
    const qb::ValueResolver* values = nullptr;

    const qb::ParticleRendererDef& def() const { return *settings->def; }
    const qb::ValueResolver& resolver() const;
};

// The definition's base colour with the override applied (r, g, b always,
// a when the override's is 0 or more), not premultiplied.
Rgba base_colour(const ParticleSource& s);

// A colour value at t, evaluated with the source's live values.
Rgba colour_at(const ParticleSource& s, const qb::ColorValue& value, float t);
float value_at(const ParticleSource& s, const qb::FloatValue& value, float t);

}  // namespace render
