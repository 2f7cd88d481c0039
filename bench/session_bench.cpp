// Sessions: what a tick costs beyond the hooks it calls, what finding the
// call's session costs beyond a native call, and whether offering every
// description of a class grows linearly with the data.
//
// UpdateSessionAgainstBareHookCalls: update_session with 16 update hooks
//   and 8 begun, taken slots against the same 16 Brain::call_handle calls
//   made bare (within_budget: ratio <= 1.5).
// CallSessionAgainstNoOpNative: "CSession::int MaxPlayerClients()" called
//   by an object 6 levels below the last of 4 session roots, against a
//   no-op native called the same way (within_budget: ratio <= 2).
// AddAllDescriptionsDerivedFromScales: the native over 10,000 and 100,000
//   data objects; the per-object costs compared (within_budget: <= 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/brain.h"
#include "game/world/game_object.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/fake_ports.h"
#include "testkit/game_scripts.h"
#include "testkit/session_builders.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The hook does next to nothing, a single increment of a member, so both timed loops mostly
// measure the cost of reaching it. Main yields in an endless loop and so never runs off its end.
constexpr const char* kHookScript = R"(class Hooked Actor
behavior Hooks
members
  int n;
end
state Main
  while (1) { exEndFrame(); }
end
function OnUpdate
  n++;
end
)";

// Each round times 20,000 ticks of update_session and then the same hooks called directly, in the
// same world, and keeps the fastest of five for each side. A ratio of 1.2 means that a tick costs
// a fifth more than its 16 hook calls alone.
void UpdateSessionAgainstBareHookCalls(benchmark::State& state) {
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b);
    testkit::add_script_class(b, kHookScript);
    testkit::GameWorld world({{"Game", b.bytes()}}, game::WorldLimits{});
    game::World& w = *world;
    game::SessionState* s = game::start_session(w, {});
    const qb::ObjectRef cls = w.data.find("Class", "Hooked");
    std::vector<game::ScriptHook> hooks;
    for (int i = 0; i < 16; ++i) {
        game::GameObject* m = w.create_child(s->root, "M" + std::to_string(i), "SessionModifier");
        s->modifiers.push_back(m);
        game::Brain* brain = w.attach_brain(m, cls, "Main");
        w.start_brain(brain);
        // The handle is looked up by the method's name in the compiled class. It stays 0 if no
        // name contains ":OnUpdate(", and the last match wins if several do.
        std::uint32_t handle = 0;
        for (const auto& method : brain->cls.methods)
            if (method.name().find(":OnUpdate(") != std::string::npos) handle = method.handle;
        // The same brain and handle go into the session's node and into hooks, so both loops call
        // identical script code on identical objects.
        game::make_node(w, *s, m)->update_hook = {brain, handle};
        hooks.push_back({brain, handle});
    }
    // The session begins with its modifiers in place but before the eight slots exist, which is
    // why the loop below marks each slot begun by hand.
    game::begin_session(w);
    for (int i = 0; i < 8; ++i) {
        s->slots.push_back(std::make_unique<game::SessionSlot>());
        // The reference is to the slot object that the unique_ptr owns, not to the element in
        // s->slots, so it stays valid when later slots are appended.
        game::SessionSlot& slot = *s->slots.back();
        slot.index = i;
        slot.begun = true;
        slot.object = w.create_child(s->root, "Slot" + std::to_string(i), "StandardSessionSlot");
        game::connect_client(w, *s, *game::add_client_to(w, *s, false, "P"), slot);
    }
    constexpr int kTicks = 20000;
    double best_update = 1e9, best_bare = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            // Emptied before the clock starts, so that calls recorded in one round do not pile up
            // into the next.
            testkit::replay_record(w).calls.clear();
            auto t0 = Clock::now();
            for (int t = 0; t < kTicks; ++t) game::update_session(w);
            best_update = std::min(best_update, seconds_since(t0));
            t0 = Clock::now();
            // One empty argument buffer serves all 320,000 bare calls of a round, which keeps an
            // allocation per call out of the baseline.
            std::vector<unsigned char> bytes;
            for (int t = 0; t < kTicks; ++t)
                for (const game::ScriptHook& h : hooks) h.brain->call_handle(w, h.method, bytes);
            best_bare = std::min(best_bare, seconds_since(t0));
        }
    }
    if (!w.script_errors.empty()) state.SkipWithError(w.script_errors.front().c_str());
    state.counters["us_per_update"] = 1e6 * best_update / kTicks;
    state.counters["us_per_16_bare_calls"] = 1e6 * best_bare / kTicks;
    state.counters["ratio"] = best_update / best_bare;
    state.counters["within_budget"] = best_update / best_bare <= 1.5 ? 1 : 0;
}
BENCHMARK(UpdateSessionAgainstBareHookCalls)->Unit(benchmark::kMillisecond)->Iterations(1);

void CallSessionAgainstNoOpNative(benchmark::State& state) {
    testkit::GameWorld world({}, game::WorldLimits{});
    game::World& w = *world;
    game::GameObject* deep = nullptr;
    for (int i = 0; i < 4; ++i) {
        const auto s = game::new_session(w, "Session");
        // Each pass overwrites deep, so after the loop it is the lowest object under the fourth
        // root; the three earlier sessions are there only to be searched past.
        deep = s->root;
        for (int d = 0; d < 6; ++d) deep = w.create_child(deep, "Level" + std::to_string(d), "Thing");
    }
    constexpr int kCalls = 200000;
    auto time_calls = [&](const char* key) {
        // Both natives start from an empty w.bound and a new frame, and this preparation is done
        // before the clock starts.
        w.bound.clear();
        testkit::ScriptFrame f(w, key);
        // The result replaces the receiver in the frame: each call is given
        // its object again, or every call after the first would ask for none.
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) f.self(deep->handle).call();
        return seconds_since(t0);
    };
    double best_session = 1e9, best_noop = 1e9;
    for (auto _ : state)
        for (int round = 0; round < 5; ++round) {
            // The two natives alternate within a round, so a slow spell of the machine tends to
            // hit both, and the minimum drops it.
            best_session = std::min(best_session, time_calls("CSession::int MaxPlayerClients()"));
            best_noop = std::min(best_noop, time_calls("CSession::SetJoinable(bool)"));
        }
    state.counters["ns_per_session_call"] = 1e9 * best_session / kCalls;
    state.counters["ns_per_noop_call"] = 1e9 * best_noop / kCalls;
    state.counters["ratio"] = best_session / best_noop;
    state.counters["within_budget"] = best_session / best_noop <= 2.0 ? 1 : 0;
}
BENCHMARK(CallSessionAgainstNoOpNative)->Unit(benchmark::kMillisecond)->Iterations(1);

// Returns the fastest of five calls in seconds per data object, or -1 if the native offered the
// wrong number of descriptions. The divisor is all the objects, not just the matching half, since
// the question is how the cost grows with the data.
double time_derived(int objects) {
    testkit::ObjectsBuilder b;
    for (int i = 0; i < objects; ++i)
        b.add("D" + std::to_string(i), i % 2 ? "Description\\Cast\\Special" : "Description\\Castle");
    testkit::GameWorld world({{"Game", b.bytes()}}, game::WorldLimits{});
    game::World& w = *world;
    const auto s = game::new_session(w, "Session");
    w.current_session = s;
    game::GameObject* selector = w.create_child(s->root, "Sel", "UIManager\\GenericDescriptionSelector");
    const std::uint32_t cls = w.string("CObject::CCast");
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        // Each round must fill the selector's list from nothing; descriptions left from the round
        // before would change both the work timed and the final count.
        s->ui_managers.clear();
        w.bound.clear();
        testkit::ScriptFrame f(w, "CGenericDescriptionSelector::AddAllDescriptionsDerivedFrom(classtype )");
        f.self(selector->handle).arg_u32(0, cls);
        const auto t0 = Clock::now();
        f.call();
        best = std::min(best, seconds_since(t0));
    }
    // Only the last round's list is left to check, the earlier ones having been cleared.
    if (s->ui_managers[selector].available.size() != std::size_t(objects / 2)) return -1;
    return best / objects;
}

// Costs are per object, so linear growth gives a ratio near 1, while quadratic growth over ten
// times the data would give about 10.
void AddAllDescriptionsDerivedFromScales(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = time_derived(10000);
        large = time_derived(100000);
    }
    // A failed count comes back as -1, which this test catches for either size.
    if (small <= 0 || large <= 0) state.SkipWithError("wrong number of descriptions offered");
    state.counters["ns_per_object_10k"] = 1e9 * small;
    state.counters["ns_per_object_100k"] = 1e9 * large;
    state.counters["ratio"] = large / small;
    state.counters["within_budget"] = large / small <= 1.5 ? 1 : 0;
}
// One iteration is enough, as time_derived already repeats the call five times for each size.
BENCHMARK(AddAllDescriptionsDerivedFromScales)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
