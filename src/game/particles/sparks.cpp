// Hit sparks: each emitter makes its sparks at its first step, ticks every
// 16 ms of its object's scene clock, fades its light, moves its sparks
// ballistically, and in the end destroys its object and leaves the list.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game/particles/particle_maths.h"
#include "game/particles/particle_system.h"
#include "game/world/world.h"

namespace game {

void ParticleSystem::step_sparks() {
    // An emitter that goes is replaced at its index by the next, which is
    // then stepped in the same pass.
    for (std::size_t i = 0; i < sparks.size();) {
        SparkEmitter& e = sparks[i];
        // An emitter whose object is gone has nothing left to place or time
        // its sparks with: it goes without further effect.
        const bool alive = e.object && world_.object(e.object->handle) == e.object;
        if (!alive) {
            sparks.erase(sparks.begin() + std::ptrdiff_t(i));
            continue;
        }
        step_spark(e, float(world_.scene_ms_of(e.object)));
        if (e.life < 0.0f) {
            world_.destroy(e.object);
            sparks.erase(sparks.begin() + std::ptrdiff_t(i));
            continue;
        }
        ++i;
    }
}

void ParticleSystem::tick_spark(SparkEmitter& e) {
    e.life -= 0.005f;
    if (!e.light) return;
    e.intensity = std::max(e.intensity - 0.05f, 0.0f);
    LightState& light = light_states[e.light];
    light.intensity = e.intensity;
    light.intensity_given = 1;
}

void ParticleSystem::step_spark(SparkEmitter& e, float now) {
    if (e.next_step < 0.0f) {
        tick_spark(e);
        e.next_step = (std::floor(now / 16.0f) + 1.0f) * 16.0f;
    }
    while (now >= e.next_step && e.life >= 0.0f) {
        tick_spark(e);
        e.next_step += 16.0f;
    }
    if (e.life < 0.0f) return;

    if (!e.started) {
        // Only the first step places the sparks: later steps move them by
        // themselves and need no placement of the object.
        const qb::Transform t = e.object->world();
        e.started = true;
        e.last_step = now;
        if (options_.trace) {
            std::fprintf(stderr, "[sparks %u] %s: %d sparks (type %d) at %.1f %.1f %.1f, image %s, light %s\n",
                         world_.frame, e.object->name.c_str(), e.count, e.kind, t.m[9], t.m[10], t.m[11],
                         e.image ? e.image.info().name.c_str() : "-", e.light ? e.light->name.c_str() : "-");
        }
        e.sparks.assign(std::size_t(std::max(e.count, 0)), Spark{});
        for (Spark& s : e.sparks) make_spark(s, e, t);
        return;
    }
    float dt = now - e.last_step;
    e.last_step = now;
    if (e.sparks.empty()) return;
    dt = std::min(dt, 1000.0f);
    for (Spark& s : e.sparks) {
        if (!(s.life > 0.0f)) continue;
        for (int a = 0; a < 3; ++a) s.position[a] += s.velocity[a] * dt;
        s.life -= s.decay * dt;
        // Gravity acts on the second axis after the move.
        s.velocity[1] -= 0.0000384f * dt;
    }
}

void ParticleSystem::make_spark(Spark& s, const SparkEmitter& e, const qb::Transform& t) {
    const Axes axes = pm::axes_of(t);
    const Vec3 &x = axes[0], &y = axes[1], &z = axes[2];
    s.life = 1.0f;
    s.decay = 0.00078624f + 0.003144963f * random();
    s.width = 0.16f + 0.2f * random();
    s.position = pm::translation_of(t);
    for (float& c : s.position) c += 3.0f * random() - 1.5f;
    if (e.kind != 0) {
        // A narrow fan off the local +z side, wider along y than along x.
        const float a = random();
        const float k1 = (0.01344f * random() - 0.00672f) * a;
        const float k2 = (0.1344f * random() - 0.0672f) * a;
        const float k3 = random() * 0.0672f * a;
        for (int i = 0; i < 3; ++i) s.velocity[i] = k1 * x[i] + k2 * y[i] + k3 * z[i];
    } else {
        // Strung out along local z; the slower the push along z, the larger
        // the sideways jitter.
        const float a = random();
        const float h = 1.0f - a;
        const float along = random() * 70.0f * 0.10752f;
        for (int i = 0; i < 3; ++i) s.position[i] += along * z[i];
        for (int i = 0; i < 3; ++i) s.velocity[i] = 0.10752f * h * z[i];
        for (float& v : s.velocity) v += (0.11424f * random() - 0.05712f) * (1.0f - h);
    }
    // The spark starts 80 ms along its path.
    for (int i = 0; i < 3; ++i) s.position[i] += s.velocity[i] * 80.0f;
}

}  // namespace game
