/*
 * Composes one frame of the menus' 3D scene in numbered, order-dependent steps. draw_gui_scene
 * clears the target, swaps in the GUI's lighting, collects the lights and then the items that
 * refer to them, and draws from back to front: picker view, meshes, particles, page, doors,
 * notifications. The render context and the particle renderer are shared, so the lighting and the
 * object filter changed here are put back before the function ends. The small helpers decide which
 * objects belong to the scene and build their mesh items; the model picker's view uses some of
 * them too.
 */
#include "app/gui_scene.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/frame_draw.h"
#include "app/front_end.h"
#include "app/game_view.h"
#include "assets/lighting.h"
#include "data/switches.h"
#include "game/world/world.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/matrix.h"
#include "render/mesh_program.h"
#include "render/projectors.h"
#include "render/scene_lights.h"
#include "render/textures.h"

namespace app {

namespace {

const game::GameObject* top_of(const game::GameObject* o) {
    while (o->parent) o = o->parent;
    return o;
}

bool skipped(const game::GameObject* o) {
    const char* skip = qb::switch_value(qb::Switch::kSkipActor);
    if (!skip) return false;
    // The climb starts at the object itself and goes on to the root, so naming a parent in the
    // switch drops its whole subtree.
    for (; o; o = o->parent)
        if (o->name == skip) return true;
    return false;
}

// Where pv puts a world point on the screen, in fractions with y from the top.
std::array<float, 2> screen_of(const float* pv, const qb::Transform& placed) {
    // Elements 9 to 11 of a transform hold its position. The matrix is stored by columns, hence k
    // * 4 + row below.
    const float p[4] = {placed.m[9], placed.m[10], placed.m[11], 1.0f};
    float clip[4] = {};
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 4; ++k) clip[row] += pv[k * 4 + row] * p[k];
    // Dividing by w gives -1 to 1, which is mapped to 0 to 1, with y flipped. For clip x = 1, y =
    // 1, w = 2 both give 0.5, then 0.75, so the result is 0.75 across and 0.25 down.
    return {(clip[0] / clip[3] + 1.0f) / 2.0f, 1.0f - (clip[1] / clip[3] + 1.0f) / 2.0f};
}

}  // namespace

bool on_gui_layer(const game::GameObject* object, int layer) {
    if (!object) return false;
    object = top_of(object);
    return object->gui && object->gui_layer == layer;
}

bool shown_with_ancestors(const game::GameObject* o) {
    for (; o; o = o->parent)
        if (!o->rendered) return false;
    return true;
}

render::ActorMeshRenderer::Item gui_item(game::World& world, game::GameObject* o,
                                         const std::set<game::GameObject*>& owners) {
    render::ActorMeshRenderer::Item item;
    item.ref = {o->file, o->index};
    item.transform = o->world();
    // The object is tried before its ancestors, so the nearest owner wins. Without a match
    // item.owner keeps its default.
    for (game::GameObject* a = o; a; a = a->parent)
        if (owners.count(a)) {
            item.owner = a;
            break;
        }
    item.live = actor_values(world, o);
    item.object = o;
    item.splashes = true;
    return item;
}

std::optional<std::int32_t> gui_list_frame() {
    // The static initialiser runs on the first call, so later changes to the switch have no
    // effect. strtol stops at the first non-digit: "12x" gives frame 12, and text without a number
    // gives frame 0.
    static const std::optional<std::int32_t> frame = []() -> std::optional<std::int32_t> {
        const char* value = qb::switch_value(qb::Switch::kListGui);
        if (!value) return std::nullopt;
        return std::int32_t(std::strtol(value, nullptr, 10));
    }();
    return frame;
}

std::array<float, 3> gui_eye() { return {0.5f, 0.375f, 0.8660254f}; }

std::array<float, 16> gui_view() {
    const std::array<float, 3> eye = gui_eye();
    const float direction[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    std::array<float, 16> view;
    glu::look_view(view.data(), eye.data(), direction, up);
    return view;
}

GuiItems gui_items(game::World& world, const game::GameObject* doors, const std::set<game::GameObject*>& owners,
                   const float* pv, bool list) {
    // A null doors pointer sends every item to the main list.
    GuiItems out;
    for (game::GameObject* o : world.scene_objects()) {
        if (!o->is_actor || !o->file || o->mesh_excluded || o->destroyed || !game::in_scene(o)) continue;
        if (!on_gui_layer(o, 0) || !shown_with_ancestors(o) || skipped(o)) continue;
        render::ActorMeshRenderer::Item item = gui_item(world, o, owners);
        if (list) {
            const std::array<float, 2> at = screen_of(pv, item.transform);
            std::fprintf(stderr, "[gui] %s under %s at %.2f %.2f\n", o->name.c_str(),
                         o->parent ? o->parent->name.c_str() : "-", double(at[0]), double(at[1]));
        }
        (doors && top_of(o) == doors ? out.doors : out.main).push_back(std::move(item));
    }
    return out;
}

void draw_gui_scene(FrontEnd& fe, int width, int height, bool arena_shown) {
    game::World& w = *fe.world;
    FrontRenderers& gl = *fe.gl;
    // 1, 2: over the game view's picture, or on black.
    if (!arena_shown) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        // The colour buffer stays, since it holds the game's picture. Its depths must go, or the
        // arena could hide GUI meshes.
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    // 3.
    const std::array<float, 16> pv = gui_view_projection();
    const std::array<float, 16> view = gui_view();
    const std::array<float, 3> eye = gui_eye();
    // 4 to 7: the GUI's ambient and lights, in place of the game's until 15.
    render::Context& cx = fe.view->context;
    // A full copy, taken before the ambient changes. When the GUI file isn't found, the ambient
    // already in force stays.
    const render::Lighting saved = cx.lighting;
    if (const qb::ObjectsFile* file = w.data.file(fe.apps->gui_file))
        cx.lighting.ambient = qb::read_ambient(w.data, *file);
    const render::FrameLights lights = render::collect_lights(
        cx, w, fe.frame, [](const game::GameObject* o) { return on_gui_layer(o, 0); }, 1);
    cx.reflections = true;
    // 8, 9.
    const std::optional<std::int32_t> list_at = gui_list_frame();
    // This needs the light owners collected above. An unset switch gives an empty optional, which
    // equals no frame number, so nothing is listed.
    const GuiItems items = gui_items(w, fe.apps->transition, lights.owners, pv.data(), list_at == fe.frame);
    render::update_animated_textures(cx, w.image_phases);
    gl.meshes.revision = 0;  // the world keeps no image revision: images never change under a mesh
    // 10.
    gl.preview->draw(fe.frame);
    // 11.
    glClear(GL_DEPTH_BUFFER_BIT);
    // The depth clear just above lets the GUI's meshes cover the picker's picture, whatever depths
    // that view left behind.
    gl.meshes.draw(cx, w.data, items.main, pv.data(), eye.data());
    gl.particles.object_filter = [](const game::GameObject* o) { return on_gui_layer(o, 0); };
    gl.particles.draw(w, pv.data(), view.data(), eye.data(), false, nullptr);
    gl.particles.object_filter = nullptr;
    // 12: with an arena shown the game view drew them.
    if (!arena_shown) {
        gl.overlay.draw_world(w, pv.data());
        gl.overlay.draw(w, width, height);
    }
    // 13: the current page; 14: the doors over it; 15; 16: the notifications.
    std::vector<game::ui::DrawItem> page, notices;
    page_items(*fe.apps, page, notices);
    const render::Viewport viewport{0, 0, width, height};
    if (!page.empty()) render::paint_menu(gl.overlay, menu_items(page), viewport, {});
    if (!items.doors.empty()) gl.meshes.draw(cx, w.data, items.doors, pv.data(), eye.data());
    // Restored after the doors, the last meshes of the scene to use the GUI's lighting.
    cx.lighting = saved;
    if (!notices.empty()) render::paint_menu(gl.overlay, menu_items(notices), viewport, {});
}

}  // namespace app
