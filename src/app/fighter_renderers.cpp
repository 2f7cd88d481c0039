/*
 * Draws fighters by way of a map of renderers keyed by record pointer. Both keep and draw pass
 * their list through load, which creates missing entries and fills those whose model file is
 * found. The shadow and glow passes are const and only look entries up, so a fighter that load has
 * not filled adds no geometry there. The pose map shares the same keys, and release clears both.
 */
#include "app/fighter_renderers.h"

#include <algorithm>

#include "app/fighter_pose.h"
#include "game/world/view_queries.h"

namespace app {

render::FighterRenderer& FighterRenderers::of(const Fighter* fighter) {
    // Indexing inserts a null pointer for a new key, and the reference lets the next line fill
    // that slot in place.
    std::unique_ptr<render::FighterRenderer>& r = all[fighter];
    if (!r) r = std::make_unique<render::FighterRenderer>();
    return *r;
}

void FighterRenderers::release(const Fighter* fighter) {
    const auto found = all.find(fighter);
    if (found == all.end()) return;
    found->second->release();
    all.erase(found);
    poses_.erase(fighter);
}

void FighterRenderers::release_all() {
    while (!all.empty()) release(all.begin()->first);
}

void FighterRenderers::keep(const std::vector<Fighter*>& fighters) {
    for (auto it = all.begin(); it != all.end();) {
        // The iterator steps on before release erases the entry, since erasing a map node
        // invalidates only iterators to that node.
        const Fighter* f = (it++)->first;
        if (std::find(fighters.begin(), fighters.end(), f) == fighters.end()) release(f);
    }
    load(fighters);
}

void FighterRenderers::load(const std::vector<Fighter*>& fighters) {
    for (const Fighter* f : fighters) {
        render::FighterRenderer& r = of(f);
        // An entry whose model file was not found stays unloaded, so its lookup is repeated on
        // each call.
        if (r.loaded) continue;
        const qb::ObjectsFile* model_file = world_.data.file(f->name + "Model1");
        // A fighter without a model file is not drawn: nothing to load.
        if (!model_file) continue;
        unsigned long long model = render::FighterRenderer::kSearchModel;
        // Without a matching child the search value stands; if several match, the last one's index
        // wins.
        if (f->object)
            for (const game::GameObject* c : f->object->children)
                if (c->class_path == "FighterModel" && c->file == model_file) model = c->index;
        r.load(cx_, world_.data, *model_file, world_.data.file(f->name), model);
    }
}

bool FighterRenderers::drawn(const Fighter* f) const {
    const game::GameObject* o = f->object;
    // The null test comes first, so callers may dereference the fighter's object once this returns
    // true.
    return o && o->creature_registered && game::shown(world_, o);
}

render::FighterRenderer* FighterRenderers::loaded(const Fighter* f) const {
    const auto found = all.find(f);
    return found != all.end() && found->second->loaded ? found->second.get() : nullptr;
}

void FighterRenderers::draw(const std::vector<Fighter*>& fighters, const render::CameraFrame& cam, SceneItems& items,
                            FighterPaint& paint) {
    load(fighters);
    for (const Fighter* f : fighters) {
        if (!drawn(f) || !f->object->rendered) continue;
        render::FighterRenderer& r = of(f);
        if (!r.loaded) continue;
        game::GameObject& o = *f->object;
        render::FighterRenderer::AnimState state = fighter_anim_state(world_, o, r, poses_[f]);
        state.owner = items.light_owner(&o);
        // With no colours for this object, set_paint is not called.
        if (const std::optional<render::Paint> colours = paint.paint_colours(&o)) r.set_paint(*colours);
        r.draw(cam.view_projection.data(), cam.eye.data(), o.world(), state);
    }
}

std::vector<render::ShadowRenderer::Caster> FighterRenderers::casters(const std::vector<Fighter*>& fighters,
                                                                      const render::FrameLights& lights,
                                                                      SceneItems& items) const {
    std::vector<render::ShadowRenderer::Caster> out;
    for (const Fighter* f : fighters) {
        if (!drawn(f)) continue;
        for (const auto& [affector, owner] : lights.render_affectors) {
            if (owner != f->object || affector->class_path != "Actor\\Affector\\Sphere") continue;
            render::ShadowRenderer::Caster c;
            c.owner = items.light_owner(f->object);
            const qb::Transform at = affector->world();
            // Elements 9 to 11 are the transform's last row, its translation.
            c.centre[0] = at.m[9];
            c.centre[1] = at.m[10];
            c.centre[2] = at.m[11];
            // The second value wins when positive: {2, 3} gives 3, {2, 0} gives 2.
            c.radius = affector->sphere[1] > 0.0f ? affector->sphere[1] : affector->sphere[0];
            // The lambda holds a bare pointer, so the caster must not be drawn after this
            // fighter's renderer is released.
            if (const render::FighterRenderer* r = loaded(f)) c.draw = [r](unsigned) { r->draw_flat(); };
            out.push_back(std::move(c));
            break;
        }
    }
    return out;
}

void FighterRenderers::draw_glow(const std::vector<Fighter*>& fighters, const float* vp, const float* eye) const {
    // Unlike draw, this does not test the object's rendered flag.
    for (const Fighter* f : fighters)
        if (drawn(f))
            if (render::FighterRenderer* r = loaded(f)) r->draw_glow(vp, eye);
}

}  // namespace app
