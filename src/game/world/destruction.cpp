// Destruction, replacement and housekeeping. Objects are destroyed, never
// freed: a destroyed object keeps its record, loses its handle and its place
// in the tree and in every per-object table of the world, and carries the
// serial of the destroy call. Stale pointers to it stay safe to follow.
#include <algorithm>
#include <deque>
#include <unordered_set>

#include "game/world/affectors.h"
#include "game/world/brain.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

const std::vector<Brain*>& World::brains_on(const GameObject* o) {
    // Brains are only ever added and keep their object: index the new ones.
    for (; brains_indexed_ < brains.size(); ++brains_indexed_) {
        Brain* b = brains[brains_indexed_].get();
        if (b->object) brains_by_object_[b->object].push_back(b);
    }
    static const std::vector<Brain*> none;
    const auto it = brains_by_object_.find(o);
    return it == brains_by_object_.end() ? none : it->second;
}

void World::clean_later(GameObject* o) {
    if (!o) return;
    if (std::find(doomed.begin(), doomed.end(), o->handle) != doomed.end()) return;
    doomed.push_back(o->handle);
}

void World::housekeeping() {
    // Objects queued while this runs wait for the next housekeeping.
    std::vector<std::uint32_t> queue;
    queue.swap(doomed);
    for (auto it = queue.rbegin(); it != queue.rend(); ++it)
        if (GameObject* found = by_handle.get(*it)) destroy(found);
}

void World::destroy(GameObject* o) {
    if (!o) return;
    tree_changed(*this);
    replay->destroying(o);
    end_session_object(*this, o);

    if (GameObject* parent = o->parent) {
        std::erase(parent->children, o);
        o->parent = nullptr;
    }
    std::erase(scene_roots, o);

    // o and its descendants, breadth first; a damaged tree is cut at the
    // first object met twice.
    std::vector<GameObject*> list{o};
    std::unordered_set<const GameObject*> listed_once{o};
    for (std::size_t i = 0; i < list.size(); ++i)
        for (GameObject* child : list[i]->children)
            if (listed_once.insert(child).second) list.push_back(child);

    const std::uint64_t s = ++serial;
    std::unordered_set<std::uint32_t> gone;
    for (GameObject* d : list) {
        if (d->destroyed == 0) {
            d->destroyed = s;
            destroyed_handles_.emplace_back(d, frame);
        }
        by_handle.erase(d->handle);
        event_handlers.erase(d);
        scene_sessions.erase(d);
        object_values.erase(d);
        named_floats.erase(d);
        activated.erase(d);
        d->fighter_ready = false;
        d->set_listed(false);
        d->creature_registered = false;
        gone.insert(d->handle);
    }
    // The hooks of a session's end, above, may have built the affector list
    // again before the marks.
    tree_changed(*this);
    auto is_gone = [&](const GameObject* x) { return x && gone.count(x->handle) != 0; };

    // Every brain of a destroyed object stops (not only its first one), so
    // none keeps its script stack: each releases it once its executor idles.
    for (GameObject* d : list) {
        for (Brain* b : brains_on(d)) {
            b->instance.stop = true;
            if (std::find(dead_brains.begin(), dead_brains.end(), b) == dead_brains.end()) dead_brains.push_back(b);
            std::erase(pending_brains, b);
        }
    }

    for (const auto& session : sessions)
        if (session)
            for (GameObject** record : session->object_records)
                if (record && is_gone(*record)) *record = nullptr;

    auto dead_job = [&](const Temporal& job) {
        switch (job.kind) {
        case Temporal::kBrain:
            return !job.brain || job.brain->instance.stop || is_gone(job.brain->object);
        case Temporal::kCreature:
        case Temporal::kMonitor:
            return gone.count(job.handle) != 0;
        default:
            return false;
        }
    };
    for (TemporalSet& set : temporal_sets) std::erase_if(set.jobs, dead_job);

    auto dead_handler = [&](const BrainHandler& h) {
        return !h.first || h.first->instance.stop || is_gone(h.first->object);
    };
    std::erase_if(render_handlers, dead_handler);
    std::erase_if(delta_handlers, dead_handler);

    for (auto it = primitives.begin(); it != primitives.end();) {
        if (is_gone(it->first) || is_gone(it->second.generator)) {
            screen_space_generators.erase(it->second.generator);
            it = primitives.erase(it);
        } else {
            ++it;
        }
    }
}

void World::replace_references(GameObject* old, GameObject* replacement) {
    if (!old || !replacement || old == replacement) return;
    old->replaced_by = replacement;
    old->replace_serial = ++serial;
    if (old->file && old->class_path == "Image") changed_images.insert({old->file, old->index});
    ++image_changes;
}

GameObject* World::replacement(GameObject* o) const {
    if (!o) return nullptr;
    // A chain that comes back on itself (A -> B -> A) has no live end.
    std::size_t n = 0;
    while (o->replaced_by) {
        if (++n > objects.size()) return nullptr;
        o = o->replaced_by;
    }
    return object(o->handle) == o ? o : nullptr;
}

void World::set_instance_image(GameObject* o, GameObject* image) {
    if (!o) return;
    o->instance_image = image;
    o->has_instance_image = true;
    if (o->file) changed_images.insert({o->file, o->index});
    ++image_changes;
}

}  // namespace game
