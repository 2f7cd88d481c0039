#include "app/frame_draw.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/gui_particles.h"
#include "data/switches.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/matrix.h"
#include "render/png.h"

namespace app {

namespace {

// The GUI scene, as far as its renderers exist: a black frame unless the
// game view drew an arena, and then the world's primitives (with an arena
// shown the game view draws them); the menus over it.
void draw_gui_scene(FrontEnd& fe, int width, int height, bool arena_shown) {
    if (!arena_shown) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    draw_gui_particles(fe);
    // The GUI objects' meshes come with the actor-mesh renderer. The model
    // picker's view goes under the world's primitives and the page.
    fe.gl->preview->draw(fe.frame);
    if (!arena_shown) {
        const std::array<float, 16> pv = gui_view_projection();
        fe.gl->overlay.draw_world(*fe.world, pv.data());
        fe.gl->overlay.draw(*fe.world, width, height);
    }
    // The current page over everything, then the notifications.
    std::vector<game::ui::DrawItem> page, notices;
    page_items(*fe.apps, page, notices);
    const render::Viewport viewport{0, 0, width, height};
    for (const auto* items : {&page, &notices})
        if (!items->empty()) render::paint_menu(fe.gl->overlay, menu_items(*items), viewport, {});
}

}  // namespace

std::array<float, 16> gui_view_projection() {
    const float projection[16] = {1.7320508f, 0, 0, 0, 0, 2.3094011f, 0, 0, 0, 0, -1.0002f, -1, 0, 0, -0.020002f, 0};
    const float eye[3] = {0.5f, 0.375f, 0.8660254f}, direction[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    float view[16];
    glu::look_view(view, eye, direction, up);
    std::array<float, 16> pv;
    glu::mul(pv.data(), projection, view);
    return pv;
}

void draw_frame(FrontEnd& fe) {
    if (!fe.gl) {
        fe.drivers->run(fe.frame);
        return;
    }
    game::World& w = *fe.world;
    const bool screenshot = fe.options.mode() == RunMode::kScreenshot;
    // The viewport is the whole drawable.
    const auto [width, height] = fe.platform->drawable_size();
    glViewport(0, 0, width, height);
    bool arena_shown = false;
    if (w.current_session) {
        fe.view->draw(width, height, fe.frame, screenshot);
        arena_shown = !fe.view->arena_key.empty();
    }
    fe.drivers->run(fe.frame);
    // Render-to-texture views come with their render targets.
    draw_gui_scene(fe, width, height, arena_shown);
    glViewport(0, 0, width, height);
    // The menus' snapshot request comes with the replay transport page.
}

bool write_screenshots(FrontEnd& fe) {
    const RunConfig& c = fe.options.command;
    const bool last = fe.frame >= c.frames;
    std::string path;
    if (last) {
        path = c.screenshot;
    } else if (const char* shots = qb::switch_value(qb::Switch::kShots)) {
        const std::string list = "," + std::string(shots) + ",";
        if (list.find("," + std::to_string(fe.frame) + ",") != std::string::npos)
            path = c.screenshot + "-" + std::to_string(fe.frame) + ".png";
    }
    if (path.empty() || !fe.gl) return last;
    const auto [width, height] = fe.platform->drawable_size();
    // GL reads the bottom row first; the file wants the top row first. The
    // picture is what the window shows, which has no alpha: the blended
    // passes (the shadows darken alpha with colour) leave no trace in it.
    std::vector<std::uint8_t> rgba = glu::read_rgba(width, height);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    glu::write_png(path, width, height, rgba.data(), true);
    std::printf("wrote %s\n", path.c_str());
    return last;
}

}  // namespace app
