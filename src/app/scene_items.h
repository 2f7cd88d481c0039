#pragma once
// The game view's actor-mesh items of a frame: the arena's moving pieces
// first, then the other actor meshes of the scene, each with its light
// owner, live values and image overrides.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/fighter_paint.h"
#include "game/world/world.h"
#include "render/actor_meshes.h"
#include "render/arena.h"
#include "render/context.h"
#include "render/scene_lights.h"

namespace app {

// The live values an actor's meshes draw with: from the actor up, the first
// ancestor that holds a named float for a direct child made from the asked
// data object answers it.
qb::ValueResolver actor_values(game::World& world, const game::GameObject* actor);

// A data object's live value: the float a world object keeps under the name
// of its first direct child made from that data object.
std::optional<float> live_value(const game::World& world, const qb::ObjectRef& ref);

// The splash pass of an actor-mesh renderer: the lights' splashes on the
// frame's targets, the splash images loaded with the first targets.
void throw_splashes(render::Context& cx, const qb::World& data, unsigned program,
                    const std::vector<render::SplashTarget>& targets);

class SceneItems {
public:
    SceneItems(game::World& world, FighterPaint& paint) : world_(world), paint_(paint) {}

    // The arena file changed or the GL objects went: the light owners are
    // found and installed again; `bake` also forgets the baked placements.
    void forget(bool bake);

    // Starts the frame's items with the arena's pieces that move (or left
    // their baked placement) and gives the arena renderer the moving set and,
    // once per load, the batches' light owners.
    void place_arena_pieces(const render::FrameLights& lights, int frame, const std::string& arena_key,
                            render::ArenaRenderer& arena);
    // Adds the other actor meshes the view shows.
    void add_actor_meshes(int width, int height, int frame);
    // The object whose lights apply to the object this frame, or null.
    game::GameObject* light_owner(game::GameObject* object);

    std::vector<render::ActorMeshRenderer::Item> items;

private:
    void add_arena_items(game::GameObject* root);
    render::ActorMeshRenderer::Item item_of(game::GameObject* object, bool arena_piece);

    game::World& world_;
    FighterPaint& paint_;
    // The moving arena pieces and light owners, kept per arena file.
    const qb::ObjectsFile* arena_file_ = nullptr;
    std::optional<render::ArenaBake> bake_;
    std::set<game::GameObject*> unbaked_;
    std::map<const game::GameObject*, game::GameObject*> owner_cache_;
    bool owners_installed_ = false;
    // This frame's light owners.
    std::set<game::GameObject*> frame_owners_;
};

}  // namespace app
