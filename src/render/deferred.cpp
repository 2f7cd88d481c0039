/*
 * Records batch draws as closures to be replayed later, and replays the top layer in sorted order.
 * defer copies the pass state a draw depends on, because that state may have changed by the time
 * the closure runs, and gives the draw a sort position. draw_top_layer orders a list by view z and
 * layer, runs it with the top pass flag set, and empties it.
 */
#include "render/deferred.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <numeric>
#include <optional>

#include "render/context.h"
#include "render/gl.h"
#include "render/mesh_program.h"

namespace render {

namespace {

std::array<float, 3> transformed(const std::array<float, 16>& m, const std::array<float, 3>& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

}  // namespace

// The batch and the context are held by address and must outlive the entry in the sink; the light
// position is copied, while owner stays a plain pointer.
void defer(Context& cx, std::vector<DeferredDraw>& sink, unsigned program, const MeshBatch& batch,
           const std::array<float, 3>* light_position, const void* owner) {
    // The model matrix comes from the copy kept beside the program: reading
    // the uniform back would stall the pipeline once per deferred batch.
    const std::array<float, 16> model = cx.pass.model;
    const std::array<float, 16> vp = cx.pass.vp;
    const std::array<float, 3> eye = cx.pass.eye;
    const std::optional<std::array<float, 3>> light =
        light_position ? std::optional<std::array<float, 3>>(*light_position) : std::nullopt;
    std::optional<qb::ValueResolver> live;
    if (cx.pass.item_live) live = *cx.pass.item_live;

    DeferredDraw draw;
    draw.batch = &batch;
    if (light) {
        draw.position = *light;
    } else {
        for (std::size_t k = 0; k < 3; ++k) draw.position[k] = (batch.bounds_min[k] + batch.bounds_max[k]) * 0.5f;
        // Only top layer batches have their bounds centre moved by the model matrix; a given light
        // position is used as it stands.
        if (batch.top_layer) draw.position = transformed(model, draw.position);
    }
    draw.sort_bias = batch.sort_bias;
    // At least one stage, so that a batch without textures does not cancel its sort bias in the
    // product top_layer_order forms.
    draw.stage_count = std::max(batch.stages, 1);
    const MeshBatch* target = &batch;
    draw.draw = [&cx, program, model, vp, eye, light, owner, live, target] {
        use_mesh_program(cx, program, vp.data(), eye.data());
        set_model(cx, program, model.data());
        // Points into the closure's own copy of the resolver, and is reset after the draw so that
        // it cannot dangle once the list is cleared.
        cx.pass.item_live = live ? &*live : nullptr;
        draw_batch_list(cx, program, {target}, light ? &*light : nullptr, owner);
        cx.pass.item_live = nullptr;
    };
    sink.push_back(std::move(draw));
}

std::vector<std::size_t> top_layer_order(const std::vector<DeferredDraw>& list, const float* view) {
    std::vector<float> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::array<float, 3>& p = list[i].position;
        // Widened before multiplying, so two large ints cannot overflow. Each unit adds 1000 to
        // the key: bias 1 with 2 stages at view z -500 gives 1500 and goes ahead of bias 0 at
        // -100.
        const std::int64_t layer = std::int64_t(list[i].sort_bias) * std::int64_t(list[i].stage_count);
        keys[i] = view[2] * p[0] + view[6] * p[1] + view[10] * p[2] + view[14] + 1000.0f * float(layer);
        // A NaN would break the sort's order; such a draw goes last.
        if (std::isnan(keys[i])) keys[i] = -std::numeric_limits<float>::infinity();
    }
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Largest key first; the stable sort keeps equal keys in the order they were deferred.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    return order;
}

void draw_top_layer(Context& cx, std::vector<DeferredDraw>& list, const float* view) {
    const std::vector<std::size_t> order = top_layer_order(list, view);
    cx.pass.top_pass = true;
    for (const std::size_t i : order)
        if (list[i].draw) list[i].draw();
    cx.pass.top_pass = false;
    list.clear();
}

}  // namespace render
