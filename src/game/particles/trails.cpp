// Point-streamer trails: every shown object that carries point streamers
// records its position every so many milliseconds; the points expire after
// their life and drift slowly up the second world axis.
#include <algorithm>
#include <cstdio>

#include "game/particles/particle_maths.h"
#include "game/particles/particle_system.h"
#include "game/world/world.h"

namespace game {

const StreamerSettings& ParticleSystem::streamer(const qb::ObjectRef& ref) {
    auto& slot = streamer_definitions_[{ref.file, ref.index}];
    if (!slot) {
        slot = std::make_unique<StreamerEntry>();
        slot->def = qb::read_point_streamer(world_.data, ref);
        slot->settings = streamer_settings(slot->def);
    }
    return slot->settings;
}

const std::vector<const StreamerSettings*>& ParticleSystem::streamers_of(GameObject* object) {
    auto [it, made] = streamer_lists_.try_emplace(object);
    if (!made) return it->second;
    for (const qb::ObjectRef& ref : world_.properties_of(*object))
        if (qb::is_point_streamer(ref)) it->second.push_back(&streamer(ref));
    return it->second;
}

void ParticleSystem::set_trail_enabled(GameObject* streamer_object, bool on) {
    trail_switches_[streamer_object] = on;
    for (const auto& trail : trails)
        if (trail->streamer == streamer_object) trail->enabled = on;
}

void ParticleSystem::step_trails(const std::vector<GameObject*>& scene) {
    std::vector<Trailing> shown_now;
    for (GameObject* o : scene) {
        if (!shown(o)) continue;
        const std::vector<const StreamerSettings*>& streamers = streamers_of(o);
        if (!streamers.empty()) shown_now.push_back({o, float(world_.scene_ms_of(o)), &streamers});
    }
    step_trails(shown_now);
}

void ParticleSystem::step_trails(const std::vector<Trailing>& shown_now) {
    for (const auto& [o, now, streamers, list] : shown_now) {
        // The object's trails as found last time, while none went since.
        const bool known = list && list->trails_serial == trails_serial_ && list->trails.size() == streamers->size();
        if (list && !known) {
            list->trails.assign(streamers->size(), nullptr);
            list->trails_serial = trails_serial_;
        }
        for (std::size_t k = 0; k < streamers->size(); ++k) {
            const StreamerSettings* s = (*streamers)[k];
            if (known) {
                step_trail(*list->trails[k], o, now);
                continue;
            }
            Trail*& trail = trail_index_[{o, s->def}];
            if (!trail) {
                auto made = std::make_unique<Trail>();
                made->object = o;
                made->definition = s->def;
                made->settings = s;
                made->streamer = world_.referent(o, s->def->ref);
                if (made->streamer)
                    if (const auto sw = trail_switches_.find(made->streamer); sw != trail_switches_.end())
                        made->enabled = sw->second;
                trail = made.get();
                trails.push_back(std::move(made));
                if (options_.trace)
                    std::fprintf(stderr, "[particles %u] trail %s on %s (every %g ms, life %g)\n", world_.frame,
                                 s->def->ref ? s->def->ref.info().name.c_str() : "-", o->name.c_str(),
                                 double(s->interval), double(s->life));
            }
            if (list) list->trails[k] = trail;
            step_trail(*trail, o, now);
        }
    }
    // A trail not stepped for three ticks in a row goes with its points.
    const std::uint32_t frame = world_.frame;
    std::erase_if(trails, [&](const std::unique_ptr<Trail>& t) {
        if (!(t->frame + 2u < frame)) return false;
        trail_index_.erase({t->object, t->definition});
        ++trails_serial_;
        return true;
    });
}

void ParticleSystem::step_trail(Trail& trail, GameObject* object, float now) {
    const StreamerSettings& s = *trail.settings;
    const float d = trail.last_step >= 0.0f ? now - trail.last_step : 0.0f;
    trail.last_step = now;
    trail.frame = world_.frame;
    // The next point is due one interval after this one was recorded, not on
    // a fixed grid.
    if (trail.enabled && now > trail.next_emission) {
        trail.next_emission = now + s.interval;
        trail.points.push_back({pm::translation_of(object->world()), now, s.period != 0.0f ? now / s.period : 0.0f});
    }
    const auto expired = std::find_if(trail.points.begin(), trail.points.end(),
                                      [&](const TrailPoint& p) { return !(now > p.birth_time + s.life); });
    trail.points.erase(trail.points.begin(), expired);
    // The same rise for every point, worked out once: the points' stores
    // could otherwise be the settings' for all the compiler knows.
    const float rise = s.drift * d;
    // Unrolled: the loop's own steps cost as much as the adds.
#pragma GCC unroll 4
    for (TrailPoint& p : trail.points) p.position[1] += rise;
}

}  // namespace game
