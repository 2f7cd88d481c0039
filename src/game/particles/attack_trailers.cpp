// Attack trailers: four coloured ribbons per fighter, one per limb. Scripts
// light one with a colour, continue it tick by tick and let it fade; each
// creature tick adds a point at the limb, and the game view ages the points
// before it draws.
#include <cmath>
#include <cstdio>

#include "game/particles/particle_maths.h"
#include "game/particles/particle_system.h"
#include "game/world/references.h"
#include "game/world/world.h"

namespace game {

namespace {

struct Limb {
    const char* trailer;  // the trailer object's name
    const char* emitter;  // the fighter's value child that names the emitter
    std::size_t stats;  // first of its six floats among the stats' trailer floats
};

// The stats keep the limbs in the order right hand, left hand, right foot,
// left foot, which is not the trailer order.
constexpr Limb kLimbs[4] = {
    {"LeftHandTrailer", "LeftPunchTrailerEmitter", 6},
    {"RightHandTrailer", "RightPunchTrailerEmitter", 0},
    {"LeftFootTrailer", "LeftKickTrailerEmitter", 18},
    {"RightFootTrailer", "RightKickTrailerEmitter", 12},
};

// The 24 trailer floats follow the 30 movement slots of the fighter stats.
constexpr std::size_t kTrailerStats = 30;

bool lit(const Rgba& c) { return c[0] > 0.0f || c[1] > 0.0f || c[2] > 0.0f; }

Rgba add(const Rgba& a, const Rgba& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }

}  // namespace

void AttackTrailer::ramp_toward(const Rgba& c, std::int32_t steps) {
    if (steps != 0)
        for (int i = 0; i < 4; ++i) step[i] = (c[i] - colour[i]) / float(steps);
    else
        colour = c;
    steps_left = steps;
    ramp_length = steps;
    target = c;
    requested = c;
}

void AttackTrailer::generate_point(std::uint32_t tick) {
    const Rgba old = colour;
    bool make = true;
    if (continuing) {
        continuing = false;
        bool redirected = false;
        for (int i = 0; i < 4; ++i) redirected = redirected || !(requested[i] == target[i]);  // NaN differs
        if (redirected) {
            // Back toward the colour last asked for, after a fade replaced it.
            if (ramp_length != 0) {
                for (int i = 0; i < 4; ++i) step[i] = (requested[i] - colour[i]) / float(ramp_length);
                colour = add(colour, step);
                steps_left = ramp_length - 1;
            } else {
                step = {};
                colour = requested;
                steps_left = 0;
            }
            target = requested;
        } else if (steps_left > 0) {
            colour = add(colour, step);
            --steps_left;
        }
    } else {
        if (lit(target)) {
            // Fade out: (0, 0, 0, 1) in eight ticks.
            target = {0.0f, 0.0f, 0.0f, 1.0f};
            for (int i = 0; i < 4; ++i) step[i] = (target[i] - colour[i]) * 0.125f;
            steps_left = 7;
            colour = add(colour, step);
        } else if (steps_left > 0) {
            colour = add(colour, step);
            --steps_left;
        }
        make = old[0] > 0.01f || old[1] > 0.01f || old[2] > 0.01f;
    }
    if (!make || !emitter) return;
    const qb::Transform t = emitter->world();
    const Axes r = pm::axes_of(t);
    TrailerPoint p;
    p.position = pm::add(pm::turn(r, offset), pm::translation_of(t));
    p.span = pm::turn(r, span);
    p.colour = colour;
    p.decay = life != 0.0f ? 1.0f / life : 1.0f;
    p.tick = tick;
    p.breaks = points.empty() || tick - points.back().tick > 1u;
    points.push_back(p);
}

AttackTrailer* ParticleSystem::trailer(GameObject* fighter, int limb) {
    if (!fighter || unsigned(limb) > 3u) return nullptr;
    if (!trailer_sets.count(fighter)) make_trailer_set(fighter);
    return &trailer_sets.at(fighter)[std::size_t(limb)];
}

void ParticleSystem::make_trailer_set(GameObject* fighter) {
    std::array<AttackTrailer, 4>& set = trailer_sets[fighter];
    qb::ObjectRef image;
    if (fighter->file)
        for (const qb::ObjectRef& ref : world_.actor_properties({fighter->file, fighter->index}))
            if (ref && ref.info().name == "AttackTrailer") image = ref;
    for (std::size_t limb = 0; limb < 4; ++limb) {
        AttackTrailer& t = set[limb];
        t.image = image;
        t.object = world_.create_child(nullptr, kLimbs[limb].trailer, "Mesh\\AttackTrailer");
        trailer_index_[t.object] = &t;
        const std::size_t first = kTrailerStats + kLimbs[limb].stats;
        for (std::size_t i = 0; i < 3; ++i) {
            t.offset[i] = fighter->creature().fighter_stats.f(first + i);
            t.span[i] = fighter->creature().fighter_stats.f(first + 3 + i);
        }
        const GameObject* value = nullptr;
        for (const GameObject* c : fighter->children)
            if (c && c->name == kLimbs[limb].emitter && c->is("Value\\ObjectReference")) value = c;
        if (!value || !value->file) continue;
        qb::ObjectRef named;
        for (const ReferenceList& list : reference_lists(world_.data, {value->file, value->index})) {
            for (const ReferenceGroup& group : list)
                for (const qb::ObjectRef& ref : group)
                    if (ref && !named) named = ref;
        }
        if (!named) continue;
        // The object made from the reference inside the fighter's own tree,
        // else the reference's global object.
        t.emitter = pm::made_in_branch(fighter, named, world_.objects.size() + 1);
        if (!t.emitter) t.emitter = world_.global_object(named);
    }
}

AttackTrailer* ParticleSystem::trailer_of(const GameObject* object) {
    const auto it = trailer_index_.find(object);
    return it == trailer_index_.end() ? nullptr : it->second;
}

void ParticleSystem::tick_trailers(GameObject* fighter) {
    if (!fighter) return;
    const auto it = trailer_sets.find(fighter);
    if (it == trailer_sets.end()) return;
    const std::uint32_t tick = fighter->tick_count;
    for (AttackTrailer& t : it->second) {
        t.generate_point(tick);
        // Without drawing nothing ages the points: those older than a life
        // go here, where the ageing would have removed them.
        if (!(float(tick - t.processed_tick) > t.life + 1.0f)) continue;
        std::size_t old = 0;
        while (old < t.points.size() && float(tick - t.points[old].tick) > t.life + 1.0f) ++old;
        t.points.erase(t.points.begin(), t.points.begin() + std::ptrdiff_t(old));
    }
}

void ParticleSystem::process_trailers() {
    for (auto& [fighter, set] : trailer_sets) {
        // A fighter out of the scene has no creature ticks: its points age by
        // the world's ticks instead.
        const bool ticking = world_.object(fighter->handle) == fighter && in_scene(fighter);
        std::uint32_t& last_frame = trailer_frames_[fighter];
        const std::uint32_t worlds = world_.frame - last_frame;
        last_frame = world_.frame;
        const std::uint32_t tick = fighter->tick_count;
        for (AttackTrailer& t : set) {
            if (t.points.size() > 1) {
                const float elapsed = float(ticking ? tick - t.processed_tick : worlds);
                for (TrailerPoint& p : t.points) {
                    p.fade = 1.0f - p.life;
                    p.life -= p.decay * elapsed;
                }
            }
            t.processed_tick = tick;
            std::size_t dead = 0;
            while (dead < t.points.size() && t.points[dead].life < 0.0f) ++dead;
            t.points.erase(t.points.begin(), t.points.begin() + std::ptrdiff_t(dead));
        }
    }
}

void ParticleSystem::trace_trailers() {
    for (const auto& [fighter, set] : trailer_sets) {
        for (const AttackTrailer& t : set) {
            if (t.points.size() <= 1 || t.points.back().tick != world_.frame) continue;
            std::fprintf(stderr, "[trailer %u] %s %s: %zu points, colour %.2f %.2f %.2f, emitter %s\n", world_.frame,
                         fighter->name.c_str(), t.object->name.c_str(), t.points.size(), t.colour[0], t.colour[1],
                         t.colour[2], t.emitter ? t.emitter->name.c_str() : "-");
        }
    }
}

}  // namespace game
