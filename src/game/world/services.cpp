// Stand-ins for the services of the subsystems around the world runtime.
// Each keeps the final name and signature and answers as the simplest
// world would: nothing collides, nobody is computer-guided, no session runs
// its own scene, and replay and network play answer as a single-player game.
#include "game/world/services.h"

#include <cstdio>
#include <cstdlib>

#include "game/world/native_call.h"
#include "game/world/world.h"

namespace game {

// ---- front end, game view and camera -----------------------------------------------

void set_renderer_camera(World& world, GameObject* object) {
    if (!object) return;
    world.renderer_camera = object;
    static const bool trace = std::getenv("TARNEK_DEBUG_OBSERVER") != nullptr;
    if (trace)
        std::fprintf(stderr, "[camera %u] %s%s%s\n", world.frame, object->name.c_str(), object->parent ? " under " : "",
                     object->parent ? object->parent->name.c_str() : "");
    world.send_event(world.create("Renderer", "Renderer"), new_event(world, "RendererSetCamera"));
}

// ---- AI and combat ------------------------------------------------------------------------

namespace {
std::uint32_t g_rand_state = 1;
std::uint32_t* g_rand_current = &g_rand_state;
}  // namespace

int crt_rand() {
    *g_rand_current = *g_rand_current * 214013u + 2531011u;
    return int((*g_rand_current >> 16) & 0x7fff);
}

void crt_srand(std::uint32_t seed) { *g_rand_current = seed; }

std::uint32_t crt_rand_state() { return *g_rand_current; }

void use_rand_state(std::uint32_t* state) { g_rand_current = state ? state : &g_rand_state; }

float random01(World&) { return float(crt_rand()) * 3.0517578125e-05f; }

// ---- recording, replay and network play -----------------------------------------------------

ReplayRecord& replay_record(World& world) {
    if (!world.replay) world.replay = std::make_shared<ReplayRecord>();
    return *world.replay;
}

namespace {
// Tests read the latest calls; a long match must not grow the log without
// bound, so the older half goes once it reaches twice this length.
constexpr std::size_t kKeptCalls = 4096;

ReplayRecord& logged(World& world, const char* call) {
    ReplayRecord& r = replay_record(world);
    if (r.calls.size() >= 2 * kKeptCalls)
        r.calls.erase(r.calls.begin(), r.calls.begin() + std::ptrdiff_t(r.calls.size() - kKeptCalls));
    r.calls.emplace_back(call);
    return r;
}
}  // namespace

std::uint8_t net_role(World& world) { return replay_record(world).role; }

bool locally_controlled(World& world, const GameObject* object) {
    ReplayRecord& r = replay_record(world);
    if (r.role == 0) return r.current_control;
    std::size_t n = 0;
    for (const GameObject* o = object; o && n <= world.objects.size(); o = o->parent, ++n)
        if (r.locally_controlled.count(o)) return true;
    return r.role == 1;
}

void set_instance_number(World& world, GameObject* object, std::uint32_t n) {
    logged(world, "set_instance_number").instance_numbers[object] = n;
}

void append_creature_id(World& world, GameObject*, GameObject*) { logged(world, "append_creature_id"); }
void register_state(World& world, GameObject*, bool, int, int) { logged(world, "register_state"); }
void register_last_state(World& world, GameObject*, int) { logged(world, "register_last_state"); }
void net_request_correction(World& world, GameObject*) { logged(world, "net_request_correction"); }
void replay_destroying(World& world, GameObject*) { logged(world, "replay_destroying"); }
void replay_temporal_update(World& world, GameObject*) { logged(world, "replay_temporal_update"); }

bool creature_state_tick(World& world, GameObject* creature) {
    return logged(world, "creature_state_tick").recorded.count(creature) != 0;
}

void creature_state_tick_end(World& world, GameObject*) { logged(world, "creature_state_tick_end"); }

bool replay_held(World& world, GameObject*) {
    logged(world, "replay_held");
    return false;
}

bool replay_driven(World& world, const GameObject* object) { return replay_record(world).recorded.count(object) != 0; }

void replay_set_time(World& world, GameObject*, std::uint32_t) { logged(world, "replay_set_time"); }
bool creature_delta_ticked(const GameObject*) { return false; }
void creature_delta_tick(World& world, GameObject*) { logged(world, "creature_delta_tick"); }
bool replay_net_format(World& world) { return replay_record(world).net_format; }
void net_align_creature_time(World& world, GameObject*) { logged(world, "net_align_creature_time"); }
std::vector<NetManager> net_managers(World& world) { return replay_record(world).managers; }
void net_change_fighter(World& world) { logged(world, "net_change_fighter"); }

// --- sessions ---
void replay_session_begun(World& world, SessionState&) { logged(world, "replay_session_begun"); }
void replay_session_ended(World& world, SessionState&) { logged(world, "replay_session_ended"); }
// Once per tick: not logged, so a long run keeps no growing list.
void replay_update(World&) {}
void replay_after_pass(World&) {}
SessionState* replay_session(World& world) { return replay_record(world).session; }
bool replaying(World& world) { return replay_record(world).replaying; }

void set_locally_controlled(World& world, GameObject* object, bool on) {
    ReplayRecord& r = logged(world, "set_locally_controlled");
    if (on)
        r.locally_controlled.insert(object);
    else
        r.locally_controlled.erase(object);
}

// ---- native groups of the other subsystems ---------------------------------------------------

void register_music_natives(World&) {}
void register_observer_natives(World&) {}

}  // namespace game
