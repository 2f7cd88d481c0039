/*
 * Builds a world, takes it down and prints its census. Construction fills the data, memory and
 * object store first, then makes the systems, the default ports and the natives. The destructor
 * lets the systems go before the members they may reach into, and the census only counts.
 */
#include "game/world/world.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "game/world/brain.h"
#include "game/world/impulses.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"

namespace game {

// The store allocates from the arena, so the arena must be declared, and so constructed, before
// objects.
World::World(const std::filesystem::path& folder, WorldLimits limits, const WorldOptions& options)
    : floor([](float, float, float) { return 0.0f; }),
      segment_blocked([](const Vec3&, const Vec3&) { return false; }),
      data(folder, options.addons),
      memory(limits.script_memory),
      arena(limits.arena),
      objects(ArenaAllocator<GameObject>(arena)) {
    // While these systems are made, the ports are still null and the seed, VM options and detail
    // level are not yet taken from options, so a system's construction must not depend on them.
    particles = make_particle_system(*this);
    forces = make_force_system(*this);
    music = std::make_shared<MusicSystem>(*this);
    simple_physics = make_simple_physics(*this);
    observer = make_observer(*this);
    impulses = std::make_shared<ImpulseRobot>(*this);
    navigation = make_navigation(*this);
    replay = std::make_shared<ReplayPort>();
    network = std::make_shared<NetPort>();
    ui = std::make_shared<UiPort>();
    sound = std::make_shared<SoundPort>();
    renderer = std::make_shared<RenderPort>();
    all_ai = options.all_ai;
    vm_options = options.vm;
    random.state = options.seed;
    rules_.high_detail = options.high_detail;

    install_sight_queries(*this);

    register_native_groups(*this);
}

World::~World() {
    // The systems may reach into objects and brains as they go, so they end
    // while everything they could touch is still whole.
    navigation.reset();
    // The systems made by the constructor go in the reverse of the order in which it made them.
    impulses.reset();
    observer.reset();
    combat.reset();
    simple_physics.reset();
    music.reset();
    forces.reset();
    particles.reset();
    temporal_sets.clear();
    scene_clocks.clear();
    // Sessions are declared before objects and brains and would otherwise be destroyed after them.
    sessions.clear();
    current_session.reset();
}

std::string World::debug_counts() {
    // A brain is marked dead by the stop flag that destruction (or its own
    // script) sets; dead_brains holds those still to release their stacks.
    std::size_t live_brains = 0;
    for (const auto& b : brains)
        if (!b->instance.stop) ++live_brains;
    std::size_t temporals = 0;
    for (const auto& set : temporal_sets) temporals += set.jobs.size();
    std::size_t shapes = 0, destroyed_shapes = 0;
    // Walks the whole store: a live object with a shape but outside the scene is counted in
    // neither total.
    for (const GameObject& o : objects) {
        if (!o.shape) continue;
        if (o.destroyed)
            ++destroyed_shapes;
        else if (by_handle.contains(o.handle) && in_scene(&o))
            ++shapes;
    }
    auto dead_handlers = [&](const std::vector<BrainHandler>& handlers) {
        std::size_t n = 0;
        // A handler counts as dead when its brain is null or has its stop flag set.
        for (const auto& h : handlers)
            if (!h.first || h.first->instance.stop) ++n;
        return n;
    };
    const std::string particle_line = particles ? particle_counts(*this) : std::string();
    char line[640];
    // Text beyond 639 characters is cut; the particle counts come last, so they are lost first.
    std::snprintf(line, sizeof line,
                  "objects %zu (live %zu, scene %zu), brains %zu (live %zu, dead %zu), temporals %zu in %zu sets, "
                  "testers %zu, affectors %zu (destroyed objects with a shape %zu), render hooks %zu (dead %zu), "
                  "delta hooks %zu (dead %zu), %s",
                  objects.size(), by_handle.size(), scene_objects().size(), brains.size(), live_brains,
                  dead_brains.size(), temporals, temporal_sets.size(), collision_tester_count(*this), shapes,
                  destroyed_shapes, render_handlers.size(), dead_handlers(render_handlers), delta_handlers.size(),
                  dead_handlers(delta_handlers), particle_line.c_str());
    return line;
}

// ---- the AI's answers, until AI and combat arrive ----------------------------------


}  // namespace game
