/*
 * Gives the shape builders a source's base colour and its colour and float values at t, evaluated
 * with the source's resolver or an empty one.
 */
#include "render/particles/particle_source.h"

namespace render {

const qb::ValueResolver& ParticleSource::resolver() const {
    // Static, because the caller gets a reference that must outlive the call.
    static const qb::ValueResolver none;
    return values ? *values : none;
}

Rgba base_colour(const ParticleSource& s) {
    Rgba c = s.def().colour.constant;
    if (const game::Rgba* o = s.colour_override) {
        c[0] = (*o)[0];
        c[1] = (*o)[1];
        c[2] = (*o)[2];
        if ((*o)[3] >= 0.0f) c[3] = (*o)[3];
    }
    return c;
}

Rgba colour_at(const ParticleSource& s, const qb::ColorValue& value, float t) { return value.eval(t, s.resolver()); }

float value_at(const ParticleSource& s, const qb::FloatValue& value, float t) { return value.eval(t, s.resolver()); }

}  // namespace render
