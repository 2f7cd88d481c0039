// A soak of the script natives: every tick copies an actor, puts a copy into
// the scene, deletes both later, and makes an event, a text and an array
// value the way scripts do. Object counts must plateau; script memory grows
// only by what is never freed. Reported: live objects at the end, and the
// script memory bytes per tick taken by texts, events and array blocks.
#include <benchmark/benchmark.h>

#include <string>

#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

std::size_t live_objects(const game::World& w) {
    std::size_t n = 0;
    for (const game::GameObject& o : w.objects) n += o.destroyed ? 0 : 1;
    return n;
}

void ScriptSoak(benchmark::State& state) {
    testkit::GameWorld world;
    game::World& w = *world;
    game::GameObject* spawner = w.create_child(nullptr, "Spawner", "Actor");
    game::GameObject* debris = w.create_child(spawner, "Debris", "Actor");
    const std::uint32_t slot = w.memory.alloc(4, 8);
    const std::uint32_t array = w.memory.alloc(12, 8);

    testkit::ScriptFrame new_copy(w, "CObject::class CObject NewCopy()");
    testkit::ScriptFrame add_copy(w, "CActor::AddCopyToScene(class CActor)");
    testkit::ScriptFrame later(w, "CObject::DeleteThisLater()");
    testkit::ScriptFrame append(w, "CObject::CText::(opp +=)(int)");
    testkit::ScriptFrame assign(w, "CObject::CText::(opp =)(string)");
    testkit::ScriptFrame push(w, "CObject::CSingleDimensionReferenceArray::(opp +=)(class CReferenceTarget)");
    testkit::ScriptFrame clear(w, "CObject::CSingleDimensionReferenceArray::ClearInactive()");
    testkit::ScriptFrame set_int(w, "CGenericEvent::SetINT1(int)");
    append.self(slot);
    assign.self(slot).arg_string(0, "Score ");
    push.self(array);
    clear.self(array);

    constexpr int kTicks = 2000;
    double text_bytes = 0, event_bytes = 0, array_bytes = 0, other_bytes = 0;
    std::size_t objects_mid = 0, objects_end = 0;
    for (auto _ : state) {
        for (int t = 0; t < kTicks; ++t) {
            std::uint32_t top = w.memory.top();
            const std::uint32_t copy = new_copy.self(debris->handle).call().result_u32();
            add_copy.self(spawner->handle).arg_u32(0, debris->handle).call();
            later.self(copy).call();
            if (game::GameObject* placed = w.scene_roots.empty() ? nullptr : w.scene_roots.back())
                later.self(placed->handle).call();
            other_bytes += w.memory.top() - top;

            top = w.memory.top();
            assign.call();
            append.arg_u32(0, std::uint32_t(t)).call();
            text_bytes += w.memory.top() - top;

            top = w.memory.top();
            const std::uint32_t e = game::new_event(w, "Tick");
            set_int.self(e).arg_u32(0, std::uint32_t(t)).call();
            event_bytes += w.memory.top() - top;

            top = w.memory.top();
            push.arg_u32(0, copy).call();
            clear.call();
            array_bytes += w.memory.top() - top;

            w.tick(20);
            if (t == kTicks / 2) objects_mid = live_objects(w);
        }
        objects_end = live_objects(w);
    }
    const double ticks = double(state.iterations()) * kTicks;
    state.counters["objects_mid"] = double(objects_mid);
    state.counters["objects_end"] = double(objects_end);
    state.counters["text_bytes_per_tick"] = text_bytes / ticks;
    state.counters["event_bytes_per_tick"] = event_bytes / ticks;
    state.counters["array_bytes_per_tick"] = array_bytes / ticks;
    state.counters["copy_bytes_per_tick"] = other_bytes / ticks;
}
BENCHMARK(ScriptSoak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
