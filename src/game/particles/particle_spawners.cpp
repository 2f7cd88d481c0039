// The first half of an instance's step: its preparation, and the births of
// every spawner with the place each kind gives them. Every random number is
// one draw of the game's shared generator, in the order written here: the
// order is behaviour.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "data/float_int.h"
#include "game/particles/particle_maths.h"
#include "game/particles/particle_system.h"
#include "game/physics/simple_physics.h"
#include "game/world/world.h"

namespace game {

// The particles one spawner brings to life in one step: they start at
// `first` of the instance's list, and stop at the birth cap or when the
// instance is full. The spawner's control is looked up once for all its
// parts.
struct ParticleSystem::Births {
    std::vector<Particle>& list;
    std::size_t first;
    ModifierControl& control;

    std::size_t count() const { return list.size() - first; }
    bool full() const { return count() >= kMaxBirths || list.size() >= kMaxParticles; }
};

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

const char* name_of(const qb::ObjectRef& ref) { return ref ? ref.info().name.c_str() : "-"; }

std::int32_t next_serial(ModifierState& state) {
    const std::int32_t serial = state.serial;
    state.serial = std::int32_t(std::uint32_t(serial) + 1u);  // wraps after 2^32 births, never overflows
    return serial;
}

// A new particle of a spawner's: alive, born in this step, looping when the
// spawner says so.
Particle& new_particle(std::vector<Particle>& list, ModifierState& state, const ModifierSettings& s) {
    Particle& p = list.emplace_back();
    p.serial = next_serial(state);
    p.flags = Particle::kAlive | Particle::kBorn | (s.loop ? Particle::kLoops : 0u);
    return p;
}

// The most timed emissions one step makes: what the shortest interval fits
// into one life (the clock's clamp keeps a sound spawner below this), or the
// birth cap when the intervals may be zero or negative.
std::size_t emission_cap(const ModifierControl& c, std::size_t cap) {
    const float shortest = c.SpawnTime + std::min(c.SpawnTimeVariation, 0.0f);
    const float life = c.LifeSpan + std::max(c.LifeSpanVariation, 0.0f);
    if (!(shortest > 0.0f) || !(life >= 0.0f)) return cap;
    const float n = life / shortest + 2.0f;
    return n < float(cap) ? std::size_t(n) + 1 : cap;
}

}  // namespace

void ParticleSystem::step(ParticleInstance& inst, float now) {
    const RendererSettings& rs = *inst.settings;
    if (rs.quads && rs.orientation_mode == 4 && inst.step_frame != world_.frame)
        inst.inherited_velocity = object_velocity(inst.object);
    if (inst.shared) {
        step(*inst.shared, now);
        inst.last_step_time = inst.shared->last_step_time;
        inst.step_frame = inst.shared->step_frame;
        return;
    }

    float dt = now - inst.last_step_time;
    if (!(dt > 0.0f)) dt = 0.0f;  // negative, and not a number
    dt = std::min(dt, 1000.0f);
    inst.last_step_time = now;
    inst.step_length = dt;
    inst.step_frame = world_.frame;
    if (dt == 0.0f) return;

    if (!rs.space) prepare_placement(inst);
    // Births append, and removal keeps the order: only the last step's
    // births, at the end of the list, can carry the flag.
    const std::size_t recent = std::min(inst.particles.size(), std::size_t(std::max(inst.spawned, 0)));
    for (auto p = inst.particles.end() - std::ptrdiff_t(recent); p != inst.particles.end(); ++p)
        p->flags &= ~Particle::kBorn;
    inst.spawned = 0;
    for (std::size_t m = 0; m < rs.modifiers.size(); ++m) run_spawner(inst, m, now);

    if (inst.spawned > 0) birth_pass(inst);
    age_move_and_modify(inst);
    kill_with_particles(inst);
}

void ParticleSystem::prepare_placement(ParticleInstance& inst) {
    const qb::Transform t = inst.object ? inst.object->world() : qb::Transform{};
    const Vec3 position = pm::translation_of(t);
    const Axes rotation = pm::axes_of(t);
    if (inst.placement_known) {
        inst.movement = inst.tracks_movement ? pm::sub(position, inst.position) : Vec3{};
        inst.previous_rotation = inst.blends_rotation ? inst.rotation : rotation;
    } else {
        inst.movement = {};
        inst.previous_rotation = rotation;
    }
    inst.position = position;
    inst.rotation = rotation;
    inst.placement_known = true;
}

// The velocity an object passes on: a creature's own motion per tick spread
// over its 16 ms, else what simple physics gives the object at its place.
Vec3 ParticleSystem::object_velocity(GameObject* object) {
    if (!object) return {};
    std::size_t n = 0;
    for (const GameObject* o = object; o && n <= world_.objects.size(); o = o->parent, ++n)
        if (o->has_fighter_stats) return {o->momentum[0] / 16.0f, o->momentum[1] / 16.0f, o->momentum[2] / 16.0f};
    if (!world_.simple_physics) return {};
    return world_.simple_physics->momentum_at(object, pm::translation_of(object->world()));
}

void ParticleSystem::run_spawner(ParticleInstance& inst, std::size_t m, float now) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    if (s.kind == ModifierKind::kManualSpawner) {
        manual_spawn(inst, m, now);
        return;
    }
    if (!s.spawner) return;
    Births births{inst.particles, inst.particles.size(), control_of(inst, m)};
    if (s.kind == ModifierKind::kLighteningSpawner && s.follow_targets && inst.states[m].target_known)
        follow_target(inst, m);
    emit(inst, m, births);
    burst(inst, m, births);
    if (s.kind == ModifierKind::kBeamSpawner) lay_beam(inst, m, births);
    if (s.kind == ModifierKind::kMeshSpawner) all_vertices(inst, m, births);
    if (births.count() == 0) return;
    place_births(inst, m, births);
    inst.spawned = pm::saturating_add(inst.spawned, std::int32_t(births.count()));
}

void ParticleSystem::manual_spawn(ParticleInstance& inst, std::size_t m, float now) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    std::vector<SpawnRequest>& queue = control_of(inst, m).requests;
    if (queue.empty()) return;
    if (options_.trace) {
        const SpawnRequest& r = queue.front();
        std::fprintf(stderr, "[particles %u] %s spawns %zu at %.1f %.1f %.1f (size %.2f, %.0f ms)\n", world_.frame,
                     name_of(s.def->ref), queue.size(), r.position[0], r.position[1], r.position[2], r.size, r.life);
    }
    // Requests beyond the birth cap, or past a full instance, wait for the
    // next step.
    const std::size_t room = kMaxParticles - std::min(inst.particles.size(), kMaxParticles);
    const std::size_t n = std::min({queue.size(), kMaxBirths, room});
    const qb::Transform t = inst.object ? inst.object->world() : qb::Transform{};
    ModifierState& state = inst.states[m];
    for (std::size_t i = 0; i < n; ++i) {
        const SpawnRequest& r = queue[i];
        Particle& p = inst.particles.emplace_back();
        p.flags = Particle::kAlive | Particle::kBorn | (r.relative ? Particle::kRelative : 0u);
        p.serial = next_serial(state);
        p.size = r.size;
        p.age_rate = r.life != 0.0f ? 1.0f / r.life : 0.0f;
        p.position = r.relative ? pm::to_world(t, r.position) : r.position;
        if (s.sub_step && r.time != 0.0f) p.age = (now - r.time) * p.age_rate;
        if (s.keep_orientation) p.orientation = r.orientation;
        p.alpha = r.alpha;
        p.rotation = r.rotation;
        p.birth_position = p.position;
    }
    queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(n));
    inst.spawned = pm::saturating_add(inst.spawned, std::int32_t(n));
}

// Timed emission: one particle each time the clock runs out, spread over the
// step by when it was due.
void ParticleSystem::emit(ParticleInstance& inst, std::size_t m, Births& births) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    ModifierControl& c = births.control;
    ModifierState& state = inst.states[m];
    const float dt = inst.step_length;
    state.clock -= dt;
    if (!(c.emitting && inst.spawning)) {
        state.clock = 0.0f;
        return;
    }
    if (c.LifeSpan == 0.0f && c.LifeSpanVariation == 0.0f) c.LifeSpan = 1.0f;
    float span = dt;
    // After a long pause at most about one life's worth is born.
    if (state.clock < -(c.LifeSpan + c.LifeSpanVariation)) {
        state.clock = -(c.LifeSpan + c.LifeSpanVariation * 0.5f);
        span = c.LifeSpan + c.LifeSpanVariation * 0.5f;
    }
    if (!(state.clock < 0.0f)) return;  // nothing due in this step
    const std::size_t cap = emission_cap(c, kMaxBirths);
    for (std::size_t n = 0; state.clock < 0.0f && n < cap && !births.full(); ++n) {
        float age_rate = 0.0f;
        {
            Particle& p = new_particle(inst.particles, state, s);
            p.birth_fraction = span > 0.0f ? -state.clock / span : 0.0f;
            p.size = (c.SpawnSize + c.SpawnSizeVariation * random()) * inst.size_multiplier;
            p.age_rate = 1.0f / (c.LifeSpan + c.LifeSpanVariation * random() + 1.0f);
            age_rate = p.age_rate;
        }
        state.clock += c.SpawnTime + c.SpawnTimeVariation * random();
        if (c.SpawnTime <= 0.0f && c.SpawnTimeVariation <= 0.0f) {
            state.clock = 0.0f;
        } else if (state.clock < 0.0f) {
            // Born before the clock's end: it has lived part of the step.
            Particle& p = inst.particles.back();
            const float x = -state.clock * age_rate;
            p.age += x;
            p.age_step = x;
        }
        for (std::int32_t k = 0; k < s.extra_per_emission && !births.full(); ++k) {
            Particle& q = new_particle(inst.particles, state, s);
            q.birth_fraction = s.sub_step && span > 0.0f ? -state.clock / span : 0.0f;
            q.size = (c.SpawnSize + c.SpawnSizeVariation * random()) * inst.size_multiplier;
            q.age_rate = 1.0f / (c.LifeSpan + c.LifeSpanVariation * random());
        }
    }
}

void ParticleSystem::burst(ParticleInstance& inst, std::size_t m, Births& births) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    ModifierControl& c = births.control;
    ModifierState& state = inst.states[m];
    if (state.queued_bursts == 0 && c.bursts <= 0) return;  // none queued: the usual step
    c.bursts = pm::saturating_add(c.bursts, state.queued_bursts);
    state.queued_bursts = 0;
    while (c.bursts > 0) {
        // A burst larger than the cap is cut there, not carried over.
        if (births.full()) {
            c.bursts = 0;
            break;
        }
        Particle& p = new_particle(inst.particles, state, s);
        (void)((c.SpawnSize + c.SpawnSizeVariation * random()) * inst.size_multiplier);  // drawn, not kept
        p.size = c.SpawnSize + c.SpawnSizeVariation * random();
        const float life = c.LifeSpan + c.LifeSpanVariation * random();
        p.age_rate = c.LifeSpan == 0.0f && c.LifeSpanVariation == 0.0f ? 0.0f : 1.0f / life;
        --c.bursts;
    }
}

void ParticleSystem::lay_beam(ParticleInstance& inst, std::size_t m, Births& births) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    ModifierControl& c = births.control;
    ModifierState& state = inst.states[m];
    const float length = c.beam_length_override >= 0.0f ? c.beam_length_override : s.beam_length;
    const float start = c.beam_start_override >= 0.0f ? c.beam_start_override : s.initial_spawn_length;
    if (options_.trace)
        std::fprintf(stderr,
                     "[particles %u] beam %s: length %.1f (data %.1f), start %.1f, spacing %.1f~%.1f, done %d\n",
                     world_.frame, name_of(s.def->ref), length, s.beam_length, start, s.spacing_base,
                     s.spacing_variation, int(state.laid));
    if (state.laid || length == 0.0f) return;
    state.laid = true;
    const std::size_t first = inst.particles.size();
    const bool radial = s.radius_base != 0.0f || s.radius_variation != 0.0f;
    const bool spaced = s.spacing_base > 0.0f || s.spacing_variation > 0.0f;
    for (float d = start; d < length && !births.full();) {
        Vec3 local{0.0f, 0.0f, d};
        (void)((c.SpawnSize + c.SpawnSizeVariation * random()) * inst.size_multiplier);  // drawn, then replaced
        if (radial) {
            const float turns = float(qb::truncate_to_int32(std::floor(random() * 256.0f)) % 256);
            const float a = turns * 2.0f * kPi / 256.0f;
            local[0] = std::sin(a) * (s.radius_base + s.radius_variation * random());
            local[1] = std::cos(a) * (s.radius_base + s.radius_variation * random());
        }
        const float spacing = s.spacing_base + s.spacing_variation * random();
        const float size = c.SpawnSize + c.SpawnSizeVariation * random();
        const float life = c.LifeSpan + c.LifeSpanVariation * random() + 1.0f;
        Particle& p = new_particle(inst.particles, state, s);
        p.size = size;
        p.age_rate = c.LifeSpan == 0.0f && c.LifeSpanVariation == 0.0f ? 0.0f : 1.0f / life;
        p.flags |= Particle::kPlaced;
        place(inst, p, local);
        if (!spaced) break;
        d += spacing;
    }
    if (options_.trace) {
        const std::size_t laid = inst.particles.size() - first;
        const Vec3 a = laid ? inst.particles[first].position : Vec3{};
        const Vec3 b = laid ? inst.particles.back().position : Vec3{};
        std::fprintf(stderr, "[particles %u] %s lays %zu from %.1f %.1f %.1f to %.1f %.1f %.1f\n", world_.frame,
                     name_of(s.def->ref), laid, a[0], a[1], a[2], b[0], b[1], b[2]);
    }
}

void ParticleSystem::all_vertices(ParticleInstance& inst, std::size_t m, Births& births) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    ModifierControl& c = births.control;
    ModifierState& state = inst.states[m];
    if (state.all_vertices == 0) return;
    state.all_vertices = 0;
    const std::vector<Vec3>& vertices = *s.vertices;
    const std::size_t n = std::max<std::size_t>(vertices.size(), 1);
    for (std::size_t i = 0; i < n && !births.full(); ++i) {
        Particle& p = new_particle(inst.particles, state, s);
        (void)((c.SpawnSize + c.SpawnSizeVariation * random()) * inst.size_multiplier);  // drawn, then replaced
        p.size = c.SpawnSize + c.SpawnSizeVariation * random();
        const float life = c.LifeSpan + c.LifeSpanVariation * random() + 1.0f;
        p.age_rate = c.LifeSpan == 0.0f && c.LifeSpanVariation == 0.0f ? 0.0f : 1.0f / life;
        p.flags |= Particle::kPlaced;
        place(inst, p, vertices.empty() ? Vec3{} : vertices[i]);
    }
}

void ParticleSystem::place(const ParticleInstance& inst, Particle& p, const Vec3& local) const {
    if (!inst.placement_known) {
        p.position = local;
    } else {
        Axes r = inst.rotation;
        if (inst.blends_rotation)
            for (int a = 0; a < 3; ++a)
                for (int i = 0; i < 3; ++i)
                    r[a][i] =
                        inst.rotation[a][i] + (inst.previous_rotation[a][i] - inst.rotation[a][i]) * p.birth_fraction;
        const Vec3 turned = pm::turn(r, local);
        for (int i = 0; i < 3; ++i) p.position[i] = turned[i] + inst.position[i] - inst.movement[i] * p.birth_fraction;
    }
    p.birth_position = p.position;
}

// Places this spawner's births of the step, in birth order. Lightning bolts
// append particles as it goes; they are already placed.
void ParticleSystem::place_births(ParticleInstance& inst, std::size_t m, Births& births) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    const ModifierControl& c = births.control;
    std::vector<Particle>& list = inst.particles;
    for (std::size_t i = births.first; i < list.size(); ++i) {
        if (list[i].flags & Particle::kPlaced) {
            list[i].flags &= ~Particle::kPlaced;
            continue;
        }
        switch (s.kind) {
        case ModifierKind::kRandomEllipsoidSpawner: {
            Vec3 centre, half;
            for (int a = 0; a < 3; ++a) {
                centre[a] = (s.box_min[a] + s.box_max[a]) / 2.0f;
                half[a] = c.radius_override >= 0.0f ? c.radius_override : s.box_max[a] - centre[a];
            }
            Vec3 d;
            for (float& x : d) x = 2.0f * random() - 1.0f;
            if (const float len = pm::length(d); len > 0.0f)
                for (float& x : d) x = x / len;
            Vec3 local;
            for (int a = 0; a < 3; ++a) local[a] = centre[a] + random() * half[a] * d[a];
            place(inst, list[i], local);
            break;
        }
        case ModifierKind::kRandomBoxSpawner: {
            Vec3 local;
            for (int a = 0; a < 3; ++a) local[a] = s.box_min[a] + (s.box_max[a] - s.box_min[a]) * random();
            place(inst, list[i], local);
            break;
        }
        case ModifierKind::kMeshSpawner:
            if (place_on_mesh(inst, m, list[i])) break;
            // The pass over the vertices is over: what the step bore after
            // the last vertex has no place left and does not live.
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                if (list[j].flags & Particle::kPlaced)
                    list[j].flags &= ~Particle::kPlaced;
                else
                    list[j].flags &= ~(Particle::kAlive | Particle::kBorn);
            }
            return;
        case ModifierKind::kBeamSpawner: break;  // only its laid beam has places
        case ModifierKind::kLighteningSpawner: {
            place(inst, list[i], {});
            list[i].follow_weight = -1.0f;
            for (const qb::ObjectRef& ref : *s.targets) {
                const GameObject* target = world_.referent(inst.object, ref);
                if (!target) continue;
                Vec3 b = pm::translation_of(target->world());
                if (inst.settings->space && inst.object) b = pm::to_local(inst.object->world(), b);
                inst.states[m].target = b;
                inst.states[m].target_known = true;
                lay_bolt(inst, m, i, b, births);
            }
            break;
        }
        default: place(inst, list[i], {}); break;
        }
    }
}

// One particle's vertex; false when it took the last vertex of a one-way
// pass, which ends the pass and the instance's spawning.
bool ParticleSystem::place_on_mesh(ParticleInstance& inst, std::size_t m, Particle& p) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    const std::vector<Vec3>& vertices = *s.vertices;
    const std::size_t n = vertices.size();
    if (n == 0) {
        place(inst, p, {});
        return true;
    }
    ModifierState& state = inst.states[m];
    const std::size_t c = std::size_t(std::clamp<std::int32_t>(state.cursor, 0, std::int32_t(n - 1)));
    std::size_t index = c;
    bool go_on = true;
    switch (s.vertex_order) {
    case 0: index = std::min(std::size_t(std::floor(random() * float(n))), n - 1); break;
    case 1: state.cursor = c + 1 < n ? std::int32_t(c + 1) : 0; break;
    case 2: state.cursor = c == 0 ? std::int32_t(n - 1) : std::int32_t(c - 1); break;
    case 3:
        // Forward once: the last vertex is used too, then the pass ends.
        if (c + 1 < n) {
            state.cursor = std::int32_t(c + 1);
        } else {
            state.cursor = 0;
            go_on = false;
        }
        break;
    case 4:
        if (c > 0) {
            state.cursor = std::int32_t(c - 1);
        } else {
            state.cursor = std::int32_t(n - 1);
            go_on = false;
        }
        break;
    default: break;  // the vertex at the cursor, which stays
    }
    place(inst, p, vertices[index]);
    if (!go_on) inst.spawning = false;
    return go_on;
}

void ParticleSystem::follow_target(ParticleInstance& inst, std::size_t m) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    if (s.targets->empty()) return;
    const GameObject* target = world_.referent(inst.object, s.targets->front());
    if (!target) return;
    Vec3 b = pm::translation_of(target->world());
    if (inst.settings->space && inst.object) b = pm::to_local(inst.object->world(), b);
    ModifierState& state = inst.states[m];
    const Vec3 delta = pm::sub(b, state.target);
    for (Particle& p : inst.particles)
        if (p.follow_weight >= 0.0f)
            for (int a = 0; a < 3; ++a) p.position[a] += p.follow_weight * delta[a];
    state.target = b;
}

// A lightning bolt from one particle to a target: a start and an end
// particle with the split points between, their follow weights growing from
// 0 at the start to 1 at the target.
struct ParticleSystem::Bolt {
    ParticleSystem& system;
    ParticleInstance& inst;
    ModifierState& state;
    const ModifierSettings& s;
    const Particle origin;
    Births& births;

    void append(const Vec3& at, float weight, float size) {
        if (births.full()) return;
        Particle& q = inst.particles.emplace_back();
        q.flags = Particle::kAlive | Particle::kBorn | Particle::kPlaced;
        q.age_rate = origin.age_rate;
        q.serial = next_serial(state);
        q.position = q.birth_position = at;
        q.follow_weight = weight;
        q.size = size;
    }

    // Splits a segment longer than the minimum at its jittered midpoint, the
    // half nearer the start first; t is the midpoint's distance from the
    // target in bolt lengths. The depth bound keeps a huge bolt finite.
    void split(const Vec3& a, const Vec3& b, float t, float h, int depth) {
        if (depth > kMaxBoltDepth || births.full()) return;
        const float len = pm::length(pm::sub(b, a));
        if (!(len > s.minimum_segment)) return;
        Vec3 mid;
        for (int i = 0; i < 3; ++i) mid[i] = (a[i] + b[i]) / 2.0f;
        for (int i = 0; i < 3; ++i) mid[i] += (system.random() - 0.5f) * s.bolt_jitter * len;
        split(a, mid, t + h / 2.0f, h / 2.0f, depth + 1);
        append(mid, 1.0f - t, s.taper ? origin.size * t : origin.size);
        split(mid, b, t - h / 2.0f, h / 2.0f, depth + 1);
    }
};

void ParticleSystem::lay_bolt(ParticleInstance& inst, std::size_t m, std::size_t p, const Vec3& target,
                              Births& births) {
    const ModifierSettings& s = inst.settings->modifiers[m];
    Bolt bolt{*this, inst, inst.states[m], s, inst.particles[p], births};
    const float end_size = s.taper ? 0.0f : bolt.origin.size;
    bolt.append(bolt.origin.position, 0.0f, end_size);
    // A minimum segment of 0 or less would split until the lengths vanish.
    if (s.minimum_segment > 0.0f) bolt.split(bolt.origin.position, target, 0.5f, 0.5f, 1);
    bolt.append(target, 1.0f, end_size);
}

}  // namespace game
