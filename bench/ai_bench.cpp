// The AI's per-tick work: a creature's command queue fed every tick in
// forget mode, and the victim decision against a full connection list and
// long hit lists.
#include <benchmark/benchmark.h>

#include <string>

#include "game/ai/attacks.h"
#include "game/ai/combat_state.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;

// Thirty orders of mixed kinds, a new one each run, trimmed in forget mode.
void BM_RunCommandsForgetMode(benchmark::State& state) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* o = w.create("Creature", "Actor\\Creature");
    o->forget_mode = 1;
    o->attack_hook = o->acquire_hook = o->move_to_hook = o->look_at_hook = 1;
    const std::int32_t kinds[] = {2, 4, 16, 32};
    for (int i = 0; i < 30; ++i) {
        GameObject::Command c;
        c.kind = kinds[i % 4];
        c.priority = 1.0f;
        c.point = {float(i), 0.0f, 10.0f};
        w.issue_command(*o, c);
    }
    int n = 0;
    for (auto _ : state) {
        GameObject::Command c;
        c.kind = kinds[n++ % 4];
        c.priority = 1.0f;
        c.point = {float(n % 50), 0.0f, 5.0f};
        w.issue_command(*o, c);
        o->reselect_command = true;
        w.run_commands(o);
        benchmark::DoNotOptimize(o->active_command);
    }
    state.counters["orders"] = double(o->commands.size());
}
BENCHMARK(BM_RunCommandsForgetMode);

// 256 connections in the list and a thousand keys in the victim's hit list.
void BM_AddPotentialVictim(benchmark::State& state) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* victim = w.create("Victim", "Actor\\Creature\\QRV2Fighter");
    victim->has_fighter_stats = true;
    GameObject* thing = w.create("Thing", "Thing");
    game::CombatState& s = game::combat(w);
    for (std::uint32_t i = 0; i < 1000; ++i) s.hit_lists[victim].push_back({i, 7, 0, -1});
    const std::uint32_t record = w.make_instance("CObject::CAttackInfo", 1);
    game::AttackState& attack = s.attacks[record];
    for (int i = 0; i < 256; ++i) {
        game::prepare_attack(w, record, 1, 0);
        game::add_potential_victim(w, record, attack, thing);
    }
    std::uint32_t n = 0;
    for (auto _ : state) {
        attack.key = {5000 + (n++ % 64), 7, 0, -1};
        attack.serial = s.next_serial++;
        const bool hit = game::add_potential_victim(w, record, attack, victim);
        s.hit_lists[victim].pop_back();
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_AddPotentialVictim);

}  // namespace
