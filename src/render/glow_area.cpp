/*
 * Widens the caller's area to hold world points projected to normalised device coordinates, or
 * marks it unbounded when a point has no usable projection.
 */
#include "render/glow_area.h"

#include <algorithm>

namespace render {

namespace {

// Closer to the eye than this a point's projection is taken as unbounded.
constexpr float kNearest = 1e-6f;

void note_point(GlowArea& area, const float* vp, float x, float y, float z) {
    const float cx = vp[0] * x + vp[4] * y + vp[8] * z + vp[12];
    const float cy = vp[1] * x + vp[5] * y + vp[9] * z + vp[13];
    const float cw = vp[3] * x + vp[7] * y + vp[11] * z + vp[15];
    area.any = true;
    // Negated so that a NaN cw also counts as unbounded.
    if (!(cw > kNearest)) {
        area.everywhere = true;
        return;
    }
    const float nx = cx / cw, ny = cy / cw;
    // The inverted start lets the first point set both ends: nx 0.5 against low 1 and high -1
    // gives 0.5 twice.
    area.low = {std::min(area.low[0], nx), std::min(area.low[1], ny)};
    area.high = {std::max(area.high[0], nx), std::max(area.high[1], ny)};
}

}  // namespace

void note_glow_points(GlowArea& area, const float* vp, const float* points, std::size_t count, std::size_t stride) {
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = points + i * stride;
        note_point(area, vp, p[0], p[1], p[2]);
    }
}

void note_glow_everywhere(GlowArea& area) {
    area.any = true;
    area.everywhere = true;
}

}  // namespace render
