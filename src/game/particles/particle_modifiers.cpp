// The second half of an instance's step: what the modifiers do to the
// particles born in it, motion, ageing and death, "KillWithParticles", and
// the modifiers that act on every particle each step. Passes walk the
// particles in birth order and the modifiers in definition order; random
// numbers are draws of the game's shared generator, in the order written.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <span>

#include "game/particles/particle_maths.h"
#include "game/particles/particle_system.h"
#include "game/world/world.h"

namespace game {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

bool born(const Particle& p) { return (p.flags & Particle::kBorn) != 0; }

// A frame whose third axis is d, its second as near world up as allows.
Axes frame_from_z(const Vec3& d) {
    const float len = pm::length(d);
    const Vec3 z = len != 0.0f ? Vec3{d[0] / len, d[1] / len, d[2] / len} : d;
    Vec3 y{0.0f, 0.0f, z[1]};
    if (std::fabs(z[1]) < 1.0f) {
        y = {-z[0] * z[1], 1.0f - z[1] * z[1], -z[2] * z[1]};
        const float n = pm::length(y);
        y = {y[0] / n, y[1] / n, y[2] / n};
    }
    return {pm::cross(y, z), y, z};
}

// Rz(g) · Ry(b) · Rx(a).
Axes rotation_of(float a, float b, float g) {
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cg = std::cos(g),
                sg = std::sin(g);
    return {Vec3{cb * cg, cb * sg, -sb}, Vec3{sa * sb * cg - ca * sg, sa * sb * sg + ca * cg, sa * cb},
            Vec3{ca * sb * cg + sa * sg, ca * sb * sg - sa * cg, ca * cb}};
}

// x moved by whole widths into lo ... hi.
float wrap_into(float x, float lo, float hi, float width) {
    for (int n = 0; x < lo && n < 64; ++n) x += width;
    for (int n = 0; x > hi && n < 64; ++n) x -= width;
    if (x < lo) x += std::ceil((lo - x) / width) * width;
    if (x > hi) x -= std::ceil((x - hi) / width) * width;
    // Far outside, the steps can be lost to rounding: the nearest edge.
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return x;
}

// Three floats in the low lanes of an SSE register (the fourth lane 0), and
// back: the hot loops below do each vector operation on all three
// components at once, in the order the scalar code gives each of them.
// The first two floats go in as the bits of one double, copied: the vector
// is only 4-byte aligned, and a double read through it would be misaligned.
inline __m128 load3(const Vec3& v) {
    double first_two;
    std::memcpy(&first_two, v.data(), sizeof first_two);
    const __m128 xy = _mm_castpd_ps(_mm_set_sd(first_two));
    return _mm_movelh_ps(xy, _mm_load_ss(&v[2]));
}
inline void store3(Vec3& v, __m128 x) {
    _mm_storel_pi(reinterpret_cast<__m64*>(v.data()), x);
    _mm_store_ss(&v[2], _mm_movehl_ps(x, x));
}
// Lane i of x, moved down in the register rather than read back from memory.
template <int i>
inline float lane(__m128 x) {
    return _mm_cvtss_f32(_mm_shuffle_ps(x, x, _MM_SHUFFLE(i, i, i, i)));
}

// MomentumAndAcceleration's pull on one particle, by its mode: toward where
// it would be on the line home, a spring, a swirl about the object's axis,
// a damped spring, gravity, or a plain spring (without y for mode 7).
inline void momentum(Particle& p, const ModifierSettings& s, float c, float sn, const Vec3& origin, const Axes& turn,
                     float dt) {
    const float a = 1.0f - p.age;
    // Only the springs that come to rest read the life (a division).
    const auto life_of = [&p] { return p.age_rate > 0.0f ? 1.0f / p.age_rate : 0.0f; };
    const float strength = s.momentum_strength;
    Vec3& v = p.velocity;
    switch (s.momentum_mode) {
    case 1:
        for (int i = 0; i < 3; ++i)
            v[i] += (origin[i] + (p.birth_position[i] - origin[i]) * a - p.position[i]) * dt / 1e6f;
        break;
    case 2: {
        const float life = life_of();
        if (!(a > 0.0f && life > 0.0f)) break;
        for (int i = 0; i < 3; ++i) {
            const float rest = life * a;
            v[i] += (a * (p.birth_position[i] - origin[i]) + rest * v[i] + origin[i] - p.position[i]) * dt / rest;
        }
        break;
    }
    case 3: {
        const Vec3 o = pm::sub(p.position, origin);
        const float x = pm::dot(o, turn[0]), y = pm::dot(o, turn[1]), z = pm::dot(o, turn[2]);
        const Vec3 swirl = pm::turn(turn, {x * c - y * sn, x * sn + y * c, z});
        for (int i = 0; i < 3; ++i) v[i] += swirl[i] * strength * dt / 1e6f;
        break;
    }
    case 4: {
        const float life = life_of();
        if (!(a > 0.0f && life > 0.0f)) break;
        for (int i = 0; i < 3; ++i) {
            const float rest = life * a;
            v[i] -= ((p.position[i] - origin[i]) * a + rest * v[i]) * (dt / 1000.0f) / rest * strength;
        }
        break;
    }
    case 5: v[1] -= strength * dt * 9.6e-06f; break;
    case 6:
        for (int i = 0; i < 3; ++i) v[i] -= (p.position[i] - origin[i]) * strength * dt / 1000.0f;
        break;
    case 7:
        for (int i : {0, 2}) v[i] -= (p.position[i] - origin[i]) * strength * dt / 1000.0f;
        break;
    default: break;
    }
}

}  // namespace

void ParticleSystem::birth_pass(ParticleInstance& inst) {
    const Vec3 v_object = object_velocity(inst.object);
    const RendererSettings& rs = *inst.settings;
    const Vec3& origin = inst.position;
    for (std::size_t m = 0; m < rs.modifiers.size(); ++m) {
        const ModifierSettings& s = rs.modifiers[m];
        switch (s.kind) {
        case ModifierKind::kNewParticle: {
            Vec3 base{};
            if (s.inherit) {
                const float len = pm::length(v_object);
                base = len > s.inherit_limit ? pm::mul(v_object, s.inherit_limit / len) : v_object;
                base = pm::mul(base, s.inherit_factor);
            }
            for (Particle& p : inst.particles) {
                if (!born(p)) continue;
                if (s.random_rotation == 1) p.rotation = random();
                switch (s.orientation_mode) {
                case 1: p.orientation = frame_from_z(pm::sub(p.position, origin)); break;
                case 2: p.orientation = frame_from_z(pm::sub(origin, p.position)); break;
                case 3: {
                    const float a = random() * kPi;
                    const float b = random() * kPi;
                    const float g = random() * kPi;
                    p.orientation = rotation_of(a, b, g);
                    break;
                }
                case 4: p.orientation = frame_from_z(v_object); break;
                case 5: p.orientation = inst.rotation; break;
                default: break;
                }
                Vec3 v;
                switch (s.velocity_mode) {
                case 0:
                    if (!s.inherit) continue;
                    v = base;
                    break;
                case 1: v = pm::add(base, {0.0f, -0.0098f * s.speed, 0.0f}); break;
                case 2: v = pm::add(base, pm::mul(p.orientation[2], s.speed)); break;
                case 3:
                    for (int a = 0; a < 3; ++a) v[a] = base[a] + (random() - 0.5f) * s.speed;
                    break;
                case 4: v = pm::add(base, pm::mul(pm::sub(p.position, origin), s.speed)); break;
                case 5: {
                    const Vec3 d = pm::sub(p.position, origin);
                    const float len = pm::length(d);
                    const Vec3 unit = len != 0.0f ? Vec3{d[0] / len, d[1] / len, d[2] / len} : Vec3{};
                    v = pm::add(base, pm::mul(unit, s.speed));
                    break;
                }
                default: continue;
                }
                p.velocity = s.add ? pm::add(p.velocity, v) : v;
            }
            break;
        }
        case ModifierKind::kAutoExternalSpawner: {
            if (!s.external_generator) break;
            GameObject* external = world_.referent(inst.object, s.external_generator);
            if (!external) break;
            const qb::Transform t = inst.object ? inst.object->world() : qb::Transform{};
            for (std::size_t i = 0; i < inst.particles.size(); ++i) {
                const Particle& p = inst.particles[i];
                if (!born(p)) continue;
                bool forward = false;
                if (s.every_nth != 0 && std::int64_t(p.serial) % std::int64_t(s.every_nth) == 0) {
                    if (s.one_in_n != 0) (void)random();  // drawn, not used
                    forward = true;
                } else if (s.one_in_n != 0) {
                    forward = std::floor(float(s.one_in_n) * random()) == 0.0f;
                }
                if (!forward) continue;
                SpawnRequest r;
                r.position = rs.space ? pm::to_world(t, p.position) : p.position;
                r.life = (p.age_rate != 0.0f ? 1.0f / p.age_rate : 0.0f) * s.life_factor;
                r.size = s.size_factor * p.size;
                control(external).requests.push_back(r);
            }
            break;
        }
        case ModifierKind::kMiscNewFunctions: {
            if (s.target > 2) break;
            const qb::ValueResolver values = live_values(inst.generators[m]);
            const std::size_t a = (s.target + 1) % 3, b = (s.target + 2) % 3;
            for (Particle& p : inst.particles) {
                if (!born(p)) continue;
                const float r = random();
                const float angle = (r - 0.5f) * s.value->eval(p.age, values) * kPi / 180.0f;
                const float c = std::cos(angle), sn = std::sin(angle);
                const Vec3 axis_a = p.orientation[a], axis_b = p.orientation[b];
                for (int i = 0; i < 3; ++i) {
                    p.orientation[a][i] = axis_a[i] * c + axis_b[i] * sn;
                    p.orientation[b][i] = axis_b[i] * c - axis_a[i] * sn;
                }
            }
            break;
        }
        case ModifierKind::kMomentum: {
            const Axes w = inst.object ? pm::axes_of(inst.object->world()) : kIdentityAxes;
            const Vec3 local{s.inherit_factors[0] * pm::dot(w[0], v_object),
                             s.inherit_factors[1] * pm::dot(w[1], v_object),
                             s.inherit_factors[2] * pm::dot(w[2], v_object)};
            for (Particle& p : inst.particles) {
                if (!born(p)) continue;
                Vec3 v = pm::add(local, s.velocity_base);
                for (int a = 0; a < 3; ++a)
                    if (s.velocity_variation[a] != 0.0f) v[a] += (random() - 0.5f) * s.velocity_variation[a];
                p.velocity = rs.space ? v : pm::turn(w, v);
            }
            break;
        }
        default: break;
        }
    }
    if (rs.triangles) set_up_triangles(inst);
}

void ParticleSystem::set_up_triangles(ParticleInstance& inst) {
    const RendererSettings& rs = *inst.settings;
    const std::array<float, 9>& base = *rs.corner_base;
    const std::array<float, 9>& variation = *rs.corner_variation;
    // The two corner coordinates that give the texture coordinates.
    const int first = rs.texture_plane == 2 ? 1 : 0;
    const int second = rs.texture_plane == 0 ? 1 : 2;
    for (Particle& p : inst.particles) {
        if (!born(p)) continue;
        const float u = random();
        const float v = random();
        std::array<float, 9> c;
        for (int i = 0; i < 9; ++i) c[i] = base[i] + variation[i] * random();
        if (p.size != 1.0f)
            for (float& x : c) x *= p.size;
        for (int k = 0; k < 3; ++k) {
            Vec3 corner{c[3 * k], c[3 * k + 1], c[3 * k + 2]};
            p.triangle_uv[k] = {corner[first] * rs.texture_scale + u, corner[second] * rs.texture_scale + v};
            if (rs.orient_triangles && rs.triangle_frame == 0) corner = pm::turn(p.orientation, corner);
            p.triangle[k] = corner;
        }
        p.texture_offset = {u, v};
    }
}

// The modifiers of every step, ready for the pass over the particles: what
// each works out once per step, its value when that cannot change with the
// particle's age, and the look-ups of its generator's run-time values. None
// of them draws.
void ParticleSystem::prepare_modifiers(ParticleInstance& inst, float first_age) {
    const RendererSettings& rs = *inst.settings;
    const float dt = inst.step_length;
    // Kept from step to step; nothing in here steps another instance.
    std::vector<PreparedModifier>& mods = prepared_;
    mods.clear();
    if (lookups_.size() < rs.modifiers.size()) lookups_.resize(rs.modifiers.size());
    // A modifier's values read its generator's run-time values, each
    // reference resolved once per step. The function holds no more than a
    // pointer to the modifier's look-up, which it keeps without allocating.
    const auto values_of = [this](std::size_t m, const GameObject* generator) -> qb::ValueResolver {
        if (!generator) return {};
        LiveLookup* lookup = &lookups_[m];
        lookup->system = this;
        lookup->object = generator;
        lookup->resolved.clear();
        return [lookup](const qb::ObjectRef& ref) { return (*lookup)(ref); };
    };
    // A value that is neither a curve nor a function is the same at every
    // age: its own value, or the run-time value its object holds, which no
    // particle changes.
    const auto fix = [](PreparedModifier& p, float age) {
        const qb::FloatValue& v = *p.s->value;
        if (v.function >= 0 || v.animated) return;
        p.fixed = true;
        p.value = v.eval(age, p.values);
    };
    for (std::size_t m = 0; m < rs.modifiers.size(); ++m) {
        const ModifierSettings& s = rs.modifiers[m];
        PreparedModifier p{&s, {}};
        switch (s.kind) {
        case ModifierKind::kWind: p.k = s.time_constant == 0.0f ? 0.0f : (dt / s.time_constant) / 1000.0f; break;
        case ModifierKind::kGravity: p.k = s.gravity * dt * 9.6e-06f; break;
        case ModifierKind::kMiscFunctions:
            if (s.target > 1) continue;
            p.values = values_of(m, inst.generators[m]);
            fix(p, first_age);
            break;
        case ModifierKind::kMomentum: {
            if (s.momentum_mode < 1 || s.momentum_mode > 7) continue;
            const float phi = s.angle * kPi / 180.0f + kPi / 2.0f;
            p.c = std::cos(phi);
            p.sn = std::sin(phi);
            break;
        }
        case ModifierKind::kRotator:
            p.values = values_of(m, inst.generators[m]);
            fix(p, first_age);
            // Mode 1's turn in the step, when its value is fixed.
            if (p.fixed) p.k = p.value * s.rotator_scale * dt;
            break;
        case ModifierKind::kOriginMagnet: break;
        case ModifierKind::kPushDownZ:
            if (s.push_axis >= 6) continue;
            break;
        case ModifierKind::kRandomBoxSpawner:
            if (!(s.wrap[0] || s.wrap[1] || s.wrap[2])) continue;
            break;
        default: continue;
        }
        mods.push_back(std::move(p));
    }
}

// What the prepared modifiers do to a run of particles, in definition
// order: each modifier changes a particle from that particle alone, so it
// may go over the run before the next one does, and every particle still
// sees them in definition order.
void ParticleSystem::apply_modifiers(std::span<Particle> run, const ParticleInstance& inst) const {
    const float dt = inst.step_length;
    const Vec3& origin = inst.position;
    const Axes& turn = inst.rotation;
    for (const PreparedModifier& m : prepared_) {
        const ModifierSettings& s = *m.s;
        switch (s.kind) {
        case ModifierKind::kWind: {
            const __m128 k = _mm_set1_ps(m.k);
            for (Particle& p : run) {
                const __m128 v = load3(p.velocity);
                store3(p.velocity, _mm_sub_ps(v, _mm_mul_ps(v, k)));
            }
            break;
        }
        case ModifierKind::kGravity: {
            const float fall = m.k;
            for (Particle& p : run) p.velocity[1] -= fall;
            break;
        }
        case ModifierKind::kMiscFunctions:
            for (Particle& p : run) (s.target == 0 ? p.size : p.rotation) = m.fixed ? m.value : s.value->eval(p.age, m.values);
            break;
        case ModifierKind::kMomentum: {
            if (s.momentum_mode != 3) {
                for (Particle& p : run) momentum(p, s, m.c, m.sn, origin, turn, dt);
                break;
            }
            // The swirl (mode 3) as momentum() works it out, three lanes at
            // a time: the particle's place in the object's frame (a dot with
            // each axis: the axes' components by lane), turned about its
            // third axis, back to the world (the axes by lane), scaled.
            const __m128 o = load3(origin);
            const __m128 c0 = _mm_setr_ps(turn[0][0], turn[1][0], turn[2][0], 0.0f);
            const __m128 c1 = _mm_setr_ps(turn[0][1], turn[1][1], turn[2][1], 0.0f);
            const __m128 c2 = _mm_setr_ps(turn[0][2], turn[1][2], turn[2][2], 0.0f);
            const __m128 r0 = load3(turn[0]), r1 = load3(turn[1]), r2 = load3(turn[2]);
            const __m128 strength = _mm_set1_ps(s.momentum_strength), step = _mm_set1_ps(dt),
                         million = _mm_set1_ps(1e6f);
            const float c = m.c, sn = m.sn;
            for (Particle& p : run) {
                const __m128 d = _mm_sub_ps(load3(p.position), o);
                const __m128 dx = _mm_shuffle_ps(d, d, 0x00), dy = _mm_shuffle_ps(d, d, 0x55),
                             dz = _mm_shuffle_ps(d, d, 0xAA);
                const __m128 local =
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, c0), _mm_mul_ps(dy, c1)), _mm_mul_ps(dz, c2));
                const float x = _mm_cvtss_f32(local), y = lane<1>(local), z = lane<2>(local);
                const __m128 swirl = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x * c - y * sn), r0),
                                                           _mm_mul_ps(_mm_set1_ps(x * sn + y * c), r1)),
                                                _mm_mul_ps(_mm_set1_ps(z), r2));
                const __m128 pull = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(swirl, strength), step), million);
                store3(p.velocity, _mm_add_ps(load3(p.velocity), pull));
            }
            break;
        }
        case ModifierKind::kRotator:
            if (m.fixed && s.rotator_mode == 1) {
                const float step = m.k;
                for (Particle& p : run) p.rotation += step;
                break;
            }
            for (Particle& p : run) {
                const float value = m.fixed ? m.value : s.value->eval(p.age, m.values);
                switch (s.rotator_mode) {
                case 1: p.rotation += value * s.rotator_scale * dt; break;
                case 3: p.rotation += p.size * s.rotator_scale * value * dt; break;
                case 4: p.rotation = value + s.rotator_scale; break;
                default: break;
                }
            }
            break;
        case ModifierKind::kOriginMagnet:
            for (Particle& p : run) {
                const float a = 1.0f - p.age;
                for (int i = 0; i < 3; ++i) {
                    const float home = origin[i] + (p.birth_position[i] - origin[i]) * a;
                    p.position[i] = home + (p.position[i] - home) * a;
                }
            }
            break;
        case ModifierKind::kPushDownZ: {
            const Vec3& axis = turn[s.push_axis % 3];
            for (Particle& p : run) {
                float d = p.age_step * s.push_speed;
                if (s.push_axis >= 3) d *= 1.0f - p.age;
                for (int i = 0; i < 3; ++i) p.position[i] += axis[i] * d;
            }
            break;
        }
        case ModifierKind::kRandomBoxSpawner:
            for (Particle& p : run)
                for (int i = 0; i < 3; ++i) {
                    if (!s.wrap[i]) continue;
                    const float lo = origin[i] + s.box_min[i], hi = origin[i] + s.box_max[i];
                    const float width = hi - lo;
                    if (width > 0.0f) p.position[i] = wrap_into(p.position[i], lo, hi, width);
                }
            break;
        default: break;
        }
    }
}

// The parts of a particle's record that its step reads and writes.
inline void prefetch(const Particle& p) {
    const char* at = reinterpret_cast<const char*>(&p);
    _mm_prefetch(at, _MM_HINT_T0);
    _mm_prefetch(at + offsetof(Particle, velocity) + sizeof(Vec3) - 1, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(&p.rotation), _MM_HINT_T0);
}

// Moves and ages a particle; false when it dies.
// The moves go three lanes at a time, each lane's product and sum in the
// order of the scalar code.
inline bool lives_on(Particle& p, float dt) {
    if (born(p)) {
        const __m128 v = _mm_mul_ps(load3(p.velocity), _mm_set1_ps(p.birth_fraction));
        store3(p.position, _mm_add_ps(load3(p.position), _mm_mul_ps(v, _mm_set1_ps(dt))));
        return true;
    }
    p.age_step = p.age_rate * dt;
    p.age += p.age_step;
    if (p.age <= 1.0f) {
        store3(p.position, _mm_add_ps(load3(p.position), _mm_mul_ps(load3(p.velocity), _mm_set1_ps(dt))));
    } else if (p.flags & Particle::kLoops) {
        p.age -= 1.0f;
    } else {
        p.flags &= ~Particle::kAlive;
        return false;
    }
    return true;
}

// Moves and ages every particle, removes the dead ones keeping the others'
// order, and applies the modifiers of every step to those that live on, in
// one pass over the list: a particle's modifiers read nothing of the others,
// so the particles go through them in runs small enough to stay in the
// cache while the modifiers take turns over them. The modifiers are made
// ready at the first particle that lives on (their look-ups are made only
// when a particle is there to read them).
void ParticleSystem::age_move_and_modify(ParticleInstance& inst) {
    constexpr std::size_t kRun = 16;
    const float dt = inst.step_length;
    std::vector<Particle>& list = inst.particles;
    bool prepared = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size();) {
        const std::size_t first = kept;
        const std::size_t end = std::min(list.size(), i + kRun);
        // The next run is asked of memory while this one is worked on, so
        // that the modifiers' work over it does not wait on memory next.
        const std::size_t ahead = std::min(list.size(), end + kRun);
        for (; i < end; ++i) {
            if (i + kRun < ahead) prefetch(list[i + kRun]);
            Particle& p = list[i];
            if (!(p.flags & Particle::kAlive) || !lives_on(p, dt)) continue;
            if (kept != i) list[kept] = p;
            ++kept;
        }
        if (kept == first) continue;
        if (!prepared) {
            prepare_modifiers(inst, list[first].age);
            prepared = true;
        }
        apply_modifiers({list.data() + first, kept - first}, inst);
    }
    list.resize(kept);
    // Nothing of this step's look-ups is used again.
    prepared_.clear();
}

void ParticleSystem::kill_with_particles(ParticleInstance& inst) {
    const RendererSettings& rs = *inst.settings;
    if (!rs.kills) return;
    for (std::size_t m = 0; m < rs.modifiers.size(); ++m) {
        const ModifierSettings& s = rs.modifiers[m];
        if (s.kind != ModifierKind::kKillWithParticles) continue;
        float& countdown = inst.states[m].countdown;
        if (countdown == 0.0f) {
            if (!inst.particles.empty()) continue;
            for (const qb::ObjectRef& ref : *s.kill_list)
                if (GameObject* o = world_.referent(inst.object, ref)) objects_to_destroy.push_back(o);
            countdown = 999999.0f;  // once
        } else if (countdown < 999999.0f) {
            countdown = std::max(countdown - inst.step_length, 0.0f);
        }
    }
}

}  // namespace game
