// Momentum monitors and the momentum of a point of an object.
#include "game/physics/monitors.h"

#include <cmath>
#include <exception>

#include "data/contents.h"
#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/world/world.h"

namespace game {

using namespace geom;

// The antisymmetric part of the relative rotation is the axis times the sine of the angle, and the
// trace is 1 + 2 cos. For a quarter turn s is 1 and the trace 1, so atan2(1, 0) gives 1.5708. Both
// inputs need unit, perpendicular rows; scaling would distort the angle.
Vec3 turn_between(const qb::Transform& a, const qb::Transform& b) {
    float r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) sum += b.m[3 * k + i] * a.m[3 * k + j];
            r[i][j] = sum;
        }
    const Vec3 v{0.5f * (r[2][1] - r[1][2]), 0.5f * (r[0][2] - r[2][0]), 0.5f * (r[1][0] - r[0][1])};
    const float s = length(v);
    // The division by s at the end needs a sine that is not close to zero.
    if (s < 1e-9f) return {0.0f, 0.0f, 0.0f};
    float trace = 0.0f;
    for (int k = 0; k < 3; ++k) trace += dot(row(a, k), row(b, k));
    const float angle = std::atan2(s, (trace - 1.0f) * 0.5f);
    return {v[0] * angle / s, v[1] * angle / s, v[2] * angle / s};
}

qb::Transform rotation_of(const Vec3& v) {
    qb::Transform t;
    const float angle = length(v);
    if (angle < 1e-12f) return t;
    const Vec3 n{v[0] / angle, v[1] / angle, v[2] / angle};
    const float c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < 3; ++k) {
        Vec3 e{};
        e[k] = 1.0f;
        // Rodrigues' formula, applied to each axis in turn; row k is where axis k ends up. For v =
        // (0, 0, pi/2) the x axis turns to (0, 1, 0), which becomes row 0.
        const Vec3 turned = add(add(scale(e, c), scale(cross(n, e), s)), scale(n, (1.0f - c) * dot(n, e)));
        for (int i = 0; i < 3; ++i) t.m[3 * k + i] = turned[i];
    }
    return t;
}

// Creates the record on first use. A null property or one without a file gets a record that stays
// disabled, as only load can enable it.
MomentumMonitor& SimplePhysicsSystem::monitor(GameObject* p) {
    MomentumMonitor& m = monitors[p];
    if (!m.loaded && p && p->file) load(p, m);
    return m;
}

void SimplePhysicsSystem::load(GameObject* p, MomentumMonitor& m) {
    // Set before the read, so data that throws is not read again at each request.
    m.loaded = true;
    try {
        const qb::ObjectsFile& file = *p->file;
        qb::Contents in{file.object_data(file.objects.at(p->index)).contents, 0};
        const qb::ChunkHead first = qb::begin_chunk(in);
        in.block();
        if (first.id == 2) {
            m.enabled = in.u8() != 0;
            m.rate = std::int32_t(in.u32());
        }
    } catch (const std::exception&) {
        // What was read before the fault stands.
    }
    // Gives the on-demand measurement a starting place and time, so its first span runs from
    // loading.
    if (GameObject* actor = actor_of(p)) {
        m.previous = m.current = actor->world();
        m.last_position = position(m.current);
    }
    m.last_ms = world_.scene_ms_of(p);
}

void SimplePhysicsSystem::monitor_tick(GameObject* p) {
    MomentumMonitor& m = monitor(p);
    if (GameObject* actor = actor_of(p)) {
        m.previous = m.current;
        m.current = actor->world();
        // A first sample never shows motion.
        if (!m.sampled) m.previous = m.current;
        m.sampled = true;
    }
    if (on_sample) on_sample(p);
}

// Adds up movement per millisecond from each physics property, then what the summed turn does to
// the given point. For a monitor without a positive rate, asking also moves its record on, so the
// next answer covers the time since this one.
Vec3 SimplePhysicsSystem::momentum_at(GameObject* object, const Vec3& point) {
    Vec3 total{};
    Vec3 turn{};
    if (!object) return total;
    GameObject* own = creature_physics(object);
    for (GameObject* p : physics_of(object)) {
        if (p->class_path == "Physics\\Simple") {
            SimplePhysics& s = state(p);
            float f = 1.0f;
            // The creature's own physics falls back on the creature's rate when it has no period;
            // other physics then counts its momentum whole. A period of 20 scales the momentum by
            // 0.05.
            if (p == own) {
                if (s.period > 0)
                    f = 1.0f / float(s.period);
                else if (const std::uint32_t rate = world_.creature_rate(object); rate != 0)
                    f = 1.0f / float(rate);
            } else if (s.period >= 1) {
                f = 1.0f / float(s.period);
            }
            if (s.enabled) total = add(total, scale(s.momentum, f));
        } else if (p->class_path == "Physics\\MomentumMonitor") {
            MomentumMonitor& m = monitor(p);
            if (!m.enabled) continue;
            if (m.rate > 0) {
                const float rate = float(m.rate);
                const Vec3 moved = sub(position(m.current), position(m.previous));
                total = add(total, {moved[0] / rate, moved[1] / rate, moved[2] / rate});
                const Vec3 w = turn_between(m.previous, m.current);
                turn = add(turn, {w[0] / rate, w[1] / rate, w[2] / rate});
                continue;
            }
            GameObject* actor = actor_of(p);
            if (!actor) continue;
            const std::uint32_t now = world_.scene_ms_of(p);
            // A second request in the same millisecond has no span to divide by and reuses the
            // last velocity.
            if (m.last_ms < now) {
                const Vec3 at = position(actor->world());
                const float span = float(now - m.last_ms);
                const Vec3 d = sub(at, m.last_position);
                m.velocity = {d[0] / span, d[1] / span, d[2] / span};
                m.last_position = at;
            }
            m.last_ms = now;
            total = add(total, m.velocity);
        }
    }
    if (length(turn) > 0.0f) {
        // Turns the arm from the object's origin to the point by one millisecond's rotation and
        // takes the difference. At 0.01 radians and an arm of 100 square to the axis, that adds
        // about 1 unit.
        const Vec3 r = sub(point, position(object->world()));
        const Vec3 turned = dir_to_world(rotation_of(turn), r);
        total = add(total, sub(turned, r));
    }
    return total;
}

// The result is in radians per millisecond. Monitors that measure on demand add nothing, since
// they keep no pair of samples to compare.
Vec3 SimplePhysicsSystem::rotational_momentum(GameObject* object) {
    Vec3 turn{};
    for (GameObject* p : physics_of(object)) {
        if (p->class_path != "Physics\\MomentumMonitor") continue;
        const MomentumMonitor& m = monitor(p);
        if (!m.enabled || m.rate <= 0) continue;
        const float rate = float(m.rate);
        const Vec3 w = turn_between(m.previous, m.current);
        turn = add(turn, {w[0] / rate, w[1] / rate, w[2] / rate});
    }
    return turn;
}

}  // namespace game
