/*
 * Works out which colours a fighter is painted in and which images replace the layers of its
 * meshes. Both the image lookup and the layer callback find an owning object, climb to the fighter
 * above it and ask paint_colours for the result. Faction colours are cached here across calls,
 * while pilots, owners and replacements are looked up afresh each time.
 */
#include "app/fighter_paint.h"

#include <string_view>

#include "assets/faction.h"
#include "game/ai/targeting.h"

namespace app {

namespace {

// The object or its nearest ancestor that is a fighter; the climb is bounded
// by the world's size.
game::GameObject* fighter_at_or_above(const game::World& world, game::GameObject* fighter) {
    // The bound ends the climb even if the parent links form a ring: with 2 objects in the world
    // it takes at most 3 steps.
    std::size_t n = 0;
    while (fighter && !fighter->has_fighter_stats && n++ <= world.objects.size()) fighter = fighter->parent;
    // Tested again because the loop also ends at the root or at the bound.
    return fighter && fighter->has_fighter_stats ? fighter : nullptr;
}

// The trailing separator in the prefix admits classes below Pilot but not one whose name merely
// begins with it, such as "PilotX".
bool is_pilot(const game::GameObject& o) {
    const std::string_view path = o.class_path;
    return path == "Actor\\Creature\\Pilot" || path.starts_with("Actor\\Creature\\Pilot\\");
}

}  // namespace

std::optional<render::Paint> FighterPaint::paint_colours(game::GameObject* object) {
    const game::Pilot* pilot = game::pilot_of(object);
    if (!pilot) return std::nullopt;
    render::Paint paint{};
    for (std::size_t i = 0; i < 3; ++i) paint[i] = pilot->colors[i];
    const game::GameObject* fighter = fighter_at_or_above(world_, object);
    if (!fighter) return paint;
    const game::GameObject* pilot_child = nullptr;
    // Only direct children are searched, and a pilot without a faction is passed over for a later
    // one that has it.
    for (const game::GameObject* c : fighter->children)
        if (is_pilot(*c) && c->faction != 0) {
            pilot_child = c;
            break;
        }
    // From here on, any missing link leaves the pilot's own three colours in force.
    if (!pilot_child) return paint;
    const game::GameObject* faction = world_.object(pilot_child->faction);
    if (!faction || !faction->file) return paint;
    if (const std::optional<render::Rgb> colour = faction_colour(*faction)) paint[0] = *colour;
    return paint;
}

std::optional<render::Rgb> FighterPaint::faction_colour(const game::GameObject& faction) {
    const game::DataRow row{faction.file, faction.index};
    auto found = faction_colours_.find(row);
    // An empty result is stored too, so a faction without a readable colour is not read again on
    // every call.
    if (found == faction_colours_.end())
        found = faction_colours_.emplace(row, qb::read_faction_colour(*faction.file, faction.index)).first;
    return found->second;
}

std::optional<render::Paint> FighterPaint::paint_of_image(const qb::ObjectRef& image) {
    const auto owner = world_.model_image_owners.find(game::DataRow{image.file, image.index});
    if (owner == world_.model_image_owners.end()) return std::nullopt;
    game::GameObject* fighter = fighter_at_or_above(world_, owner->second);
    if (!fighter) return std::nullopt;
    return paint_colours(fighter);
}

// The returned callback keeps this and the object as plain pointers, so both must outlive it.
render::ActorMeshRenderer::Images FighterPaint::images_of(game::GameObject* object) {
    if (world_.instance_images.empty()) return {};
    return [this, object](const qb::ObjectRef& l1, const qb::ObjectRef& l2,
                          const qb::ObjectRef& l3) -> std::optional<render::ActorMeshRenderer::LayerImage> {
        using LayerImage = render::ActorMeshRenderer::LayerImage;
        const auto listed = [this](const qb::ObjectRef& r) {
            return r.file && world_.instance_images.count(game::DataRow{r.file, r.index}) != 0;
        };
        // An empty optional means no override; layers with neither reference among the instance
        // images leave here before any object is resolved.
        if (!listed(l2) && !listed(l3)) return std::nullopt;
        // Each layer is resolved relative to the one before: l1 from the object, l2 from l1's
        // referent, l3 from l2's. Where l1 or l2 finds nothing, the object last reached stands in.
        game::GameObject* x = world_.referent(object, l1);
        if (!x) x = object;
        game::GameObject* y = world_.referent(x, l2);
        qb::ObjectRef image;
        game::GameObject* owner = nullptr;
        bool replaced = false;
        if (y && y->has_instance_image) {
            game::GameObject* r = world_.replacement(y->instance_image);
            // An instance image without a replacement yields an override with no image, which
            // differs from no override at all.
            if (!r) return LayerImage{};
            if (r->file) image = qb::ObjectRef{r->file, r->index};
            owner = r->model_owner;
            replaced = true;
        } else {
            game::GameObject* z = world_.referent(y ? y : x, l3);
            if (!z) return std::nullopt;
            if (z->file) {
                image = qb::ObjectRef{z->file, z->index};
            } else {
                // A referent without a file has no image reference of its own; it can still name
                // an owner for the paint, so l3 is kept as the image.
                if (!z->model_owner) return std::nullopt;
                image = l3;
            }
            owner = z->model_owner;
        }
        if (owner)
            if (game::GameObject* fighter = fighter_at_or_above(world_, owner->parent))
                if (const std::optional<render::Paint> paint = paint_colours(fighter)) {
                    LayerImage out;
                    out.image = image;
                    out.paint = *paint;
                    out.has_paint = true;
                    out.extras = owner->scaled_images;
                    return out;
                }
        // Without paint, an override that names l3 again would change nothing, so none is given
        // unless an instance image was replaced.
        if (!replaced && image.file == l3.file && image.index == l3.index) return std::nullopt;
        LayerImage out;
        out.image = image;
        return out;
    };
}

}  // namespace app
