#pragma once
// The menus' 3D scene, drawn once a frame after the game view with its own
// fixed camera: the meshes, lights and particles of everything under a
// GUI-layer root on layer 0 (the fixed GUI objects and the pages' trees),
// the model picker's view, the world's primitives when no arena is shown,
// the current page, the main doors over the page, and the notifications.
// The renderers' lighting is the GUI file's ambient and the GUI layer's
// lights for the span of the scene, and is put back afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "render/actor_meshes.h"

namespace game {
class World;
struct GameObject;
}  // namespace game

namespace app {

struct FrontEnd;

// Accepts objects whose top ancestor is a GUI-layer root on that layer.
bool on_gui_layer(const game::GameObject* object, int layer);
// Whether the object and every one of its ancestors is shown.
bool shown_with_ancestors(const game::GameObject* object);
// The actor-mesh item of a GUI object (the menus' scene and the model
// picker's): its data object at its world placement, lit through the
// object or its nearest ancestor among the frame's light owners, with its
// live values and the lights' splashes.
render::ActorMeshRenderer::Item gui_item(game::World& world, game::GameObject* object,
                                         const std::set<game::GameObject*>& owners);

// The GUI scene's actor meshes of a frame, in scene order: every actor of
// an objects file under a GUI-layer root on layer 0 that is drawn (not
// mesh-excluded, not destroyed, in the scene, shown with all its
// ancestors), but not one named by TARNEK_SKIP_ACTOR or below it. Those
// under the main doors go to their own list, drawn over the page.
struct GuiItems {
    std::vector<render::ActorMeshRenderer::Item> main;
    std::vector<render::ActorMeshRenderer::Item> doors;
};
// owners: the light owners of the frame's GUI lights. With list set, each
// item's object is listed on standard error as "[gui] NAME under PARENT at
// X Y", its screen position through pv (fractions, y from the top).
GuiItems gui_items(game::World& world, const game::GameObject* doors, const std::set<game::GameObject*>& owners,
                   const float* pv, bool list);

// The frame of TARNEK_LIST_GUI (read once); none when it is unset.
std::optional<std::int32_t> gui_list_frame();

// The GUI scene of frame fe.frame in the viewport (0, 0, width, height),
// over the game view when an arena is shown, else on black.
void draw_gui_scene(FrontEnd& fe, int width, int height, bool arena_shown);

// The fixed camera's eye and view: above the middle of the unit space.
std::array<float, 3> gui_eye();
std::array<float, 16> gui_view();

}  // namespace app
