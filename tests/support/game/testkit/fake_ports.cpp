/*
 * Implements the fakes' call log and control lookup, and installs each fake in a world on demand.
 * An accessor first looks for its fake behind the world's port and returns it with its state
 * intact; otherwise it replaces the port.
 */
#include "testkit/fake_ports.h"

#include <memory>

#include "game/world/world.h"

namespace testkit {

namespace {
// Tests read the latest calls; a long match must not grow the log without
// bound, so the older half goes once it reaches twice this length.
constexpr std::size_t kKeptCalls = 4096;
}  // namespace

void FakeReplay::log(const char* call) {
    std::vector<std::string>& calls = record.calls;
    // At 8192 entries the oldest 4096 go, and the append leaves 4097.
    if (calls.size() >= 2 * kKeptCalls)
        calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(calls.size() - kKeptCalls));
    calls.emplace_back(call);
}

bool FakeReplay::locally_controlled(const game::GameObject* object) {
    // With role 0 the set is ignored. Otherwise a marked object or ancestor gives true, and an
    // unmarked one is controlled only for role 1.
    if (record.role == 0) return record.current_control;
    std::size_t n = 0;
    // The count bounds the walk, so it ends even if parents form a cycle.
    for (const game::GameObject* o = object; o && n <= world_.objects.size(); o = o->parent, ++n)
        if (record.locally_controlled.count(o)) return true;
    return record.role == 1;
}

void FakeReplay::set_locally_controlled(game::GameObject* object, bool on) {
    log("set_locally_controlled");
    if (on)
        record.locally_controlled.insert(object);
    else
        record.locally_controlled.erase(object);
}

ReplayRecord& replay_record(game::World& world) {
    if (auto* fake = dynamic_cast<FakeReplay*>(world.replay.get())) return fake->record;
    auto fake = std::make_shared<FakeReplay>(world);
    world.replay = fake;
    // Both ports share one object, so a role set in the record shows through either.
    world.network = fake;
    return fake->record;
}

FakeUi& fake_ui(game::World& world) {
    if (auto* fake = dynamic_cast<FakeUi*>(world.ui.get())) return *fake;
    auto fake = std::make_shared<FakeUi>();
    world.ui = fake;
    return *fake;
}

FakeRenderer& fake_renderer(game::World& world) {
    if (auto* fake = dynamic_cast<FakeRenderer*>(world.renderer.get())) return *fake;
    auto fake = std::make_shared<FakeRenderer>();
    world.renderer = fake;
    return *fake;
}

}  // namespace testkit
