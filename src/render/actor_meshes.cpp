/*
 * Draws actors from cached batches and keeps the textures and projector targets that those batches
 * need. Each draw turns an item into a key of actor, image overrides and reflection setting,
 * builds the batches when the key is new, and draws them under the item's own placement. It then
 * hands the splash targets of the visible items to a callback and drops what has gone unused. The
 * glow pass builds nothing: it reuses the batch pointers left by the last draw, so it must follow
 * a draw with the same items. Painted textures are shared between cache entries and counted by
 * user.
 */
#include "render/actor_meshes.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "render/context.h"
#include "render/data_faults.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/mesh_program.h"
#include "render/switches.h"

namespace render {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The placement as a column-major 4 x 4 matrix.
std::array<float, 16> model_matrix(const qb::Transform& t) {
    const auto& m = t.m;
    // Each group of three fills one column, with fourth component 0 for the axes and 1 for the
    // position, so m[9] to m[11] land in elements 12 to 14.
    return {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, m[9], m[10], m[11], 1};
}

std::array<float, 3> translation(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }

// Keeps the order of the references, so the same extras listed in another order make a different
// key.
std::vector<ObjectKey> keys_of(const std::vector<qb::ObjectRef>& refs) {
    return std::vector<ObjectKey>(refs.begin(), refs.end());
}

void delete_texture(Context& cx, unsigned texture) {
    if (texture == 0) return;
    // The detail record goes before the name does: GL may hand a deleted name to a later texture,
    // which would then meet the old record.
    forget_detail_texture(cx, texture);
    const GLuint name = texture;
    glDeleteTextures(1, &name);
}

// The painted form of an image: 0 when it has no pixels or anything fails.
unsigned make_painted(Context& cx, const qb::ObjectRef& image, const Paint& paint,
                      const std::vector<qb::ObjectRef>& extras) {
    try {
        std::vector<qb::Image> overlays;
        for (const qb::ObjectRef& extra : extras) {
            if (!extra) continue;
            // An overlay that can't be read is reported and left out; the picture is still painted
            // with the others.
            try {
                overlays.push_back(qb::read_image(*extra.file, extra.info(), 0));
            } catch (const std::exception& e) {
                read_fault(cx.world, extra, e);
            }
        }
        const qb::Image picture = qb::read_image(*image.file, image.info(), 0);
        if (picture.planes.empty()) return 0;
        const qb::Image result = paint_image(picture, paint, image.info().name == "ReflectionMask", overlays);
        const std::vector<std::uint8_t> rgba = result.rgba();
        // The upload takes its size from the source picture, so it relies on paint_image keeping
        // width and height.
        const unsigned texture = glu::texture_rgba(picture.width, picture.height, rgba.data());
        if (texture != 0 && picture.detail) detail_texture(cx, texture, picture);
        return texture;
    } catch (const std::exception& e) {
        read_fault(cx.world, image, e);
        return 0;
    }
}

}  // namespace

// Stores the nine floats as raw bits, row c at 3 * c, so paint[1][2] goes to slot 5. Keys then
// compare exactly: a NaN equals itself, while 0.0 and -0.0 differ.
PaintBits paint_bits(const Paint& paint) {
    PaintBits bits{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < 3; ++k) bits[3 * c + k] = std::bit_cast<std::uint32_t>(paint[c][k]);
    return bits;
}

// ---- stages and keys ------------------------------------------------------------------

const std::vector<ActorMeshRenderer::Stage>& ActorMeshRenderer::stages_of(const qb::World& world,
                                                                          const qb::ObjectRef& actor) {
    // The list is stored even when reading failed part way, so an unreadable actor is read and
    // reported once, not at each draw. Whatever was read before the failure is kept, until
    // release() clears it.
    if (const auto found = stages.find(actor); found != stages.end()) return found->second;
    std::vector<Stage> list;
    std::vector<qb::ObjectRef>& actor_meshes = meshes[actor];
    // Names the object being read, so that the handler blames the mesh that failed and not the
    // whole actor.
    qb::ObjectRef reading = actor;
    try {
        actor_meshes = qb::actor_meshes(world, actor, false);
        for (const qb::ObjectRef& mesh : actor_meshes) {
            reading = mesh;
            for (const qb::Material& material : qb::read_materials(world, mesh))
                for (const qb::Layer& layer : material.layers)
                    list.push_back({mesh, layer.texture_manager, layer.image});
        }
    } catch (const std::exception& e) {
        read_fault(&world, reading, e);
    }
    return stages.emplace(actor, std::move(list)).first->second;
}

ActorMeshRenderer::BatchKey ActorMeshRenderer::key_of(const Item& item, const std::vector<Stage>& item_stages,
                                                      std::vector<std::pair<ObjectKey, LayerImage>>& applied) const {
    BatchKey key;
    key.reflections = !cx_ || cx_->reflections;
    key.actor = item.ref;
    // Cleared before the early return: the vector is reused from item to item, and leftovers would
    // put one item's overrides on the next.
    applied.clear();
    // Without an image callback the key is just actor and reflections, so all such items of one
    // actor share an entry.
    if (!item.images) return key;
    for (const Stage& stage : item_stages) {
        std::optional<LayerImage> image = item.images(stage.mesh, stage.layer, stage.image);
        if (!image) continue;
        OverrideKey entry;
        entry.layer = stage.layer;
        entry.image = image->image;
        entry.has_paint = image->has_paint;
        if (image->has_paint) entry.paint = paint_bits(image->paint);
        // The key entry must be complete before the image is moved into `applied` below, since the
        // move may empty its extras.
        entry.extras = keys_of(image->extras);
        key.overrides.push_back(std::move(entry));
        // Two stages of one layer object: the key holds both, the first applies.
        const ObjectKey layer = stage.layer;
        const bool known = std::any_of(applied.begin(), applied.end(), [&](const auto& a) { return a.first == layer; });
        if (!known) applied.emplace_back(layer, std::move(*image));
    }
    return key;
}

// ---- drawing --------------------------------------------------------------------------

void ActorMeshRenderer::draw(Context& cx, const qb::World& world, const std::vector<Item>& items, const float* vp,
                             const float* eye) {
    cx_ = &cx;
    cx.world = &world;
    if (program == 0) program = mesh_program(cx);
    ++draws_;
    // A cached key doesn't record what paint_of answered or the live values used for scale, so a
    // new revision is what makes batches pick up changes there. Painted textures survive this with
    // no users and can be taken up again by the rebuild.
    if (revision != built_revision) {
        for (auto& [key, entry] : batch_cache) drop_entry(entry);
        batch_cache.clear();
        built_revision = revision;
    }
    use_mesh_program(cx, program, vp, eye);
    // Items skipped below keep a null here, which the glow and splash steps test for.
    item_batches.assign(items.size(), nullptr);

    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (!item.ref.file) continue;
        const std::vector<Stage>& item_stages = stages_of(world, item.ref);
        BatchKey key = key_of(item, item_stages, applied_);
        auto found = batch_cache.find(key);
        if (found == batch_cache.end())
            found = batch_cache.emplace(std::move(key), build_entry(world, item, applied_)).first;
        CacheEntry& entry = found->second;
        entry.last_used = draws_;
        // Refreshes the textures together with the entry, so both grow stale at the same draw.
        for (const PaintedMap::iterator& p : entry.paints) p->second.last_used = draws_;
        // This pointer outlives the call for draw_glow. It stays good because drop_unused() spares
        // entries used in the current draw, and release() clears the list.
        item_batches[i] = &entry.batches;
        if (entry.batches.empty()) continue;
        set_model(cx, program, model_matrix(item.transform).data());
        const std::array<float, 3> at = translation(item.transform);
        // Points into the caller's item, so it is reset right after the item is drawn.
        cx.pass.item_live = &item.live;
        draw_batches(cx, program, entry.batches, -1, &at, item.owner);
        cx.pass.item_live = nullptr;
    }

    gather_splash_targets(world, items);
    // The program still holds the last item's matrix; identity replaces it before the callback
    // gets the program.
    if (!splash_list.empty()) set_model(cx, program, kIdentity);
    if (splashes) splashes(cx, world, program, splash_list);
    drop_unused();
}

// Only the number of items is checked against the last draw, so the caller must also keep their
// order: batches are matched to items by index alone.
void ActorMeshRenderer::draw_glow(const std::vector<Item>& items, const float* vp, const float* eye) {
    if (program == 0 || !cx_ || item_batches.size() != items.size()) return;
    Context& cx = *cx_;
    use_mesh_program(cx, program, vp, eye);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::vector<MeshBatch>* batches = item_batches[i];
        if (!batches || batches->empty()) continue;
        const Item& item = items[i];
        set_model(cx, program, model_matrix(item.transform).data());
        const std::array<float, 3> at = translation(item.transform);
        cx.pass.item_live = &item.live;
        draw_glow_batches(cx, program, *batches, &at, item.owner);
        cx.pass.item_live = nullptr;
    }
}

// ---- building ---------------------------------------------------------------------------

ActorMeshRenderer::CacheEntry ActorMeshRenderer::build_entry(
    const qb::World& world, const Item& item, const std::vector<std::pair<ObjectKey, LayerImage>>& applied) {
    // Reads the actor's meshes, applies the overrides to their layers and makes batches without a
    // placement, which lets items with equal keys share them. On a read failure the batches made
    // so far are returned and cached, so the actor is drawn in part.
    CacheEntry entry;
    std::vector<qb::ObjectRef> actor_meshes;
    try {
        actor_meshes = qb::actor_meshes(world, item.ref, false);
    } catch (const std::exception& e) {
        read_fault(&world, item.ref, e);
    }
    const auto override_of = [&](const ObjectKey& layer) -> const LayerImage* {
        for (const auto& [key, image] : applied)
            if (key == layer) return &image;
        return nullptr;
    };

    // Images that an override paints, first override per image.
    std::vector<std::pair<ObjectKey, const LayerImage*>> painted_images;
    // Picks a texture in order of precedence: the paint of an override for this image, then the
    // paint from paint_of, then the plain shared texture. A reference without a file gives 0.
    const TextureSource texture = [&](const qb::ObjectRef& image) -> unsigned {
        if (!image.file) return 0;
        const ObjectKey key = image;
        for (const auto& [k, o] : painted_images)
            if (k == key) return painted_texture(image, o->paint, o->extras, entry);
        if (paint_of)
            if (const std::optional<Paint> paint = paint_of(image)) return painted_texture(image, *paint, {}, entry);
        return texture_of(*cx_, textures, image);
    };

    qb::ObjectRef reading = item.ref;
    try {
        for (const qb::ObjectRef& mesh_object : actor_meshes) {
            reading = mesh_object;
            const qb::Mesh mesh = qb::read_mesh(*mesh_object.file, mesh_object.info());
            std::vector<qb::Material> materials = qb::read_materials(world, mesh_object);
            for (qb::Material& material : materials)
                for (qb::Layer& layer : material.layers) {
                    const LayerImage* o = override_of(layer.texture_manager);
                    if (!o) continue;
                    // Replaces the image even when the override's is null, which leaves the layer
                    // without one.
                    layer.image = o->image;
                    const ObjectKey image = o->image;
                    const bool noted = std::any_of(painted_images.begin(), painted_images.end(),
                                                   [&](const auto& p) { return p.first == image; });
                    // Keeps a pointer into `applied`, which must not change during the build.
                    // Paint is looked up by image, so layers that share an image get the paint of
                    // the first override noted.
                    if (o->image && o->has_paint && !noted) painted_images.emplace_back(image, o);
                }
            const MeshScale scale = mesh_scale(world, mesh_object, cx_->live_values);
            std::vector<bool> used_faces;
            std::vector<MeshBatch> made = build_batches(*cx_, mesh, materials, qb::Transform{}, texture, nullptr,
                                                        nullptr, false, scale, &used_faces);
            for (MeshBatch& batch : made) entry.batches.push_back(std::move(batch));

            // Needs bit 0x08 set and bit 0x10 clear: flags 0x0B give 8 and pass, while 0x18 and
            // 0x00 are skipped. The target is kept per mesh, so later entries that use the mesh
            // find it already made.
            if ((mesh.flags & 0x18) != 8 || mesh_targets.contains(mesh_object)) continue;
            mesh_targets.emplace(
                mesh_object, make_projector_target(*cx_, mesh, mesh_object, qb::Transform{}, scale.scale, used_faces));
            if (switches().debug_projectors)
                std::fprintf(stderr, "[projector] target %s of %s%s\n", mesh_object.info().name.c_str(),
                             item.ref.info().name.c_str(), item.position_static ? " (position-static)" : "");
        }
    } catch (const std::exception& e) {
        read_fault(&world, reading, e);
    }
    return entry;
}

// Finds or makes the painted form and records the entry as a user. A failed image is stored as
// texture 0, so it isn't tried again while it stays in the map.
unsigned ActorMeshRenderer::painted_texture(const qb::ObjectRef& image, const Paint& paint,
                                            const std::vector<qb::ObjectRef>& extras, CacheEntry& entry) {
    PaintKey key{image, paint_bits(paint), keys_of(extras)};
    auto found = painted.find(key);
    if (found == painted.end())
        found = painted.emplace(std::move(key), Painted{make_painted(*cx_, image, paint, extras)}).first;
    found->second.last_used = draws_;
    // Counts one user per recorded iterator, not per entry: an entry that asks twice adds two, and
    // drop_entry() takes both off again.
    ++found->second.users;
    entry.paints.push_back(found);
    return found->second.texture;
}

// ---- splash targets -------------------------------------------------------------------

void ActorMeshRenderer::gather_splash_targets(const qb::World& world, const std::vector<Item>& items) {
    // Rebuilds the splash list from the items that have batches, then frees the own targets of
    // objects that are no longer among them.
    splash_list.clear();
    seen_.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (!item.splashes || !item_batches[i] || item_batches[i]->empty()) continue;
        const auto actor = meshes.find(item.ref);
        if (actor == meshes.end()) continue;
        // Noted for moving objects too, and before any target is made, so the sweep at the end
        // spares every object handled here.
        seen_.push_back(item.object);
        for (const qb::ObjectRef& mesh_object : actor->second) {
            // Present only for meshes that passed the flag test in build_entry(), so this lookup
            // also filters out the others.
            const auto shared = mesh_targets.find(mesh_object);
            if (shared == mesh_targets.end()) continue;
            if (!item.position_static) {
                ProjectorTarget& target = shared->second;
                target.is_static = false;
                target.owner = item.owner;
                // The shared target was made without a placement, so the item's current transform
                // goes along with it each draw.
                splash_list.push_back(splash_target(target, item.transform, false, item.object));
                continue;
            }
            // Objects that never move get targets of their own, made once in
            // the world, so their faces are searched in place.
            std::map<ObjectKey, ProjectorTarget>& own = object_targets[item.object];
            auto target = own.find(mesh_object);
            if (target == own.end()) {
                try {
                    const qb::Mesh mesh = qb::read_mesh(*mesh_object.file, mesh_object.info());
                    const MeshScale scale = mesh_scale(world, mesh_object, cx_->live_values);
                    // Reuses the face mask of the shared target, so the batches needn't be built
                    // again to learn which faces are used.
                    target = own.emplace(mesh_object, make_projector_target(*cx_, mesh, mesh_object, item.transform,
                                                                            scale.scale, shared->second.face_mask))
                                 .first;
                } catch (const std::exception& e) {
                    read_fault(&world, mesh_object, e);
                    // Nothing was stored for this mesh, so the next draw tries again.
                    continue;
                }
            }
            target->second.is_static = true;
            target->second.owner = item.owner;
            // Passes the placement the target was made with, since its faces are already in world
            // space.
            splash_list.push_back(splash_target(target->second, target->second.mesh_placement, true, nullptr));
        }
    }
    // Sorted for the binary search below. std::less gives a total order even over pointers to
    // unrelated objects, which a plain < doesn't promise; both calls must use the same order.
    std::sort(seen_.begin(), seen_.end(), std::less<const void*>{});
    for (auto it = object_targets.begin(); it != object_targets.end();) {
        if (std::binary_search(seen_.begin(), seen_.end(), it->first, std::less<const void*>{})) {
            ++it;
            continue;
        }
        for (auto& [mesh, target] : it->second) release_projector_target(*cx_, target);
        it = object_targets.erase(it);
    }
}

// ---- upkeep ---------------------------------------------------------------------------

void ActorMeshRenderer::drop_entry(CacheEntry& entry) {
    // Must run before an entry is erased: otherwise its textures would keep their user counts and
    // never be freed by drop_unused().
    release_batches(entry.batches);
    for (const PaintedMap::iterator& p : entry.paints) --p->second.users;
    entry.paints.clear();
}

// Entries go first, because dropping them lowers the user counts and lets their textures go in the
// same pass. With 100 draws kept, something last used at draw 40 stays through draw 140 and goes
// at 141, when the difference is 101.
void ActorMeshRenderer::drop_unused() {
    const auto stale = [&](std::uint64_t last_used) { return draws_ - last_used > unused_draws_kept; };
    for (auto it = batch_cache.begin(); it != batch_cache.end();) {
        if (!stale(it->second.last_used)) {
            ++it;
            continue;
        }
        drop_entry(it->second);
        it = batch_cache.erase(it);
    }
    for (auto it = painted.begin(); it != painted.end();) {
        // An entry still holds an iterator to a texture with users, so age alone isn't enough to
        // erase it.
        if (it->second.users != 0 || !stale(it->second.last_used)) {
            ++it;
            continue;
        }
        delete_texture(*cx_, it->second.texture);
        it = painted.erase(it);
    }
}

// Frees everything regardless of age. Entries are dropped while the painted map is intact, because
// they reach into it through iterators. GL names are deleted through the context of the last draw,
// so that context must still be alive.
void ActorMeshRenderer::release() {
    for (auto& [key, entry] : batch_cache) drop_entry(entry);
    batch_cache.clear();
    // Never drawn: no GL name was made.
    if (cx_) {
        Context& cx = *cx_;
        for (auto& [key, p] : painted) delete_texture(cx, p.texture);
        release_textures(cx, textures);
        for (auto& [mesh, target] : mesh_targets) release_projector_target(cx, target);
        for (auto& [object, own] : object_targets)
            for (auto& [mesh, target] : own) release_projector_target(cx, target);
    }
    painted.clear();
    mesh_targets.clear();
    object_targets.clear();
    stages.clear();
    meshes.clear();
    item_batches.clear();
    splash_list.clear();
}

}  // namespace render
