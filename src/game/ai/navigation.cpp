// Navigation areas, the links between them and the paths creatures follow.
#include "game/ai/navigation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/physics/contacts.h"
#include "game/physics/shapes.h"
#include "game/world/references.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

// The collision group that area_at asks for. Other affectors can answer to it as well, so contacts
// are still checked with is_area.
constexpr std::uint32_t kAreaGroup = 0x2000;
constexpr float kRecalculateMs = 500.0f;

// Both read once per process: the switch is a start-up choice.
bool debug_nav() {
    static const bool on = qb::switch_on(qb::Switch::kDebugNav);
    return on;
}

// Dumping needs the switch's value to be exactly "dump"; any other value that turns the switch on
// gives only the periodic lines from steer.
bool dump_links() {
    static const bool on = [] {
        const char* v = qb::switch_value(qb::Switch::kDebugNav);
        return v && std::strcmp(v, "dump") == 0;
    }();
    return on;
}

// Uses the world placement, since a local one would be relative to a parent and could not be
// compared between objects.
Navigation::Point position(const GameObject& o) { return geom::position(o.world()); }

float distance(const Navigation::Point& a, const Navigation::Point& b) { return geom::length(geom::sub(a, b)); }

float area_distance(const GameObject* a, const GameObject* b) { return distance(position(*a), position(*b)); }

// An area counts as reached up to and including its collision radius. One without a shape is never
// reached.
bool reached(const GameObject& area, const Navigation::Point& p) {
    return area.shape != kNoShape && distance(p, position(area)) <= collision_radius(area);
}

const char* name_or_dash(const GameObject* o) { return o ? o->name.c_str() : "-"; }

}  // namespace

float Navigation::scene_ms() const { return float(world->scene_ms); }

// A linear search. It keeps build from listing an area twice and lets area_at tell areas from
// other affectors.
bool Navigation::is_area(const GameObject* o) const { return std::find(areas.begin(), areas.end(), o) != areas.end(); }

GameObject* Navigation::test_sphere() {
    // One probe is kept and moved for each query; a new one is made only if it was never created
    // or has been destroyed.
    if (!sphere_ || sphere_->destroyed) {
        sphere_ = world->create("NavigationTestSphere", "Actor\\Affector\\Sphere");
        // A probe, never part of the scene: other queries must not meet it.
        sphere_->set_inactive(true);
    }
    return sphere_;
}

void Navigation::build() {
    // Set first, so a scene without links is scanned once and not again at each steer.
    built = true;
    (void)debug_nav();
    const bool dump = dump_links();
    links.clear();
    areas.clear();
    const auto add_area = [this](GameObject* a) {
        if (!is_area(a)) areas.push_back(a);
    };
    for (GameObject* o : world->scene_objects()) {
        if (!o->is("UniqueActorProperty\\NavigationLink") || !o->file || !o->parent) continue;
        const std::vector<ReferenceList> lists = reference_lists(world->data, {o->file, o->index});
        // The destination is the first entry of the third reference list. Each level is checked
        // before it is indexed, and a link without a destination is skipped.
        if (lists.size() < 3 || lists[2].empty() || lists[2][0].empty() || !lists[2][0][0]) continue;
        GameObject* b = world->referent(o, lists[2][0][0]);
        if (!b) continue;
        GameObject* a = o->parent;
        if (dump) {
            const Point pa = position(*a), pb = position(*b);
            std::fprintf(stderr, "[nav link] %s (%.0f %.0f %.0f r %.0f) -> %s (%.0f %.0f %.0f r %.0f)\n",
                         a->name.c_str(), double(pa[0]), double(pa[1]), double(pa[2]), double(collision_radius(*a)),
                         b->name.c_str(), double(pb[0]), double(pb[1]), double(pb[2]), double(collision_radius(*b)));
        }
        // Links run one way, from the area that owns the link object to the one it refers to; the
        // way back needs its own link. A search keeps pointers to these entries, so none may be
        // added or removed while one runs.
        links.push_back(Link{o, a, b});
        add_area(a);
        add_area(b);
    }
}

// Finds the area around or near a point by testing a sphere there and growing it until it touches
// one. Returns null when none turns up.
GameObject* Navigation::area_at(const Point& point) {
    GameObject* sphere = test_sphere();
    sphere->shape = kSphere;
    sphere->local = qb::Transform{};
    sphere->local.m[9] = point[0];
    sphere->local.m[10] = point[1];
    sphere->local.m[11] = point[2];
    sphere->sphere[0] = 0.0f;
    float r = 0.0f;
    for (;;) {
        sphere->sphere[1] = r;
        const std::vector<Contact> contacts = touches(*world, sphere, kAreaGroup, false, false);
        if (contacts.empty()) {
            // Nothing near: 0, 5, 25, then give up.
            r = r == 0.0f ? 5.0f : r * r;
            // Squaring 25 gives 625, which is past the limit, so with no contacts at all the tries
            // end after radius 25.
            if (r > 500.0f) return nullptr;
            continue;
        }
        // The first area in contact order is taken, with no comparison of distances.
        for (const Contact& c : contacts)
            if (is_area(c.affector)) return c.affector;
        // Among other affectors: grow by 100 up to 500.
        r += 100.0f;
        if (!(r < 500.0f)) return nullptr;
    }
}

// Searches from the creature's area to the target's in waves over the links. A link's cost is the
// length travelled to its far end, and its estimate adds the straight distance from there to the
// target.
void Navigation::calculate(Path& path, GameObject& creature, const Point& target) {
    path.areas.clear();
    path.target = target;
    GameObject* start = area_at(position(creature));
    GameObject* goal = area_at(target);
    // Leaves the path empty, which makes move_to head straight for the target. The stamp is not
    // renewed, so steer keeps searching while it is out of date.
    if (!start || !goal || start == goal || links.empty()) return;

    // The search state lives in the shared links, so what an earlier search left, perhaps for
    // another creature, has to be cleared.
    for (Link& l : links) {
        l.open = true;
        l.previous = nullptr;
    }
    std::vector<Link*> frontier;
    for (Link& l : links) {
        if (l.from != start) continue;
        l.cost = area_distance(l.from, l.to);
        l.estimate = distance(position(*l.to), target) + l.cost;
        frontier.push_back(&l);
    }

    float threshold = 0.0f;
    // Links whose estimate never falls under the threshold (far-out data,
    // not-a-number) would stay in the frontier for ever: two waves in a row
    // that expand nothing end the search.
    int idle_waves = 0;
    while (!frontier.empty()) {
        std::vector<Link*> next;
        float m = 1e9f;
        bool expanded = false;
        for (Link* l : frontier) {
            // Another link has already entered this area.
            if (!l->open) continue;
            // Tested before the threshold: the first open link seen to lead to the goal ends the
            // search, even if another has a lower estimate.
            if (l->to == goal) {
                path.areas.push_back(goal);
                std::size_t n = 0;
                // Walks back to the start, so the goal comes first and the next area to enter
                // comes last; the start is left out. A route S to A to B to G is stored as G, B,
                // A. The count bounds the walk.
                for (const Link* k = l; k && k->from != start && n <= links.size(); k = k->previous, ++n)
                    path.areas.push_back(k->from);
                path.stamp = scene_ms();
                return;
            }
            // Too costly for this wave, so it waits for the next one. The zero threshold of the
            // first wave lets all links through.
            if (threshold != 0.0f && !(threshold > l->estimate)) {
                next.push_back(l);
                continue;
            }
            GameObject* entered = l->to;
            // Closes each link into the area, this one included, so that an area is entered only
            // once.
            for (Link& k : links)
                if (k.to == entered) k.open = false;
            for (Link& k : links) {
                if (!k.open || k.from != entered) continue;
                k.cost = area_distance(k.from, k.to) + l->cost;
                k.previous = l;
                k.estimate = distance(position(*k.to), target) + k.cost;
                next.push_back(&k);
            }
            m = std::min(m, l->estimate);
            expanded = true;
        }
        // The next wave takes estimates within 50 of the lowest one expanded: 300 gives 350. If
        // nothing was expanded, m is still 1e9, which opens the threshold to nearly any finite
        // estimate.
        threshold = m + 50.0f;
        idle_waves = expanded ? 0 : idle_waves + 1;
        if (idle_waves >= 2) return;
        frontier = std::move(next);
    }
}

// Drops areas already reached from the back of the path and returns the point to head for: the
// centre of the next area, or the target once none are left.
Navigation::Point Navigation::move_to(Path& path, GameObject& creature, float* distance_out) {
    const Point p = position(creature);
    std::vector<GameObject*>& a = path.areas;
    const auto straight = [&] {
        if (distance_out) *distance_out = distance(p, path.target);
        return path.target;
    };
    if (a.empty()) return straight();
    if (reached(*a.back(), p)) {
        a.pop_back();
        if (a.empty()) return straight();
    } else if (a.size() > 1 && reached(*a[a.size() - 2], p)) {
        // Standing in the area after the next: skip the next one.
        a.resize(a.size() - 2);
        if (a.empty()) return straight();
    } else if (a.size() > 2 && reached(*a.front(), p)) {
        // The goal area is at the front, so once the creature stands in it the remaining detour is
        // dropped.
        a.clear();
        return straight();
    }
    const Point heading = position(*a.back());
    if (distance_out) {
        float d = distance(p, heading);
        // Adds the legs between centres from the next area to the goal: 100 to A, 200 to B and 50
        // to G make 350. The stretch from the goal's centre to the target is not counted.
        for (std::size_t i = a.size() - 1; i > 0; --i) d += area_distance(a[i], a[i - 1]);
        *distance_out = d;
    }
    return heading;
}

// Builds the links on first use. False means the scene has no areas, and then the outputs are not
// written.
bool Navigation::steer(GameObject& creature, const Point& target, Point* heading, float* distance_out) {
    if (!built) build();
    if (areas.empty()) return false;
    Path& path = paths[&creature];
    // A path is kept for 500 ms of the clock in use, whatever the target.
    if (std::fabs(scene_ms() - path.stamp) > kRecalculateMs) calculate(path, creature, target);
    // Runs at each call, even with a kept path, so that areas are dropped as the creature moves
    // through them.
    const Point h = move_to(path, creature, distance_out);
    if (heading) *heading = h;
    if (debug_nav() && world->frame % 30 == 0) {
        std::string line;
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "[nav %u] %s at %s -> %s (%.0f %.0f %.0f): %zu area(s)", world->frame,
                      creature.name.c_str(), name_or_dash(area_at(position(creature))), name_or_dash(area_at(target)),
                      double(target[0]), double(target[1]), double(target[2]), path.areas.size());
        line = buffer;
        // Runs from back to front, which prints the areas in the order of travel.
        for (std::size_t i = path.areas.size(); i-- > 0;) line += " " + path.areas[i]->name;
        std::snprintf(buffer, sizeof buffer, "; heading for %.0f %.0f %.0f\n", double(h[0]), double(h[1]),
                      double(h[2]));
        line += buffer;
        std::fputs(line.c_str(), stderr);
    }
    return true;
}

}  // namespace game

namespace game {

std::shared_ptr<Navigation> make_navigation(World& world) { return std::make_shared<Navigation>(world); }

}  // namespace game
