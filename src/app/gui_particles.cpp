/*
 * Lends the front end's particle renderer an object filter for one draw, so that it paints the
 * GUI's particles alone. A missing renderer set or world means nothing is drawn.
 */
#include "app/gui_particles.h"

#include "app/frame_draw.h"
#include "render/matrix.h"

namespace app {

bool on_gui_layer(const game::GameObject* object, int layer) {
    // Null is turned away first because the climb to the root reads the object.
    if (!object) return false;
    while (object->parent) object = object->parent;
    return object->gui && object->gui_layer == layer;
}

void draw_gui_particles(FrontEnd& fe) {
    if (!fe.gl || !fe.world) return;
    // The eye of gui_view_projection(): above the middle of the unit space.
    const float eye[3] = {0.5f, 0.375f, 0.8660254f}, direction[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    float view[16];
    glu::look_view(view, eye, direction, up);
    const std::array<float, 16> vp = gui_view_projection();
    render::ParticleRenderer& particles = fe.gl->particles;
    particles.object_filter = [](const game::GameObject* o) { return on_gui_layer(o, 0); };
    particles.draw(*fe.world, vp.data(), view, eye, false, nullptr);
    // A filter left in place would also apply to the renderer's next draw.
    particles.object_filter = nullptr;
}

}  // namespace app
