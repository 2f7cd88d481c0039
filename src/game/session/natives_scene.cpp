// Scene natives: the actors of a session's scene or of a GUI scene, adding
// and removing them, loading and pause state, and the scene clock's scale
// and temporal controls.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/session/session_natives.h"
#include "game/world/game_object.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game::session_natives {

namespace {

// Needs a non-null object and returns the object itself when it has no parent. The step count is
// bounded by the number of objects, so the walk ends even if the parent links form a ring.
const GameObject* top_of(const World& w, const GameObject* o) {
    for (std::size_t n = 0; o->parent && n <= w.objects.size(); ++n) o = o->parent;
    return o;
}

// Looks at the object itself first and then upward, so with nested roots the nearest session wins.
// The result is a plain pointer into a session that the world owns; a null object gives null.
SessionState* session_at_or_above(World& w, const GameObject* o) {
    for (std::size_t n = 0; o && n <= w.objects.size(); o = o->parent, ++n)
        for (const auto& s : w.sessions)
            if (s && s->root == o) return s.get();
    return nullptr;
}

// The actors of GUI view `view` (0 or 1), or with view -1 those of `scene`.
std::vector<GameObject*> actors(World& w, int view, const GameObject* scene) {
    // The list is built afresh for each call, in the order of scene_objects. An index from
    // NumActors therefore fits Actor(int) only as long as the scene does not change in between.
    std::vector<GameObject*> out;
    for (GameObject* o : w.scene_objects()) {
        if (!o->is("Actor")) continue;
        // Membership is decided by the topmost parent, not by the actor's own fields: an actor
        // attached below a GUI object belongs to that object's view.
        const GameObject* top = top_of(w, o);
        if (view >= 0) {
            if (top->gui && top->gui_layer == view) out.push_back(o);
            continue;
        }
        if (top->gui) continue;
        const auto it = w.scene_sessions.find(top);
        // A top object with no entry is treated like one recorded with a null owner, so both are
        // listed when the scene asked for is null.
        const GameObject* owner = it == w.scene_sessions.end() ? nullptr : it->second;
        if (owner == scene) out.push_back(o);
    }
    return out;
}

int view_of(const NativeContext& c) { return c.world.gui_scene_view(c.self()); }

void num_actors(const NativeContext& c) {
    const int view = view_of(c);
    // The scene is looked up only for view -1; for a GUI view the list ignores it.
    c.ret_u32(std::uint32_t(actors(c.world, view, view < 0 ? call_scene(c) : nullptr).size()));
}

void actor_at(const NativeContext& c) {
    const int view = view_of(c);
    const std::int32_t i = c.arg<std::int32_t>(0);
    const std::vector<GameObject*> list = actors(c.world, view, view < 0 ? call_scene(c) : nullptr);
    ret_object(c, i >= 0 && std::size_t(i) < list.size() ? list[std::size_t(i)] : nullptr);
}

void remove(const NativeContext& c) {
    GameObject* o = c.arg_object(0);
    if (!o) return;
    // Removal only marks the object inactive. It is not destroyed, and its parent and its
    // scene_sessions entry stay, so Add can bring it back.
    o->set_inactive(true);
    c.world.affectors_changed();
}

void add(const NativeContext& c) {
    World& w = c.world;
    GameObject* o = c.arg_object(0);
    if (!o) return;
    o->set_inactive(false);
    o->set_listed(true);
    w.affectors_changed();
    // Only an object without a parent gets a scene of its own; a child is counted with its topmost
    // parent, as top_of finds it.
    if (!o->parent) {
        const int view = view_of(c);
        if (view >= 0) {
            o->gui_layer = view;
            o->gui = true;
            // try_emplace leaves an existing entry alone, so an object already recorded for a
            // scene keeps that owner when it is added again.
            w.scene_sessions.try_emplace(o, nullptr);
        } else {
            w.scene_sessions.try_emplace(o, call_scene(c));
        }
    }
    // Called for children as well, and last, so that the flags, the GUI layer and the owning scene
    // are already set when the object enters.
    w.enter_scene(o);
}

// The scene object need not be a session root itself; a session further up its parents is found
// too. Null means that no session owns the scene.
SessionState* scene_session(const NativeContext& c) { return session_at_or_above(c.world, call_scene(c)); }

void activate_watchers(const NativeContext& c) {
    if (view_of(c) >= 0) return;
    if (SessionState* s = scene_session(c)) s->scene_watchers_active = true;
}

void loading_complete(const NativeContext& c) {
    // A GUI scene always reports itself as loaded. Any other scene reports 1 only with a session
    // whose watchers flag is set, which ActivateSceneWatchers does.
    if (view_of(c) >= 0) return c.ret_u32(1);
    const SessionState* s = scene_session(c);
    c.ret_u32(s && s->scene_watchers_active ? 1 : 0);
}

void is_paused(const NativeContext& c) {
    if (view_of(c) >= 0) return c.ret_u32(0);
    const SessionState* s = scene_session(c);
    // A scene without a session counts as paused, just like one whose session has not started its
    // scene.
    c.ret_u32(s && s->scene_started ? 0 : 1);
}

// Null for a GUI scene, which has no clock here: setters then do nothing and TimeScale answers 1.
World::SceneClock* session_clock(const NativeContext& c) {
    if (view_of(c) >= 0) return nullptr;
    return &c.world.scene_clock(call_scene(c));
}

void set_time_scale(const NativeContext& c) {
    World::SceneClock* clock = session_clock(c);
    if (!clock) return;
    const float scale = c.arg<float>(0);
    // Takes effect on the rate at once and needs no temporal master, unlike TemporalMoveToScale,
    // which only stores a target and a speed of change.
    clock->rate = scale;
    if (qb::switch_value(qb::Switch::kDebugSession))
        std::fprintf(stderr, "[session %u] time scale %g\n", c.world.frame, double(scale));
}

void time_scale(const NativeContext& c) {
    const World::SceneClock* clock = session_clock(c);
    c.ret_f32(clock ? float(clock->rate) : 1.0f);
}

void assure_temporal_master(const NativeContext& c) {
    // Opens the gate that temporal_clock checks. The flag belongs to the scene's clock, so it
    // holds for later calls from other scripts on the same scene.
    if (World::SceneClock* clock = session_clock(c)) clock->temporal_master = true;
}

// The gate for the three temporal natives: until AssureTemporalMaster has been called for the
// scene, they get null and do nothing.
World::SceneClock* temporal_clock(const NativeContext& c) {
    World::SceneClock* clock = session_clock(c);
    return clock && clock->temporal_master ? clock : nullptr;
}

void pass_time(const NativeContext& c) {
    // Time is added to what is already carried: calls with 5 and then 10 raise the carry by 15.
    if (World::SceneClock* clock = temporal_clock(c)) clock->carry += c.arg<float>(0);
}

void move_to_scale(const NativeContext& c) {
    if (World::SceneClock* clock = temporal_clock(c)) {
        clock->target_speed = c.arg<float>(0);
        // The speed of change is kept as a magnitude, so 0.5 and -0.5 store the same value.
        clock->speed_change = std::fabs(c.arg<float>(1));
    }
}

void pause(const NativeContext& c) {
    World::SceneClock* clock = temporal_clock(c);
    if (!clock) return;
    const float ms = c.arg<float>(0);
    // Exactly -1 is a marker that replaces the hold instead of being added. Other values add up:
    // from a hold of 0, calls with 200 and 300 give 500.
    clock->hold_ms = ms == -1.0f ? -1.0 : clock->hold_ms + ms;
}

constexpr NativeEntry kSceneNatives[] = {
    {"CScene::int NumActors()", num_actors},
    {"CScene::class CActor Actor(int)", actor_at},
    {"CScene::Remove(class CActor)", remove},
    {"CScene::Add(class CActor)", add},
    {"CScene::ActivateSceneWatchers()", activate_watchers},
    {"CScene::bool IsLoadingComplete()", loading_complete},
    {"CScene::bool IsPaused()", is_paused},
    {"CScene::SetTimeScale(float)", set_time_scale},
    {"CScene::float TimeScale()", time_scale},
    {"CScene::AssureTemporalMaster()", assure_temporal_master},
    {"CScene::TemporalPassTime(float)", pass_time},
    {"CScene::TemporalMoveToScale(float,float)", move_to_scale},
    {"CScene::TemporalPause(float)", pause},
    {"CScene::OwnBranch(class CObject)", no_op},
};

}  // namespace

void register_scene_natives(World& world) { insert_natives(world, kSceneNatives); }

}  // namespace game::session_natives
