#pragma once
// Batches that cannot be drawn in the order the renderers meet them:
// transparent ones, handed to the particle renderer to draw among the
// particles, and top-layer ones, drawn last in their own order. Each is a
// callback that holds everything needed to draw its batch later.
#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "render/batches.h"

namespace render {

class Context;

struct DeferredDraw {
    const MeshBatch* batch = nullptr;  // must outlive the list; also the draw's key
    std::array<float, 3> position{};   // reference point for depth ordering
    std::function<void()> draw;
    int sort_bias = 0;
    int stage_count = 1;  // at least 1
};

// Postpones one batch into a sink with the program, matrices, eye, lighting
// point, owner and live values in effect now. The draw runs in the same
// context.
void defer(Context& cx, std::vector<DeferredDraw>& sink, unsigned program, const MeshBatch& batch,
           const std::array<float, 3>* light_position, const void* owner);

// The order draw_top_layer draws in: a stable sort, descending, by view
// depth plus 1000 x (sort bias x stage count). view is column-major.
std::vector<std::size_t> top_layer_order(const std::vector<DeferredDraw>& list, const float* view);

// Orders, draws and empties the top layer.
void draw_top_layer(Context& cx, std::vector<DeferredDraw>& list, const float* view);

}  // namespace render
