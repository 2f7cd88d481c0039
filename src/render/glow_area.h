#pragma once
// Where the glow passes drew something glowing since the glow target was
// last cleared, as a rectangle of the frame's normalised device
// coordinates. The glowing batches and particles note what they draw; the
// occluders only darken, so the target is black outside the rectangle and
// the glow post-process needs to add nothing there. Main thread only.
#include <array>
#include <cstddef>

namespace render {

struct GlowArea {
    bool any = false;       // something glowing was drawn
    bool everywhere = false;  // somewhere the rectangle cannot bound (behind the eye)
    std::array<float, 2> low{1.0f, 1.0f}, high{-1.0f, -1.0f};  // x, y in [-1, 1] once any
};

// Notes `count` world points (x, y, z at the start of every `stride`
// floats) drawn through the view-projection vp (column-major). Cleared by
// assigning an empty area.
void note_glow_points(GlowArea& area, const float* vp, const float* points, std::size_t count, std::size_t stride);
void note_glow_everywhere(GlowArea& area);

}  // namespace render
