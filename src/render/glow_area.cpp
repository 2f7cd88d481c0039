#include "render/glow_area.h"

#include <algorithm>

namespace render {

namespace {

GlowArea g_area;

// Closer to the eye than this a point's projection is taken as unbounded.
constexpr float kNearest = 1e-6f;

void note_point(const float* vp, float x, float y, float z) {
    const float cx = vp[0] * x + vp[4] * y + vp[8] * z + vp[12];
    const float cy = vp[1] * x + vp[5] * y + vp[9] * z + vp[13];
    const float cw = vp[3] * x + vp[7] * y + vp[11] * z + vp[15];
    g_area.any = true;
    if (!(cw > kNearest)) {
        g_area.everywhere = true;
        return;
    }
    const float nx = cx / cw, ny = cy / cw;
    g_area.low = {std::min(g_area.low[0], nx), std::min(g_area.low[1], ny)};
    g_area.high = {std::max(g_area.high[0], nx), std::max(g_area.high[1], ny)};
}

}  // namespace

void note_glow_points(const float* vp, const float* points, std::size_t count, std::size_t stride) {
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = points + i * stride;
        note_point(vp, p[0], p[1], p[2]);
    }
}

void note_glow_everywhere() {
    g_area.any = true;
    g_area.everywhere = true;
}

const GlowArea& glow_area() { return g_area; }

void clear_glow_area() { g_area = {}; }

}  // namespace render
