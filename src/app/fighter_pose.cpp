/*
 * Gathers one frame's animation state for a fighter's renderer from the live world objects. The
 * fighter's own sequence and blend values are copied first, then its pose, then one entry for each
 * attachment root the renderer names. Each entry carries the part's animation and the composed
 * placements of the actors below its root.
 */
#include "app/fighter_pose.h"

#include <string>

#include "render/camera.h"

namespace app {

namespace {

using AttachmentState = render::FighterRenderer::AttachmentState;

// The part's sequence from the first animation manager below its root.
void read_part_animation(const game::GameObject& root, AttachmentState& part) {
    // Only direct children are looked at; a part without a manager keeps its default animation
    // state.
    for (const game::GameObject* c : root.children)
        if (c->class_path == "AnimationSequenceManager") {
            part.sequence = c->anim_sequence;
            part.time = c->anim_time;
            part.blending = c->anim_prelude;
            part.blend_time = c->anim_prelude_time;
            part.serial = std::int32_t(c->anim_activations);
            return;
        }
}

// Actors below the root through actors only, each before its children,
// placed down from the root's stored placement.
void place_part_actors(const game::World& world, const game::GameObject& root, AttachmentState& part) {
    struct Visit {
        const game::GameObject* object;
        qb::Transform placed;
    };
    std::vector<Visit> stack;
    // Children are pushed in reverse so that the stack hands them back in their stored order.
    for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) stack.push_back({*it, root.local});
    // The visit count is bounded by the world's size, so a ring in the tree cannot keep the loop
    // running.
    for (std::size_t n = 0; !stack.empty() && n <= world.objects.size(); ++n) {
        const Visit v = stack.back();
        stack.pop_back();
        // Skipping a non-actor also skips all below it, since its children are not pushed.
        if (!v.object || !v.object->is_actor) continue;
        // Placements add up on the way down: a grandchild's is the root's, then the child's, then
        // its own. The root itself gets no override.
        const qb::Transform placed = v.placed.then(v.object->local);
        part.overrides.emplace_back(v.object->name, placed);
        for (auto it = v.object->children.rbegin(); it != v.object->children.rend(); ++it)
            stack.push_back({*it, placed});
    }
}

}  // namespace

render::FighterRenderer::AnimState fighter_anim_state(game::World& world, game::GameObject& o,
                                                      const render::FighterRenderer& renderer,
                                                      std::vector<qb::Transform>& pose) {
    render::FighterRenderer::AnimState state;
    state.sequence = o.anim_sequence;
    state.time = o.anim_time;
    state.blending = o.anim_prelude;
    state.blend_time = o.anim_prelude_time;
    state.serial = std::int32_t(o.anim_activations);
    state.mixing = o.anim_blending;
    state.mix_from = o.blend_from_sequence;
    state.mix_from_time = o.blend_from_time;
    state.mix_to = o.blend_to_sequence;
    state.mix_to_time = o.blend_to_time;
    pose = world.current_pose(o);
    // The state points at the caller's vector instead of holding a copy; for an empty pose the
    // pointer is left unset.
    if (!pose.empty()) state.pose = &pose;
    for (const std::string& name : renderer.attachment_roots()) {
        AttachmentState part;
        // The fighter itself may be the named root, so its own name is tried before the search
        // below it.
        if (const game::GameObject* root = o.name == name ? &o : render::find_below(&o, name)) {
            read_part_animation(*root, part);
            place_part_actors(world, *root, part);
        }
        // Added even when no root was found, so the entries stay in step with the renderer's list
        // of roots.
        state.attachments.push_back(std::move(part));
    }
    return state;
}

}  // namespace app
