/*
 * Builds the list of actor meshes the game view draws in a frame. place_arena_pieces must run
 * first: it takes the frame's light owners, empties items and adds the arena pieces that move;
 * add_actor_meshes then appends the rest. Both fill items through item_of, which asks light_owner
 * and actor_values for what depends on an object's ancestors. The bake, the unbaked pieces and the
 * owner cache outlive the frame; forget drops the owner cache and, when asked, the bake.
 */
#include "app/scene_items.h"

#include <cstdio>

#include "data/switches.h"
#include "game/world/view_queries.h"
#include "render/textures.h"

namespace app {

std::optional<float> live_value(const game::World& world, const qb::ObjectRef& ref) {
    for (const auto& [object, floats] : world.named_floats) {
        if (object->destroyed) continue;
        for (const game::GameObject* child : object->children) {
            if (!child || child->file != ref.file || child->index != ref.index) continue;
            auto it = floats.find(child->name);
            if (it != floats.end()) return it->second;
            // Only the first child made from the asked data object counts; if it has no float, the
            // search moves on to the next object.
            break;
        }
    }
    return std::nullopt;
}

// The resolver keeps the world and the actor as plain pointers, so both must outlive it, and it
// reads the floats at the time of each call.
qb::ValueResolver actor_values(game::World& world, const game::GameObject* actor) {
    game::World* w = &world;
    return [w, actor](const qb::ObjectRef& ref) -> std::optional<float> {
        std::size_t n = 0;
        // The count bounds the climb by the number of world objects, so a loop in the parent links
        // ends instead of hanging.
        for (const game::GameObject* a = actor; a && n <= w->objects.size(); a = a->parent, ++n) {
            const auto floats = w->named_floats.find(a);
            if (floats == w->named_floats.end()) continue;
            for (const game::GameObject* child : a->children) {
                if (!child || child->file != ref.file || child->index != ref.index) continue;
                const auto it = floats->second.find(child->name);
                if (it != floats->second.end()) return it->second;
                break;
            }
        }
        return std::nullopt;
    };
}

void throw_splashes(render::Context& cx, const qb::World& data, unsigned program,
                    const std::vector<render::SplashTarget>& targets) {
    if (!targets.empty()) render::load_projector_images(cx, data);
    render::draw_splashes(cx, program, targets);
}

// Resetting bake_ makes the next place_arena_pieces rebuild it and empty unbaked_, even for the
// same file. The installed flag is cleared only here, so a newly loaded arena needs this call to
// get its light owners.
void SceneItems::forget(bool bake) {
    owners_installed_ = false;
    owner_cache_.clear();
    if (!bake) return;
    bake_.reset();
    arena_file_ = nullptr;
}

void SceneItems::place_arena_pieces(const render::FrameLights& lights, int frame, const std::string& arena_key,
                                    render::ArenaRenderer& arena) {
    frame_owners_ = lights.owners;
    items.clear();
    // 1. Pieces that left the scene are forgotten.
    std::erase_if(unbaked_, [](const game::GameObject* o) { return o->destroyed || !game::in_scene(o); });
    // 2. A new arena file starts its caches anew.
    const qb::ObjectsFile* file = arena_key.empty() ? nullptr : world_.data.file(arena_key);
    if (file != arena_file_ || !bake_) {
        arena_file_ = file;
        bake_.emplace(file, &world_.data);
        unbaked_.clear();
    }
    if (!arena_file_) return;
    static const bool trace_paths = qb::switch_on(qb::Switch::kDebugPaths);

    // 3. What moves.
    std::set<std::uint32_t> moving;
    std::vector<game::GameObject*> moving_list;
    std::vector<game::GameObject*> pieces;  // the arena's objects the view shows, in scene order
    for (game::GameObject* o : world_.scene_objects()) {
        if (o->file != arena_file_ || !game::shown(world_, o)) continue;
        pieces.push_back(o);
        // Once a piece has left its bake it counts as moving until it leaves the scene or the
        // arena changes, even if it returns to its baked spot.
        bool moves = o->moved || unbaked_.count(o) != 0;
        if (!moves && o->is_actor && bake_->in_environment(o->index) &&
            render::leaves_bake(o->world(), bake_->baked(o->index))) {
            unbaked_.insert(o);
            if (qb::switch_on(qb::Switch::kDebugPaths))
                std::fprintf(stderr, "[live %d] %s leaves the bake\n", frame, o->name.c_str());
            moves = true;
        }
        if (!moves) continue;
        moving.insert(o->index);
        moving_list.push_back(o);
    }
    // 4. Their items, once per subtree.
    for (game::GameObject* o : moving_list) {
        // A piece under another moving arena piece is reached by that one's walk: if a moved gate
        // holds a moved door, only the gate is added here, or the door would be listed twice.
        bool covered = false;
        for (const game::GameObject* p = o->parent; p && !covered; p = p->parent)
            covered = p->file == arena_file_ && (p->moved || unbaked_.count(const_cast<game::GameObject*>(p)) != 0);
        if (!covered) add_arena_items(o);
    }
    // 5.
    arena.set_moving(moving);
    // 6. The batches' light owners, once per load, on the first frame that has any.
    if (!owners_installed_ && !frame_owners_.empty()) {
        std::map<std::uint32_t, game::GameObject*> by_index;
        for (game::GameObject* o : pieces) by_index.try_emplace(o->index, o);
        // The callback answers with the first id whose piece owns lights this frame. It refers to
        // by_index, a local, so it is valid only during this call.
        arena.set_light_owners([&](const std::vector<std::uint32_t>& ids) -> const void* {
            for (std::uint32_t id : ids) {
                const auto found = by_index.find(id);
                if (found != by_index.end() && frame_owners_.count(found->second)) return found->second;
            }
            return nullptr;
        });
        owners_installed_ = true;
    }
    // 7.
    if (trace_paths && frame % 120 == 0)
        for (const render::ActorMeshRenderer::Item& item : items) {
            const auto& m = item.transform.m;
            std::fprintf(stderr, "[path %d] %s at %.0f %.0f %.0f\n", frame, item.ref.info().name.c_str(),
                         double(m[9]), double(m[10]), double(m[11]));
        }
}

void SceneItems::add_arena_items(game::GameObject* root) {
    // Depth first, children in order; the walk never revisits an object.
    std::vector<game::GameObject*> stack{root};
    std::set<const game::GameObject*> seen;
    while (!stack.empty()) {
        game::GameObject* o = stack.back();
        stack.pop_back();
        if (!o || !o->file || o->file != arena_file_ || !seen.insert(o).second) continue;
        if (o->is_actor) items.push_back(item_of(o, true));
        // Pushed in reverse because the stack pops from the back: of children A and B, A comes off
        // first, then A's subtree, then B.
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
}

void SceneItems::add_actor_meshes(int width, int height, int frame) {
    static const bool trace_debris = qb::switch_on(qb::Switch::kDebugDebris);
    static const bool trace_meshes = qb::switch_on(qb::Switch::kDebugActorMeshes);
    for (game::GameObject* o : world_.scene_objects()) {
        if (!o->is_copy || !o->is_actor || o->has_fighter_stats || !o->file || o->mesh_excluded) continue;
        if (!game::shown(world_, o)) continue;
        // Arena pieces in the bake are left to the arena renderer and place_arena_pieces; adding
        // them here would draw them twice.
        if (bake_ && o->file == arena_file_ && bake_->in_environment(o->index)) continue;
        if (o->destroyed || !game::in_scene(o) || !o->rendered) continue;
        if (const char* skip = qb::switch_value(qb::Switch::kSkipActor)) {
            bool skipped = false;
            // The name is matched on the object and its ancestors, so naming a parent hides its
            // whole subtree.
            for (const game::GameObject* a = o; a && !skipped; a = a->parent) skipped = a->name == skip;
            if (skipped) continue;
        }
        items.push_back(item_of(o, false));
        if (trace_debris && o->name.starts_with("Piece") && world_.renderer->projects()) {
            const qb::Transform placed = o->world();
            // The position is used as fractions of the view, with y flipped for printing: y 0.25
            // at height 720 comes out as 540.
            const game::Vec3 p = world_.renderer->world_to_screen({placed.m[9], placed.m[10], placed.m[11]});
            std::fprintf(stderr, "[debris %d] draw %s at screen %.0f %.0f (depth %.0f)\n", frame, o->name.c_str(),
                         double(p[0] * float(width)), double((1.0f - p[1]) * float(height)), double(p[2]));
        }
        if (trace_meshes && frame == 900)
            std::fprintf(stderr, "[actor mesh] %s (%s) under %s\n", o->name.c_str(), o->class_path.c_str(),
                         o->parent ? o->parent->name.c_str() : "-");
    }
}

render::ActorMeshRenderer::Item SceneItems::item_of(game::GameObject* o, bool arena_piece) {
    bool first = false;
    // The nearest actor with a non-zero actor_value decides, starting at the object itself: own 0
    // under a parent with 1 gives true, own 2 under the same parent gives false.
    for (const game::GameObject* a = o; a; a = a->parent) {
        if (!a->is_actor) continue;
        if (a->actor_value != 0) {
            first = a->actor_value == 1;
            break;
        }
    }
    render::ActorMeshRenderer::Item item;
    item.ref = qb::ObjectRef{o->file, o->index};
    item.transform = o->world();
    item.owner = light_owner(o);
    item.live = actor_values(world_, o);
    item.images = paint_.images_of(o);
    item.object = o;
    item.position_static = first;
    item.splashes = arena_piece ? !first : true;
    return item;
}

game::GameObject* SceneItems::light_owner(game::GameObject* o) {
    if (!o) return nullptr;
    if (frame_owners_.count(o)) return o;
    // The cache saves the climb through the parents on later frames; it holds the nearest ancestor
    // that owned lights when the object was first looked up.
    auto found = owner_cache_.find(o);
    if (found == owner_cache_.end()) {
        game::GameObject* ancestor = nullptr;
        std::size_t n = 0;
        for (game::GameObject* p = o->parent; p && n <= world_.objects.size(); p = p->parent, ++n)
            if (frame_owners_.count(p)) {
                ancestor = p;
                break;
            }
        found = owner_cache_.emplace(o, ancestor).first;
    }
    // A cached ancestor may own no lights this frame, so it is checked against the current set
    // before use.
    return found->second && frame_owners_.count(found->second) ? found->second : nullptr;
}

}  // namespace app
