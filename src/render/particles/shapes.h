#pragma once
// The particle shapes other than billboarded quads: hit sparks, the attack
// trailers' ribbons, the pyramids of "FourFaceTriangle" instances, the
// rings of "Ring" instances, point-streamer trails and the ribbons of
// "StreamParticleRenderer" instances. Each builder appends triangles to one
// batch's vertices; quads are two triangles (corner 0, 1, 2) and
// (corner 0, 2, 3), except ring segments.
#include <vector>

#include "game/particles/particle_system.h"
#include "render/particles/particle_source.h"
#include "render/particles/particle_view.h"

namespace render {

// Working lists of the projected shapes, kept by the caller so that a warm
// frame allocates nothing.
struct ShapeScratch {
    struct Section {
        Vec3 position{};
        float width = 0, alpha = 0, v = 0;
        float depth = 0, distance = 0, sx = 0, sy = 0;
        bool near = false;
    };
    std::vector<Section> sections;
    struct Offset {
        float x = 0, y = 0;
        int count = 0;
    };
    std::vector<Offset> offsets;
};

// Six vertices per spark whose life is above 0: a kite from just ahead of
// its head to behind its tail, white-yellow when fresh, red, then black.
void build_sparks(const ParticleView& view, const game::SparkEmitter& emitter, std::vector<ParticleVertex>& out);

// One quad per pair of consecutive points that the ribbon joins: neither
// breaks and the later one's life is not negative.
void build_trailer(const game::AttackTrailer& trailer, std::vector<ParticleVertex>& out);

// Nine vertices per particle: three faces from the base corners to the apex.
void build_triangles(const ParticleView& view, const ParticleSource& source, std::vector<ParticleVertex>& out);

// 120 vertices per particle: 20 segments between an inner and an outer circle.
void build_ring(const ParticleView& view, const ParticleSource& source, std::vector<ParticleVertex>& out);

// A camera-facing ribbon through the trail's points and, last, the owner's
// position now; additive unless the streamer's mode is 2.
void build_trail(const ParticleView& view, const game::Trail& trail, const Vec3& owner, float now,
                 std::vector<ParticleVertex>& out, ShapeScratch& scratch);

// Camera-facing ribbons through runs of the instance's particles.
void build_stream(const ParticleView& view, const ParticleSource& source, std::vector<ParticleVertex>& out,
                  ShapeScratch& scratch);

// Whether a trail draws additively: the streamer's mode, like a renderer's
// blend mode, is 2 for alpha blending.
bool trail_additive(const game::Trail& trail);

}  // namespace render
