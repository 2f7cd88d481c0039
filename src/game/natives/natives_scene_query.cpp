// The core group's scene, session and actor natives: where a script runs
// (its scene, session, environment creature and scene time), who controls
// a creature, and the placement, image and render natives of actors.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"
#include "data/switches.h"

namespace game {

namespace {

// Elements 9 to 11 of a transform hold its position; the nine before them are the orientation and
// play no part here.
float distance(const qb::Transform& a, const qb::Transform& b) {
    const float dx = a.m[9] - b.m[9], dy = a.m[10] - b.m[10], dz = a.m[11] - b.m[11];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Follows the parents up to the top. Callers pass the world's object count as bound: no proper
// chain is longer, so the limit only matters for a loop of parents, which would otherwise never
// end. The object must not be null.
const GameObject* root_of(const GameObject* o, std::size_t bound) {
    for (std::size_t n = 0; o->parent && n <= bound; ++n) o = o->parent;
    return o;
}

// Null stands for a root that belongs to no session. environment_of compares these results
// directly, so two roots without a session count as belonging together.
GameObject* session_owning(const World& w, const GameObject* root) {
    const auto it = w.scene_sessions.find(root);
    return it == w.scene_sessions.end() ? nullptr : it->second;
}

// Beyond the destroyed flag, the handle has to lead back to this very object, which rules out one
// whose handle no longer resolves to it.
bool live_in_scene(const World& w, const GameObject* o) {
    return o && !o->destroyed && w.object(o->handle) == o && in_scene(o);
}

// The most recently entered live environment creature of the same GUI
// layer and, on the game layer, of the same session.
GameObject* environment_of(const World& w, const GameObject* o) {
    if (o->destroyed || !in_scene(o)) return nullptr;
    const std::size_t bound = w.objects.size();
    const GameObject* root = root_of(o, bound);
    const GameObject* session = session_owning(w, root);
    // New roots are appended at the back, as place_fighter does, so walking backwards meets the
    // latest one first and the first match can be returned at once.
    for (auto it = w.scene_roots.rbegin(); it != w.scene_roots.rend(); ++it) {
        GameObject* b = *it;
        if (!b || b->gui != root->gui) continue;
        // The session is compared only on the game layer; GUI roots match on the layer alone.
        if (!root->gui && session_owning(w, root_of(b, bound)) != session) continue;
        if (b->destroyed || !in_scene(b) || !b->is("Actor\\Creature\\Environment")) continue;
        return b;
    }
    return nullptr;
}

// A self that belongs to a GUI scene view reads that layer's own clock. Otherwise the time is that
// of the calling script's owner.
std::uint32_t scene_time(const NativeContext& c) {
    World& w = c.world;
    const int layer = w.gui_scene_view(c.self());
    if (layer >= 0) return w.gui_ms[std::size_t(layer)];
    const GameObject* caller = c.owner();
    // An owner on the GUI layer has no game scene to take the time from, so it is dropped and
    // scene_ms_of is asked with null.
    if (caller && root_of(caller, w.objects.size())->gui) caller = nullptr;
    return w.scene_ms_of(caller);
}

// Full quality up to a distance of 220, then falling with distance: at 340 it is 120 / 240 = 0.5,
// at 700 it is 0.2. Without a live camera or a live self in a scene the answer is 0.
float render_quality(const NativeContext& c) {
    const World& w = c.world;
    const GameObject* camera = w.renderer_camera;
    const GameObject* o = c.self();
    if (!camera || !live_in_scene(w, camera) || !live_in_scene(w, o)) return 0.0f;
    const float d = distance(o->world(), camera->world());
    // The inner max keeps the divisor at 1 or more, so distances of 100 and below neither divide
    // by zero nor turn the result negative.
    return std::min(1.0f, 120.0f / std::max(1.0f, d - 100.0f));
}

// The first SetLocalPosition with a vector during a session makes an
// unplaced fighter a scene root of that session, once.
void place_fighter(World& w, GameObject* o) {
    // Without a current session the flag is not touched, so a later call during a session can
    // still place the fighter.
    if (!o->has_fighter_stats || o->fighter_placed || !w.current_session) return;
    // Set before the search, so a fighter that is already a root counts as placed as well and is
    // not looked up again.
    o->fighter_placed = true;
    if (std::find(w.scene_roots.begin(), w.scene_roots.end(), o) != w.scene_roots.end()) return;
    // try_emplace keeps a session already recorded for this object.
    w.scene_sessions.try_emplace(o, w.current_session->root);
    w.scene_roots.push_back(o);
}

// Walks the tree with its own stack instead of recursion, so a deep branch costs no call depth.
// The visit count is limited by the world's object count, which ends the walk should the child
// links form a loop.
void set_branch_rendered(GameObject* o, bool rendered, std::size_t bound) {
    std::vector<GameObject*> stack{o};
    std::size_t visited = 0;
    while (!stack.empty() && visited++ <= bound) {
        GameObject* at = stack.back();
        stack.pop_back();
        at->rendered = rendered;
        // Pushed in reverse so that the first child is popped first and the branch is handled in
        // its natural order.
        for (auto it = at->children.rbegin(); it != at->children.rend(); ++it)
            if (*it) stack.push_back(*it);
    }
}

// Vectors are returned to scripts by address: the position is written to script memory at slot,
// and that address becomes the native's result.
std::uint32_t fill_slot(const NativeContext& c, std::uint32_t slot, const qb::Transform& t) {
    write_vec(c.mem(), slot, {t.m[9], t.m[10], t.m[11]});
    return slot;
}

void actor_scene(const NativeContext& c) { c.ret_u32(c.world.scene_object(c.self())->handle); }

void scene_session(const NativeContext& c) {
    // During a session the script gets the session's root, or 0 if it has none. Outside one a
    // Session object is created, so the script still gets a handle to an object.
    if (c.world.current_session) {
        const GameObject* s = c.world.current_session->root;
        return c.ret_u32(s ? s->handle : 0);
    }
    c.ret_u32(c.world.create("Session", "Session")->handle);
}

void creature_environment(const NativeContext& c) {
    const GameObject* o = c.self();
    const GameObject* e = o ? environment_of(c.world, o) : nullptr;
    c.ret_u32(e ? e->handle : 0);
}

void scene_dword_time(const NativeContext& c) { c.ret_u32(scene_time(c)); }

// Playing without a network role is what counts as single player; a server is not single player
// even when nobody has joined.
void session_is_single_player(const NativeContext& c) {
    c.ret_u32(c.world.replay->net_role() == NetRole::kNone ? 1 : 0);
}

void creature_is_locally_controlled(const NativeContext& c) {
    c.ret_u32(c.world.replay->locally_controlled(c.self()) ? 1 : 0);
}

void creature_invalidate_orientation(const NativeContext&) {}

// True only on a client, and there only for creatures that this machine does not control.
void creature_is_low_authority_simulation(const NativeContext& c) {
    c.ret_u32(c.world.replay->net_role() == NetRole::kClient && !c.world.replay->locally_controlled(c.self()) ? 1 : 0);
}

void creature_set_instance_number(const NativeContext& c) {
    if (GameObject* o = c.self()) c.world.replay->set_instance_number(o, c.arg<std::int32_t>(0));
}

// A computer-controlled creature counts too, so 1 does not mean that a person is steering it.
void creature_is_user_controlled(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o && (o->user_input || o->computer_controlled) ? 1 : 0);
}

// Anything but a client counts as the server, a game without a network role included. Self is not
// read, which lets the session and actor signatures share this function.
void is_server(const NativeContext& c) { c.ret_u32(c.world.replay->net_role() != NetRole::kClient ? 1 : 0); }

constexpr NativeEntry kQueryNatives[] = {
    {"CActor::class CScene Scene()", actor_scene},
    {"CScene::class CSession Session()", scene_session},
    {"CCreature::class CCreature Environment()", creature_environment},
    {"CScene::dword Time()", scene_dword_time},
    {"CSession::bool IsSinglePlayer()", session_is_single_player},
    {"CCreature::bool IsLocallyControlled()", creature_is_locally_controlled},
    {"CCreature::InvalidateOrientation()", creature_invalidate_orientation},
    {"CCreature::bool IsLowAuthoritySimulation()", creature_is_low_authority_simulation},
    {"CCreature::SetInstanceNumber(int)", creature_set_instance_number},
    {"CCreature::bool IsUserControlled()", creature_is_user_controlled},
    {"CSession::bool IsServer()", is_server},
    {"CActor::bool IsServer()", is_server},
};

void actor_world_position(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return c.ret_u32(0);
    const qb::Transform placed = o->world();
    // Each object has its own result slots in its script block, at 112 for the world position and
    // 128 for the local one. They are 16 bytes apart, so the 12-byte vectors do not overlap. The
    // next call on the same object overwrites the slot, and writing to it does not move the actor.
    const std::uint32_t slot = fill_slot(c, o->handle + 112, placed);
    if (qb::switch_value(qb::Switch::kDebugPos)) {
        const GameObject* by = c.owner();
        std::fprintf(stderr, "WorldPosition of %s (asked by %s) = (%.1f %.1f %.1f) block %u\n", o->name.c_str(),
                     by ? by->name.c_str() : "?", double(placed.m[9]), double(placed.m[10]), double(placed.m[11]),
                     slot);
    }
    c.ret_u32(slot);
}

void actor_local_position(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? fill_slot(c, o->handle + 128, o->local) : 0);
}

void actor_set_local_position(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    const std::array<float, 3> v = read_vec(c.mem(), c.arg<unsigned int>(0));
    // Only the position elements are replaced; the orientation stays.
    std::copy(v.begin(), v.end(), o->local.m.begin() + 9);
    place_fighter(c.world, o);
}

void render_target_image_capture(const NativeContext& c) {
    const GameObject* o = c.self();
    const GameObject* a = c.arg_object(0);
    if (o && a) c.world.renderer->capture(o->handle, a->handle);
}

void image_set_phase(const NativeContext& c) {
    const GameObject* o = c.self();
    // The phase is kept per data row, file and index, so all objects made from the same row share
    // it. An image without a file has no row and is skipped.
    if (o && o->file) c.world.image_phases[{o->file, o->index}] = c.arg<float>(0);
}

void actor_copy_world_to_local(const NativeContext& c) {
    GameObject* o = c.self();
    const GameObject* a = c.arg_object(0);
    // The world transform is stored as the local one as it is, without being converted into the
    // space of the object's parent.
    if (o && a) o->local = a->world();
}

// Unlike the vector form, this one does not call place_fighter, so it never makes a fighter a
// scene root.
void actor_set_local_position_floats(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    o->local.m[9] = c.arg<float>(0);
    o->local.m[10] = c.arg<float>(1);
    o->local.m[11] = c.arg<float>(2);
}

// Reads nine consecutive floats, 36 bytes, into the orientation and leaves the position elements
// alone. A null source changes nothing.
void actor_set_local_orientation(const NativeContext& c) {
    GameObject* o = c.self();
    const std::uint32_t a = c.arg<unsigned int>(0);
    if (!o || a == 0) return;
    // Float by float: a read past the top keeps those stored before it.
    for (std::uint32_t i = 0; i < 9; ++i) {
        float f;
        std::memcpy(&f, c.mem().read(a + 4 * i, 4), 4);
        o->local.m[i] = f;
    }
}

// Self supplies the place and the session, the argument supplies the tree to copy. The original is
// not moved or changed.
void actor_add_copy_to_scene(const NativeContext& c) {
    GameObject* o = c.self();
    const GameObject* a = c.arg_object(0);
    if (!o || !a) return;
    World& w = c.world;
    GameObject* copy = w.copy_tree(*a, false);
    if (!copy) return;
    copy->instance_mark = true;
    // The transform and the session are set before enter_scene, so the copy is already in its
    // place and found under its session when it enters.
    copy->local = o->world().then(a->local);
    w.scene_sessions[copy] = session_owning(w, root_of(o, w.objects.size()));
    w.enter_scene(copy);
}

// The mesh properties' switch also switches the actor's particle spawning.
template <bool enable>
void actor_mesh_properties(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    o->mesh_properties_disabled = !enable;
    // The flag is stored even in a world without a particle system; only the spawning switch needs
    // one.
    if (c.world.particles) set_particle_spawning(c.world, o, enable);
}

constexpr NativeEntry kPlacementNatives[] = {
    {"CActor::class CVector WorldPosition()", actor_world_position},
    {"CActor::class CVector LocalPosition()", actor_local_position},
    {"CActor::SetLocalPosition(class CVector)", actor_set_local_position},
    {"CRenderTargetImage::Capture(class CActor)", render_target_image_capture},
    {"CImage::SetPhase(float)", image_set_phase},
    {"CActor::CopyWorldToLocal(class CActor)", actor_copy_world_to_local},
    {"CActor::SetLocalPosition(float,float,float)", actor_set_local_position_floats},
    {"CActor::SetLocalOrientation(class CCoordinateSystem)", actor_set_local_orientation},
    {"CActor::AddCopyToScene(class CActor)", actor_add_copy_to_scene},
    {"CActor::EnableAllMeshProperties()", actor_mesh_properties<true>},
    {"CActor::DisableAllMeshProperties()", actor_mesh_properties<false>},
};

void image_add_filter(const NativeContext& c) {
    GameObject* o = c.self();
    GameObject* f = c.arg_object(0);
    if (!o || !f) return;
    // One filter is held per image, so adding another replaces the former. The object gets it even
    // without a file; the steps after this need a data row to record the change under.
    o->image_filter = f;
    if (!o->file) return;
    const DataRow row{o->file, o->index};
    World& w = c.world;
    w.image_filters[row] = f;
    w.changed_images.insert(row);
    // The count rises with each recorded call, even when the same filter is added again, while
    // changed_images names the rows concerned.
    ++w.image_changes;
}

void actor_set_branch_unrendered(const NativeContext& c) {
    if (GameObject* o = c.self()) set_branch_rendered(o, false, c.world.objects.size());
}

void actor_set_branch_rendered(const NativeContext& c) {
    if (GameObject* o = c.self()) set_branch_rendered(o, true, c.world.objects.size());
}

// Starts at self and climbs, so the nearest creature decides: a weapon held by a creature reports
// that creature's rate. With no creature on the way up the result is 0. The step count ends the
// climb if the parents form a loop.
void creature_local_time_scale(const NativeContext& c) {
    std::size_t n = 0;
    for (GameObject* o = c.self(); o && n <= c.world.objects.size(); o = o->parent, ++n)
        if (o->is("Actor\\Creature")) return c.ret_f32(float(c.world.creature_rate(o)));
    c.ret_f32(0.0f);
}

constexpr NativeEntry kImageNatives[] = {
    {"CImage::AddFilter(class CImageFilter)", image_add_filter},
    {"CParticleGenerator::Update()", no_op},
    {"CActor::SetBranchUnrendered()", actor_set_branch_unrendered},
    {"CActor::SetBranchRendered()", actor_set_branch_rendered},
    {"CCreature::float LocalTimeScale()", creature_local_time_scale},
};

void actor_render_quality(const NativeContext& c) { c.ret_f32(render_quality(c)); }

constexpr NativeEntry kSceneNatives[] = {
    {"CActor::float RenderQuality()", actor_render_quality},
};

// Kept apart from the other tables because these two are registered by a call of their own, after
// the rest of the core group.
constexpr NativeEntry kIdleNatives[] = {
    {"CQRV2Fighter::ResetCurrentHitList()", no_op},
    {"CScene::PreCacheObject(class CObject)", no_op},
};

}  // namespace

void register_core_scene_natives(World& world) {
    insert_natives(world, kSceneNatives);
    insert_natives(world, kQueryNatives);
    insert_natives(world, kPlacementNatives);
    insert_natives(world, kImageNatives);
}

void register_core_idle_natives(World& world) { insert_natives(world, kIdleNatives); }

}  // namespace game
