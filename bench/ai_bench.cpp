// The AI's per-tick work: a creature's command queue fed every tick in
// forget mode, the victim decision against a full connection list and long
// hit lists, the melee target among 10k objects against a walk of the
// store, steering over 100 areas and the needs of a creature among 50.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

#include "game/ai/attack_records.h"
#include "game/ai/attacks.h"
#include "game/physics/combat_state.h"
#include "game/ai/navigation.h"
#include "game/ai/needs.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;

// Thirty orders of mixed kinds, a new one each run, trimmed in forget mode.
void BM_RunCommandsForgetMode(benchmark::State& state) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* o = w.create("Creature", "Actor\\Creature");
    o->creature_mut().forget_mode = 1;
    o->creature_mut().attack_hook = o->creature_mut().acquire_hook = o->creature_mut().move_to_hook =
        o->creature_mut().look_at_hook = 1;
    // The four kinds are dealt out in turn, by index modulo 4, both to the starting orders and to
    // those added in the loop, so neighbouring orders in the queue differ in kind.
    const std::int32_t kinds[] = {2, 4, 16, 32};
    // The starting orders are issued before the loop, so filling the queue costs no measured time.
    // Order 5, for example, gets kind 4 and the point (5, 0, 10).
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
        // The increment happens here, so the point two lines down uses the raised value: the first
        // pass issues kind 2 at x = 1, the second kind 4 at x = 2. After 50 passes x starts over
        // at 0.
        c.kind = kinds[n++ % 4];
        c.priority = 1.0f;
        c.point = {float(n % 50), 0.0f, 5.0f};
        w.issue_command(*o, c);
        // Raised again before each run, so that no pass depends on what the previous run_commands
        // left in the flag.
        o->creature_mut().reselect_command = true;
        w.run_commands(o);
        benchmark::DoNotOptimize(o->creature().active_command);
    }
    // The queue length after the last pass. The loop adds one order per pass, so a count far below
    // the number of passes shows that the trimming holds the queue down.
    state.counters["orders"] = double(o->creature().commands.size());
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
    // The keys differ in their first field alone, which runs from 0 to 999.
    for (std::uint32_t i = 0; i < 1000; ++i) s.hit_lists[victim].push_back({i, 7, 0, -1});
    const std::uint32_t record = w.make_instance("CObject::CAttackInfo", 1);
    // This reference is used through the whole loop, so the record must stay in the attack table
    // until the benchmark ends.
    game::AttackState& attack = s.attacks[record];
    // The same object is offered 256 times, with the attack prepared anew each time, to fill the
    // connection list before the timing starts.
    for (int i = 0; i < 256; ++i) {
        game::prepare_attack(w, record, 1, 0);
        game::add_potential_victim(w, record, attack, thing);
    }
    std::uint32_t n = 0;
    for (auto _ : state) {
        // The first field runs from 5000 to 5063 and then repeats, so it lies outside the 0 to 999
        // stored above and the key matches none of them. Reaching a decision thus means finding no
        // match in the long list.
        attack.key = {5000 + (n++ % 64), 7, 0, -1};
        attack.serial = s.next_serial++;
        const bool hit = game::add_potential_victim(w, record, attack, victim);
        // Takes the newest key off again, so that the hit list has 1,000 entries at the start of
        // each pass instead of growing with the iteration count. This counts on the call having
        // appended one key.
        s.hit_lists[victim].pop_back();
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_AddPotentialVictim);

// The nearest registered fighter in front, found in the list of the
// store's fighters, against the same search over every object of the store
// (the peer); 8 fighters among 10,000 objects.
void BM_BestMeleeTarget(benchmark::State& state) {
    testkit::GameWorld world;
    game::World& w = *world;
    // 9,992 plain actors and the 8 fighters below make up the 10,000 objects.
    for (int i = 0; i < 9992; ++i) w.create_child(nullptr, "Thing" + std::to_string(i), "Actor");
    std::vector<GameObject*> fighters;
    for (int i = 0; i < 8; ++i) {
        GameObject* f = w.create_child(nullptr, "F" + std::to_string(i), "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->creature_registered = true;
        // The fighters stand in a line along the third axis at 0, 10, 20 and so on up to 70, all
        // within the search's reach of 200. From the first fighter, the nearest other one is 10
        // away.
        f->local.m[11] = float(10 * i);
        fighters.push_back(f);
    }
    GameObject& me = *fighters[0];
    // The peer must apply the same rules as best_melee_target, since the two answers are compared
    // by pointer at the end. It returns null when no fighter qualifies.
    const auto store_walk = [&] {
        const qb::Transform m = me.world();
        GameObject* best = nullptr;
        float nearest = 200.0f;
        for (GameObject& o : w.objects) {
            if (&o == &me || !o.has_fighter_stats || !o.creature_registered) continue;
            const qb::Transform t = o.world();
            const float d[3] = {t.m[9] - m.m[9], t.m[10] - m.m[10], t.m[11] - m.m[11]};
            // The dot product of the facing row m[6..8] with the offset is negative for a target
            // behind. A target exactly to the side gives 0 and is kept.
            if (m.m[6] * d[0] + m.m[7] * d[1] + m.m[8] * d[2] < 0.0f) continue;
            const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // The strict comparison leaves out a fighter exactly 200 away, and of two at the same
            // distance the one met first in the store stays chosen.
            if (l < nearest) {
                nearest = l;
                best = &o;
            }
        }
        return best;
    };
    using Clock = std::chrono::steady_clock;
    double best_list = 1e9, best_walk = 1e9;
    for (auto _ : state) {
        // Both searches are timed in turn within each round, and the fastest round of five is kept
        // for each, so a round slowed by other work on the machine does not distort the ratio.
        for (int round = 0; round < 5; ++round) {
            auto t0 = Clock::now();
            for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(w.best_melee_target(me));
            best_list = std::min(best_list, std::chrono::duration<double>(Clock::now() - t0).count() / 200);
            t0 = Clock::now();
            for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(store_walk());
            best_walk = std::min(best_walk, std::chrono::duration<double>(Clock::now() - t0).count() / 200);
        }
    }
    // A speed-up means nothing if the answers differ, so a mismatch marks the run as failed.
    if (w.best_melee_target(me) != store_walk()) state.SkipWithError("the list and the store disagree");
    state.counters["list_us"] = best_list * 1e6;
    state.counters["store_walk_us"] = best_walk * 1e6;
    state.counters["x_store_walk"] = best_walk / best_list;
    // A pass or fail flag next to the ratio: 2,000 us for the walk against 80 us for the list is a
    // ratio of 25 and gives 1, while 15 gives 0.
    state.counters["meets_20x"] = best_walk / best_list >= 20.0 ? 1 : 0;
}
// One iteration is enough, as its body already makes 1,000 calls of each search and takes its own
// times.
BENCHMARK(BM_BestMeleeTarget)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every fighter's script runs its enemy loop (NumEnemy, then Enemy(i) for
// each i) once per tick, 8 fighters among 10,000 scene objects, against the
// same answers from a walk of the scene at every call (the peer).
void BM_EnemyLoop(benchmark::State& state) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* root = w.create_child(nullptr, "Scene", "Actor");
    w.scene_roots.push_back(root);
    for (int i = 0; i < 9992; ++i) w.create_child(root, "Thing" + std::to_string(i), "Actor");
    std::vector<GameObject*> fighters;
    for (int i = 0; i < 8; ++i) {
        GameObject* f = w.create_child(root, "F" + std::to_string(i), "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        // Alternating teams give four fighters a side, so each fighter has four enemies to list.
        f->team = i % 2;
        fighters.push_back(f);
    }
    // Goes through the natives as a script would, with a new frame for every call: one for the
    // count and one per enemy, so 5 calls per fighter and 40 per tick. The sum of the enemies'
    // handles is the result checked against the peer.
    const auto loop_of = [&](GameObject& me) {
        std::uint32_t sum = 0;
        testkit::ScriptFrame n(w, "CCreature::int NumEnemy()");
        n.self(me.handle).call();
        for (std::uint32_t i = 0; i < n.result_u32(); ++i) {
            testkit::ScriptFrame e(w, "CCreature::class CCreature Enemy(int)");
            e.self(me.handle).arg_u32(0, i).call();
            sum += e.result_u32();
        }
        return sum;
    };
    const auto walk_enemies = [&](GameObject& me) {
        std::vector<GameObject*> out;
        for (GameObject* o : w.scene_objects())
            if (o != &me && o->has_fighter_stats && o->team != me.team) out.push_back(o);
        return out;
    };
    // The scene is walked once for the count and once more per index, as a native without a stored
    // list would have to do. With four enemies that is 5 walks per fighter and 40 per tick;
    // keeping the first result would make the peer unfairly cheap.
    const auto peer_of = [&](GameObject& me) {
        std::uint32_t sum = 0;
        const std::size_t n = walk_enemies(me).size();
        for (std::size_t i = 0; i < n; ++i) sum += walk_enemies(me)[i]->handle;
        return sum;
    };
    const auto loop = [&] {
        std::uint32_t sum = 0;
        for (GameObject* f : fighters) sum += loop_of(*f);
        return sum;
    };
    const auto peer = [&] {
        std::uint32_t sum = 0;
        for (GameObject* f : fighters) sum += peer_of(*f);
        return sum;
    };
    using Clock = std::chrono::steady_clock;
    double best_list = 1e9, best_walk = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            auto t0 = Clock::now();
            for (int i = 0; i < 5; ++i) {
                // Every pass runs under its own frame number, so an answer kept for one frame
                // cannot serve the next and the cost of a fresh tick is measured.
                ++w.frame;
                benchmark::DoNotOptimize(loop());
            }
            best_list = std::min(best_list, std::chrono::duration<double>(Clock::now() - t0).count() / 5);
            t0 = Clock::now();
            for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(peer());
            best_walk = std::min(best_walk, std::chrono::duration<double>(Clock::now() - t0).count() / 5);
        }
    }
    // The sums of handles are compared, so the order in which the two sides list the enemies does
    // not matter.
    if (loop() != peer()) state.SkipWithError("the list and the scene walk disagree");
    state.counters["tick_us"] = best_list * 1e6;
    state.counters["scene_walk_tick_us"] = best_walk * 1e6;
    state.counters["x_scene_walk"] = best_walk / best_list;
    state.counters["meets_20x"] = best_walk / best_list >= 20.0 ? 1 : 0;
}
BENCHMARK(BM_EnemyLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 10 x 10 grid of areas, 100 apart: linked to the right neighbour both
// ways, to the lower one and, every third column, diagonally onward: 100
// areas, 297 links.
class NavigationGrid {
public:
    // Builds the grid as data, loads it and puts a creature into the scene. The links come to 180
    // to the right and back, 90 downward and 27 diagonal (columns 0, 3 and 6 over nine rows), 297
    // in all.
    NavigationGrid() {
        testkit::SampleData d;
        auto root = d.actor("Arena");
        std::vector<testkit::SampleData::Object> a;
        // Areas are stored row by row, so the area at column x and row z has index 10 * z + x. A37
        // is column 7 of row 3, at (700, 0, 300); the lookup below relies on this order.
        for (int z = 0; z < 10; ++z)
            for (int x = 0; x < 10; ++x)
                a.push_back(testkit::add_navigation_area(d, "A" + std::to_string(10 * z + x),
                                                         {100.0f * float(x), 0.0f, 100.0f * float(z)}, 40.0f, root));
        for (int z = 0; z < 10; ++z)
            for (int x = 0; x < 10; ++x) {
                const auto at = [&](int xx, int zz) { return a[std::size_t(10 * zz + xx)]; };
                if (x < 9) {
                    testkit::add_navigation_link(d, at(x, z), at(x + 1, z));
                    testkit::add_navigation_link(d, at(x + 1, z), at(x, z));
                }
                // Downward and diagonal links have no way back, so a route can cross rows towards
                // larger z but not return.
                if (z < 9) testkit::add_navigation_link(d, at(x, z), at(x, z + 1));
                if (x < 9 && z < 9 && x % 3 == 0) testkit::add_navigation_link(d, at(x, z), at(x + 1, z + 1));
            }
        // The data must be in the folder before the scene is built on it and the file instantiated
        // by name.
        folder_.add("Nav", d);
        scene_ = std::make_unique<testkit::PhysicsScene>(folder_);
        GameObject* top = w().instantiate_file("Nav");
        top->template_root = false;
        w().scene_roots.push_back(top);
        creature = scene_->actor("Walker", nullptr, "Actor\\Creature");
    }
    game::World& w() { return scene_->world(); }
    // Belongs to the scene's world, so it must not be used after the grid is gone.
    GameObject* creature = nullptr;

private:
    // Declared before the scene, and so destroyed after it: the scene is built from this folder.
    testkit::GameFolder folder_;
    std::unique_ptr<testkit::PhysicsScene> scene_;
};

// Steering from one corner to the other: the path found again at every
// call (recalculate = 1) or reused within its half second (0).
void BM_Steer(benchmark::State& state) {
    NavigationGrid grid;
    game::Navigation& nav = *grid.w().navigation;
    const bool recalculate = state.range(0) != 0;
    game::Vec3 heading{};
    float distance = 0.0f;
    // An untimed first call, so that the reuse case starts with a path already found. The goal is
    // the centre of the last area, A99.
    nav.steer(*grid.creature, {900, 0, 900}, &heading, &distance);
    state.counters["links"] = double(nav.links.size());
    state.counters["areas"] = double(nav.areas.size());
    for (auto _ : state) {
        // 501 ms is just past the half second for which a path is reused, so the next call has to
        // search again.
        if (recalculate) grid.w().scene_ms += 501;
        benchmark::DoNotOptimize(nav.steer(*grid.creature, {900, 0, 900}, &heading, &distance));
    }
    state.counters["path"] = double(nav.paths[grid.creature].areas.size());
}
BENCHMARK(BM_Steer)->Arg(0)->Arg(1);

// One creature's needs among 50 need-carrying affectors, evaluated at a new
// clock time each round.
void BM_NeedUpdate(benchmark::State& state) {
    testkit::PhysicsScene scene;
    game::World& w = scene.world();
    game::NeedSystem needs(w);
    for (int i = 0; i < 50; ++i) {
        GameObject* a = scene.sphere("Power" + std::to_string(i), {float(20 * i), 0, 50}, 0.0f, 5.0f, 0x800);
        GameObject* p = w.create_child(a, "Need", "UniqueActorProperty\\Need");
        // Weights rise from 1.00 to 1.49 in steps of 0.01, so no two needs are weighted alike.
        needs.weights[p].weight = {1.0f + 0.01f * float(i), 0, 0, 0, 0};
    }
    GameObject* me = w.create("Me", "Actor\\Creature\\QRV2Fighter");
    me->has_fighter_stats = true;
    me->pilot = &w.pilots.emplace_back();
    for (auto _ : state) {
        w.scene_ms += 20;
        benchmark::DoNotOptimize(needs.update(me).greatest);
    }
    // One more update, outside the timing and with the clock unchanged, to report how many needs
    // the creature ends up with.
    state.counters["needs"] = double(needs.update(me).needs.size());
}
BENCHMARK(BM_NeedUpdate);

}  // namespace
