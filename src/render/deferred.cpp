#include "render/deferred.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <numeric>
#include <optional>

#include "render/gl.h"
#include "render/mesh_program.h"

namespace render {

namespace {

std::vector<DeferredDraw>* g_sink = nullptr;
std::vector<DeferredDraw>* g_top_sink = nullptr;

std::array<float, 3> transformed(const std::array<float, 16>& m, const std::array<float, 3>& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

}  // namespace

void set_transparent_sink(std::vector<DeferredDraw>* sink) { g_sink = sink; }
void set_top_sink(std::vector<DeferredDraw>* sink) { g_top_sink = sink; }
std::vector<DeferredDraw>* transparent_sink() { return g_sink; }
std::vector<DeferredDraw>* top_sink() { return g_top_sink; }

void defer(std::vector<DeferredDraw>& sink, unsigned program, const MeshBatch& batch,
           const std::array<float, 3>* light_position, const void* owner) {
    // The model matrix comes from the copy kept beside the program: reading
    // the uniform back would stall the pipeline once per deferred batch.
    const std::array<float, 16> model = current_model();
    const std::array<float, 16> vp = current_vp();
    const std::array<float, 3> eye = current_eye();
    const std::optional<std::array<float, 3>> light =
        light_position ? std::optional<std::array<float, 3>>(*light_position) : std::nullopt;
    std::optional<qb::ValueResolver> live;
    if (g_item_live) live = *g_item_live;

    DeferredDraw draw;
    draw.batch = &batch;
    if (light) {
        draw.position = *light;
    } else {
        for (std::size_t k = 0; k < 3; ++k) draw.position[k] = (batch.bounds_min[k] + batch.bounds_max[k]) * 0.5f;
        if (batch.top_layer) draw.position = transformed(model, draw.position);
    }
    draw.sort_bias = batch.sort_bias;
    draw.stage_count = std::max(batch.stages, 1);
    const MeshBatch* target = &batch;
    draw.draw = [program, model, vp, eye, light, owner, live, target] {
        use_mesh_program(program, vp.data(), eye.data());
        set_model(program, model.data());
        g_item_live = live ? &*live : nullptr;
        draw_batch_list(program, {target}, light ? &*light : nullptr, owner);
        g_item_live = nullptr;
    };
    sink.push_back(std::move(draw));
}

std::vector<std::size_t> top_layer_order(const std::vector<DeferredDraw>& list, const float* view) {
    std::vector<float> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::array<float, 3>& p = list[i].position;
        const std::int64_t layer = std::int64_t(list[i].sort_bias) * std::int64_t(list[i].stage_count);
        keys[i] = view[2] * p[0] + view[6] * p[1] + view[10] * p[2] + view[14] + 1000.0f * float(layer);
        // A NaN would break the sort's order; such a draw goes last.
        if (std::isnan(keys[i])) keys[i] = -std::numeric_limits<float>::infinity();
    }
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    return order;
}

void draw_top_layer(std::vector<DeferredDraw>& list, const float* view) {
    const std::vector<std::size_t> order = top_layer_order(list, view);
    g_top_pass = true;
    for (const std::size_t i : order)
        if (list[i].draw) list[i].draw();
    g_top_pass = false;
    list.clear();
}

}  // namespace render
