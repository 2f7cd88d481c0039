#pragma once
// The lights of a frame: gathered from the world's sphere and cone
// affectors into the one light state that the mesh passes, the projector
// splashes and the shadows read, with the render affectors each light
// touches. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets/scene.h"

namespace game {
class World;
struct GameObject;
}  // namespace game

namespace render {

class Context;

struct SceneLight {
    std::uint32_t kind = 0;  // 0 sphere, 1 cone
    std::array<float, 3> position{0, 0, 0};
    qb::Transform placement;  // a cone's axis is its local z
    float inner_range = 0.0f;
    float outer_range = 0.0f;
    float inner_angle = 0.0f;  // degrees, half-angles
    float outer_angle = 0.0f;
    float near_distance = 0.0f;
    float axial_start = 0.0f;
    std::array<float, 3> colour{1, 1, 1};
    float intensity = 1.0f;
    std::uint32_t mask = 6;  // 2 vertex lighting; 4, 8, 16 the projector kinds
    bool is_static = false;
    bool lights_all = true;
    std::vector<const game::GameObject*> reaches;
    std::uint32_t own_image = 0;
    std::uint32_t blend = 0;
    bool has_image = false;
    std::string name;
    std::uint32_t object_handle = 0;
    std::uint32_t data_index = 0;
    bool projects = true;

    // Whether the light applies to an owner.
    bool lights(const void* owner) const;
    // The falloff at a world point, 0 to 1, without the intensity.
    float affector_intensity(const std::array<float, 3>& point) const;
};

struct FrameLights {
    std::vector<std::pair<game::GameObject*, game::GameObject*>> render_affectors;  // (affector, owner)
    std::set<game::GameObject*> owners;
};

struct Lighting {
    std::array<float, 3> ambient{0.3f, 0.3f, 0.3f};
    std::vector<SceneLight> lights;
    int gathering = 0;
    int mode = 0;
    int settings_serial = 0;
    const void* scene = nullptr;
};

// Rebuilds the context's lights from the world; mode 0 game view, 1 GUI
// scene, 2 model preview. An empty filter accepts everything. The settings
// serial is the front end's count of render-option changes.
FrameLights collect_lights(Context& cx, game::World& world, int frame,
                           const std::function<bool(const game::GameObject*)>& filter, int mode,
                           int settings_serial = 0);

// The vertex lights chosen for a point: up to eight, brightest first, ties
// to the lower index; unused entries zero.
struct VertexLights {
    int count = 0;
    std::array<std::array<float, 3>, 8> position{};
    std::array<std::array<float, 3>, 8> diffuse{};
};
// A light considered for a point, in the caller's scratch list (reused so a
// frame's batches allocate nothing).
struct VertexLightPick {
    float key;
    std::size_t index;
    std::array<float, 3> diffuse;
};
VertexLights select_vertex_lights(const std::vector<SceneLight>& lights, const std::array<float, 3>& position,
                                  bool skip_static, const void* owner, std::vector<VertexLightPick>& picks);

}  // namespace render
