#pragma once
// The paint of the fighters as the game view draws them: a pilot's three
// colours, the first replaced by its faction's colour, and the image
// overrides of the actor meshes a fighter's model owns.
#include <map>
#include <optional>

#include "game/world/world.h"
#include "render/actor_meshes.h"
#include "render/paint.h"

namespace app {

class FighterPaint {
public:
    explicit FighterPaint(game::World& world) : world_(world) {}

    // The paint colours of the fighter the object belongs to: its pilot's
    // three colours, the first replaced by its pilot's faction colour.
    std::optional<render::Paint> paint_colours(game::GameObject* object);
    // The paint of the fighter whose model owns the image, for the actor
    // meshes' images that no layer override covers.
    std::optional<render::Paint> paint_of_image(const qb::ObjectRef& image);
    // The image overrides of an actor mesh's layers (empty while the world
    // has no instance images).
    render::ActorMeshRenderer::Images images_of(game::GameObject* object);

private:
    std::optional<render::Rgb> faction_colour(const game::GameObject& faction);

    game::World& world_;
    // The faction colour of each faction data object looked at; empty when
    // none could be read. A faction is read once.
    std::map<game::DataRow, std::optional<render::Rgb>> faction_colours_;
};

}  // namespace app
