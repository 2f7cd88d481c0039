#pragma once
// Billboarded quads: every particle of a "BillboardedQuad" instance becomes
// one textured quad, two triangles (corner 0, 1, 2) and (corner 0, 2, 3) of
// six vertices with one colour. The instance's colour and fade are worked
// out once; then each particle gets its visibility tests, size, colour,
// atlas cell, glow dimming (glow passes) and the corners of one of 24
// orientation modes.
#include <cstdint>
#include <vector>

#include "render/particles/particle_source.h"
#include "render/particles/particle_view.h"

namespace render {

// How an orientation mode builds its corners.
enum class QuadFacing : std::uint8_t {
    kNone,           // draws nothing
    kCamera,         // 0: facing the camera, grown by the pixel size
    kTurned,         // 13: facing the camera, turned by the particle's rotation
    kStreak,         // 1, 3, 4, 5: stretched along an axis on screen
    kAxis,           // 6, 7, 9, 11, 16, 17: locked to an axis, turned to the eye
    kWorldPlane,     // 14, 18, 19, 20: in a plane of the frame
    kObjectPlane,    // 15: in the object's first two axes
    kParticlePlane,  // 21, 22, 23: in two of the particle's own axes
};

// Where a streak's or an axis-locked quad's axis comes from, or which plane
// a plane mode uses.
enum class QuadAxis : std::uint8_t {
    kNone,
    kToObject,     // the object's origin minus the particle
    kVelocity,     // the particle's velocity
    kInherited,    // the instance's inherited velocity
    kObject0,      // the object's axes
    kObject1,
    kObject2,
    kParticle0,    // the particle's orientation axes
    kParticle1,
    kParticle2,
    kXY,           // world planes, or the particle's axes (1, 2), (1, 3), (2, 3)
    kXZ,
    kYZ,
};

struct QuadMode {
    QuadFacing facing;
    QuadAxis axis;
};

// The 24 orientation modes; values outside 0 to 23 draw nothing.
QuadMode quad_mode(std::int32_t mode);

// Appends the instance's quads. In a glow pass the colours are dimmed by
// the glow factor and the distance to the eye. Colour mode 0 extends the
// source's remembered colours to one per particle.
void build_quads(const ParticleView& view, const ParticleSource& source, std::vector<ParticleVertex>& out);

// The atlas cell of an atlas mode: origin (u, v) and size. Mode 1 takes the
// frame of the age (frame 16, at age 1, is cell 0 again), mode 2 the
// serial's low four bits; other modes the whole texture.
struct AtlasCell {
    float u = 0, v = 0, size = 1;
};
AtlasCell atlas_cell(std::int32_t atlas_mode, float t, std::int32_t serial);

// The glow pass's brightness for a glow factor at a distance from the eye:
// min(0.25 x factor, 1) x exp(-0.0007 x distance), about half at 990 units.
float glow_dimming(float glow_factor, float distance);

}  // namespace render
