// Particle definitions stepped in a world: the input is a block of spawner
// settings (what scripts may set through the particle natives) followed by
// one objects file. The file's roots enter the scene and the world ticks;
// after the first tick every modifier control takes the settings. No crash,
// no hang, no spawner may bring more than the birth cap to life in one step,
// and no instance may hold more than its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/particles/particle_system.h"
#include "game/world/world.h"
#include "game_input.h"

namespace {

// Six spawn values, the burst count, the three overrides and the emitting
// switch.
struct Settings {
    float values[6];
    std::int32_t bursts;
    float overrides[3];
    std::uint8_t emitting;
};
constexpr std::size_t kSettingsSize = 6 * 4 + 4 + 3 * 4 + 1;

void apply(game::ParticleSystem& ps, const Settings& s) {
    for (auto& [object, c] : ps.controls) {
        float* fields[6] = {&c.SpawnTime,         &c.SpawnTimeVariation, &c.LifeSpan,
                            &c.LifeSpanVariation, &c.SpawnSize,          &c.SpawnSizeVariation};
        for (int i = 0; i < 6; ++i) *fields[i] = s.values[i];
        c.bursts = s.bursts;
        c.radius_override = s.overrides[0];
        c.beam_length_override = s.overrides[1];
        c.beam_start_override = s.overrides[2];
        c.emitting = s.emitting & 1;
    }
}

void check_births(const game::ParticleSystem& ps) {
    for (const auto& inst : ps.instances) {
        const std::size_t spawners = inst->settings->modifiers.size();
        if (std::size_t(inst->spawned) > spawners * game::ParticleSystem::kMaxBirths) std::abort();
        if (inst->particles.size() > game::ParticleSystem::kMaxParticles) std::abort();
    }
}

std::size_t particles(const game::ParticleSystem& ps) {
    std::size_t n = 0;
    for (const auto& inst : ps.instances) n += inst->particles.size();
    return n;
}

void run(game::World& world, const Settings& settings) {
    const qb::ObjectsFile* file = world.data.file("F");
    if (!file || !world.instantiate_file("F")) return;
    std::size_t roots = 0;
    for (std::uint32_t i = 0; i < file->objects.size() && roots < 8; ++i) {
        game::GameObject* o = world.object_for(file, i);
        if (!o || o->parent || !o->is_actor) continue;
        world.enter_scene(world.copy_tree(*o, true));
        ++roots;
    }
    game::ParticleSystem& ps = *world.particles;
    for (int frame = 0; frame < 6; ++frame) {
        world.tick(frame == 3 ? 5000 : 20);
        check_births(ps);
        if (frame == 0) apply(ps, settings);
        // Capped births still add up over many spawners and lives: a run
        // that holds this many has shown what it can.
        if (particles(ps) > 200000) break;
    }
    ps.process_trailers();
    (void)ps.debug_counts();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSettingsSize) return 0;
    Settings settings;
    std::memcpy(settings.values, data, 24);
    std::memcpy(&settings.bursts, data + 24, 4);
    std::memcpy(settings.overrides, data + 28, 12);
    settings.emitting = data[40];
    fuzz::with_game_world(data + kSettingsSize, size - kSettingsSize, "F",
                          [&](game::World& world) { run(world, settings); });
    return 0;
}
