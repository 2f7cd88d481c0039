// The particle system's world step:
// - 200 instances of 500 particles each under Gravity, Wind,
//   MomentumAndAcceleration mode 3 and a Rotator, 20-ms steps, beside a plain
//   Euler loop over the same number of particle records in the same run (the
//   counter "euler_ratio" is the fastest step's time over the fastest loop's,
//   at most 1.3; "mean_ratio" the same of their means; "ns_per_particle" the
//   step's cost per particle);
// - 2,000 shown objects with two live definitions and a point streamer each,
//   whose spawners do not emit: the step's own overhead of finding instances
//   and trails, beside the scene walk it starts from ("walk_ratio");
// - the worst step under the birth cap: one spawner whose interval is too
//   small to end, 10,000 births a step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "game/particles/particle_system.h"
#include "game/world/random.h"
#include "game/world/world.h"
#include "testkit/asset_builders.h"
#include "testkit/game_builders.h"
#include "testkit/particle_builders.h"

namespace {

using testkit::Bytes;
using testkit::Ref;

qb::ParticleModifierDef named(const char* name) {
    qb::ParticleModifierDef m;
    m.name = name;
    return m;
}

// A file with one generator of these modifiers (each in its fullest
// layout), `renderers` quads over it and, when asked, a point streamer, on
// `actors` root actors.
Bytes scene(const std::vector<std::pair<qb::ParticleModifierDef, std::uint8_t>>& modifiers, int actors, int renderers,
            bool streamer) {
    testkit::SampleData d;
    testkit::ObjectsBuilder& b = d.builder();
    const Ref picture = Ref::local(b.add("Picture", "Image\\Standard").index());
    std::vector<Ref> refs;
    for (const auto& [m, version] : modifiers)
        refs.push_back(Ref::local(
            b.add(m.name, "ParticleModifier\\" + m.name).contents(testkit::modifier_contents(m, 4, version)).index()));
    const auto generator = b.add("Generator", "ParticleGenerator")
                               .contents(testkit::generator_contents({}))
                               .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, refs, true)}));
    std::vector<Ref> properties;
    qb::ParticleRendererDef quad;
    quad.kind = "BillboardedQuad";
    for (int i = 0; i < renderers; ++i)
        properties.push_back(
            Ref::local(b.add("Quad", "Mesh\\ParticleRenderer\\BillboardedQuad")
                           .contents(testkit::renderer_contents(quad, 4, 2, 7))
                           .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, {picture}),
                                                   testkit::link_chunk(1, {Ref::local(generator.index())})}))
                           .index()));
    if (streamer)
        properties.push_back(
            Ref::local(b.add("Streamer", "Mesh\\PointStreamer")
                           .contents(testkit::point_streamer_contents({}, 3))
                           .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, {picture})}))
                           .index()));
    for (int i = 0; i < actors; ++i) d.actor("Emitter").links(testkit::property_links(properties));
    return d.bytes();
}

struct Scene {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    game::ParticleSystem* ps = nullptr;

    explicit Scene(const Bytes& file) {
        folder.add("P", file);
        world = testkit::make_world(folder, {});
        game::World& w = *world;
        game::GameObject* root = w.instantiate_file("P");
        (void)root;
        const qb::ObjectsFile* data = w.data.file("P");
        for (std::uint32_t i = 0; i < data->objects.size(); ++i)
            if (game::GameObject* o = w.object_for(data, i); o && !o->parent && o->is_actor)
                w.enter_scene(w.copy_tree(*o, true));
        ps = w.particles.get();
        game::crt_srand(w, 1);
    }
    // One particle step 20 ms on.
    void step() {
        ++world->frame;
        world->scene_ms += 20;
        ps->step();
    }
};

std::size_t particle_count(const game::ParticleSystem& ps) {
    std::size_t n = 0;
    for (const auto& inst : ps.instances) n += inst->particles.size();
    return n;
}

// 500 particles an instance that never age, from a burst; then only motion
// and the four modifiers work on them.
Bytes modified_scene() {
    qb::ParticleModifierDef burst = named("RandomBoxSpawner");
    burst.head_values = {500, 0, 0};
    burst.bounds_min = {-10, -10, -10};
    burst.bounds_max = {10, 10, 10};
    burst.spawn_size = 1;
    qb::ParticleModifierDef gravity = named("Gravity");
    gravity.strength = 1;
    qb::ParticleModifierDef wind = named("Wind");
    wind.strength = 2;
    qb::ParticleModifierDef swirl = named("MomentumAndAcceleration");
    swirl.momentum_factor = {0, 0, 0};
    swirl.momentum_mode = 3;
    swirl.momentum_values = {1, 30};
    qb::ParticleModifierDef rotator = named("Rotator");
    rotator.rotator_mode = 1;
    rotator.rotator_value = 0.001f;
    rotator.curve.constant = 1;
    return scene({{burst, 3}, {gravity, 1}, {wind, 1}, {swirl, 4}, {rotator, 1}}, 200, 1, false);
}

// The same motion and modifiers written as one plain loop over the records.
void euler(std::vector<game::Particle>& list, float dt) {
    const float k = (dt / 2.0f) / 1000.0f;
    const float c = 0.5f, s = 0.8660254f;
    for (game::Particle& p : list) {
        for (int i = 0; i < 3; ++i) p.position[i] += p.velocity[i] * dt;
        p.velocity[1] -= dt * 9.6e-06f;
        for (float& v : p.velocity) v -= v * k;
        const float x = p.position[0], y = p.position[1];
        p.velocity[0] += (x * c - y * s) * dt / 1e6f;
        p.velocity[1] += (x * s + y * c) * dt / 1e6f;
        p.rotation += 0.001f * dt;
    }
}

void BM_ModifiedParticles(benchmark::State& state) {
    Scene s(modified_scene());
    for (int i = 0; i < 3; ++i) s.step();
    const std::size_t n = particle_count(*s.ps);
    if (n != 200 * 500) state.SkipWithError("the scene does not hold 100,000 particles");
    std::vector<game::Particle> copy;
    for (const auto& inst : s.ps->instances) copy.insert(copy.end(), inst->particles.begin(), inst->particles.end());

    // The ratio is of the fastest step to the fastest loop, as the machine
    // may be shared; the means are printed beside it.
    double step_seconds = 0, euler_seconds = 0, step_best = 1e9, euler_best = 1e9;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s.step();
        auto t1 = std::chrono::steady_clock::now();
        euler(copy, 20);
        benchmark::DoNotOptimize(copy.data());
        auto t2 = std::chrono::steady_clock::now();
        const double step = std::chrono::duration<double>(t1 - t0).count();
        const double loop = std::chrono::duration<double>(t2 - t1).count();
        step_seconds += step;
        euler_seconds += loop;
        step_best = std::min(step_best, step);
        euler_best = std::min(euler_best, loop);
        state.SetIterationTime(step);
    }
    state.counters["euler_ratio"] = step_best / euler_best;
    state.counters["mean_ratio"] = step_seconds / euler_seconds;
    state.counters["ns_per_particle"] = step_seconds / double(state.iterations()) / double(n) * 1e9;
    state.counters["euler_ms"] = euler_seconds / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_ModifiedParticles)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ManyObjects(benchmark::State& state) {
    qb::ParticleModifierDef idle = named("RandomBoxSpawner");
    idle.spawn_time = 10;
    idle.life_span = 100;  // emitting off: no births
    Scene s(scene({{idle, 3}}, 2000, 2, true));
    s.step();
    if (s.ps->instances.size() != 4000 || s.ps->trails.size() != 2000)
        state.SkipWithError("the scene does not hold 4,000 instances and 2,000 trails");
    double step_seconds = 0, walk_seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s.step();
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.world->scene_objects());
        auto t2 = std::chrono::steady_clock::now();
        step_seconds += std::chrono::duration<double>(t1 - t0).count();
        walk_seconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["walk_ratio"] = step_seconds / walk_seconds;
}
BENCHMARK(BM_ManyObjects)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WorstStepUnderTheCap(benchmark::State& state) {
    qb::ParticleModifierDef flood = named("RandomBoxSpawner");
    flood.spawn_time = 1e-30f;  // the clock never runs out: the cap ends the births
    flood.life_span = 1;
    flood.spawning = true;
    flood.bounds_max = {1, 1, 1};
    Scene s(scene({{flood, 3}}, 1, 1, false));
    s.step();
    s.step();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s.step();
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["births"] = double(s.ps->instances.at(0)->spawned);
}
BENCHMARK(BM_WorstStepUnderTheCap)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
