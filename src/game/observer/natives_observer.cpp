// The observer's natives: observe orders and the per-frame tick of a camera
// creature, its camera actor, the renderer's camera switch, and the adds
// with which scripts answer the observe command's call for teleport
// destinations.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "data/switches.h"
#include "game/observer/observer.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

namespace {

void observe_interesting(const NativeContext& c) {
    if (GameObject* self = c.self()) c.world.observer->observe_interesting(*self, c.arg<float>(0));
}

void observe_one(const NativeContext& c) {
    if (GameObject* self = c.self()) c.world.observer->observe(*self, {c.arg_object(0)});
}

// The name of the method the calling brain runs, for the trace.
const char* calling_method(const NativeContext& c) {
    const Brain* brain = c.world.brain_of(c.executor);
    if (!brain || !brain->executor || !brain->executor->method) return "-";
    return brain->executor->method->name().c_str();
}

void observe_two(const NativeContext& c) {
    GameObject* a = c.arg_object(0);
    GameObject* b = c.arg_object(1);
    static const bool traced = qb::switch_on(qb::Switch::kDebugObserver);
    if (traced)
        std::fprintf(stderr, "[observe %u] %s#%x, %s#%x (%s)\n", c.world.frame, a ? a->name.c_str() : "-",
                     a ? a->handle : 0u, b ? b->name.c_str() : "-", b ? b->handle : 0u, calling_method(c));
    if (GameObject* self = c.self()) c.world.observer->observe(*self, {a, b});
}

void delta_tick(const NativeContext& c) {
    if (GameObject* self = c.self()) c.world.observer->delta_tick(*self, c.arg<float>(0));
}

void camera(const NativeContext& c) {
    const GameObject* found = creature_camera(c.world, c.self(), c.arg<int>(0));
    c.ret_u32(found ? found->handle : 0u);
}

// The handles are kept raw: the gathering skips those that name nothing.
void add_to_event(const NativeContext& c) {
    const std::uint32_t event = c.self_handle();
    const auto handle = c.arg<std::uint32_t>(0);
    if (event == 0 || handle == 0) return;
    c.world.generic_event_lists[event].push_back(handle);
}

// The calling object (the renderer) plays no part: there is one camera.
void set_camera(const NativeContext& c) { set_renderer_camera(c.world, c.arg_object(0)); }

struct NativeRow {
    std::string_view signature;
    void (*call)(const NativeContext&);
};

constexpr NativeRow kObserverNatives[] = {
    {"CCreature::CommandObserveInterestingCreatures(float)", observe_interesting},
    {"CCreature::CommandObserve(class CCreature)", observe_one},
    {"CCreature::CommandObserve(class CCreature,class CCreature)", observe_two},
    {"CCreature::DeltaTick(float)", delta_tick},
    {"CCreature::class CActor Camera(int)", camera},
    {"CGenericEvent::Add(class CActor)", add_to_event},
    {"CGenericEvent::Add(class CReferenceTarget)", add_to_event},
    {"CGenericEvent::Add(class CObject)", add_to_event},
    {"CRenderer::SetCamera(class CActor)", set_camera},
};

}  // namespace

void register_observer_natives(World& world) {
    for (const NativeRow& row : kObserverNatives) insert_native(world, std::string(row.signature), row.call);
}

}  // namespace game
