// Collision testers: gathering the testing shapes, the test over the
// affector list, and the periodic job that delivers the attached force and
// notifies the tester's script methods.
#include "game/physics/testers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/physics/combat_state.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

using namespace geom;

bool trace_contacts() {
    static const bool on = qb::switch_on(qb::Switch::kDebugTesters);
    return on;
}

const char* mesh_name(const qb::ObjectRef& r) {
    if (!r || r.index >= r.file->objects.size()) return "-";
    return r.info().name.c_str();
}

void trace_contact(const GameObject& s, const GameObject& a, const Contact& c) {
    const Vec3 at = position(s.world());
    const Vec3 there = position(a.world());
    std::fprintf(stderr,
                 "[tester] %s (%s) at %.0f %.0f %.0f touches %s under %s at %.0f %.0f %.0f, point %.0f %.0f %.0f\n",
                 s.name.c_str(), mesh_name(s.mesh), double(at[0]), double(at[1]), double(at[2]), a.name.c_str(),
                 a.parent ? a.parent->name.c_str() : "-", double(there[0]), double(there[1]), double(there[2]),
                 double(c.point[0]), double(c.point[1]), double(c.point[2]));
}

// Branch roots first (the root, then each child's branch in pre-order),
// then the single sources; an object may come more than once.
std::vector<GameObject*> gather_shapes(const Tester& t) {
    std::vector<GameObject*> shapes;
    for (GameObject* root : t.branches) {
        if (!root) continue;
        if (root->shape) shapes.push_back(root);
        for (GameObject* child : root->children) collect_affectors(child, shapes);
    }
    for (GameObject* s : t.sources)
        if (s && s->shape) shapes.push_back(s);
    return shapes;
}

// A ball around every point a shape can touch with, in world coordinates.
// Unknown for placements that are not plain rotations (the exact tests
// work in the shape's own frame, where a scaled row stretches distances),
// and for shapes without a simple extent: those pairs always run the
// exact test.
struct Reach {
    Vec3 centre{};
    float radius = 0.0f;
    bool known = false;
};

bool plain_rotation(const qb::Transform& t) {
    constexpr float kSlack = 1e-4f;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(dot(row(t, i), row(t, i)) - 1.0f) > kSlack) return false;
        if (std::fabs(dot(row(t, i), row(t, (i + 1) % 3))) > kSlack) return false;
    }
    return true;
}

Reach reach_of(World& world, const GameObject& o) {
    const qb::Transform t = o.world();
    if (!plain_rotation(t)) return {};
    const Vec3 at = position(t);
    switch (o.shape) {
    case kSphere: return {at, std::max(collision_radius(o), 0.0f), true};
    case kCone: return {at, std::fabs(cone_far(o)), true};  // only its axis touches
    case kBox: {
        // The box is convex: no point of it lies farther out than a corner.
        float r = 0.0f;
        for (int k = 0; k < 8; ++k) {
            const Vec3 corner{o.box[k & 1 ? 3 : 0], o.box[k & 2 ? 4 : 1], o.box[k & 4 ? 5 : 2]};
            r = std::max(r, length(corner));
        }
        return {at, r, true};
    }
    case kMesh: {
        const MeshShape* m = mesh_shape(world, o.mesh);
        if (!m) return {at, 0.0f, true};  // touches nothing
        return {to_world(t, m->centre), m->radius, true};
    }
    default: return {};
    }
}

// Whether the two can be left out without the exact test. The slack keeps
// float rounding at the boundary on the side of testing.
bool apart(const Reach& a, const Reach& b) {
    if (!a.known || !b.known) return false;
    return length(sub(a.centre, b.centre)) > (a.radius + b.radius) * 1.001f + 0.01f;
}

}  // namespace

Tester* find_tester(World& world, std::uint32_t id) {
    auto& testers = combat(world).testers;
    const auto it = testers.find(id);
    return it == testers.end() ? nullptr : &it->second;
}

Tester& find_or_create_tester(World& world, std::uint32_t id) { return combat(world).testers[id]; }

std::vector<GameObject*> tester_affectors(World& world, std::uint32_t groups) {
    // The frame's affector list, in its numbered order; a tester sees the
    // affectors inside an encompasser whatever the encompasser's own groups.
    const std::shared_ptr<const std::vector<GameObject*>> all = world.affector_list();
    std::vector<GameObject*> list;
    for (GameObject* a : *all)
        if (a->groups & groups) list.push_back(a);
    return list;
}

void run_tester(World& world, Tester& t) {
    t.collisions.clear();
    const std::vector<GameObject*> shapes = gather_shapes(t);
    if (shapes.empty()) return;
    GameObject* own = own_fighter(shapes.front());
    // Nothing runs scripts during the test, so placements hold throughout.
    std::vector<Reach> reaches;
    for (GameObject* s : shapes) reaches.push_back(reach_of(world, *s));
    for (GameObject* a : tester_affectors(world, t.group_filter)) {
        if (a->destroyed || !in_scene(a) || !(a->groups & t.group_filter) || a->shape == kCone) continue;
        if (own && own_fighter(a) == own) continue;
        const Reach there = reach_of(world, *a);
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            GameObject* s = shapes[i];
            if (s == a || s->destroyed || !in_scene(s) || apart(reaches[i], there)) continue;
            const std::optional<Contact> c = touch(world, s, a);
            if (!c) continue;
            if (trace_contacts() && s->shape == kMesh) trace_contact(*s, *a, *c);
            t.collisions.push_back({s, a, world.affector_owner(a), c->point, c->normal, c->face_normal, c->distance});
            break;
        }
    }
}

Contact force_contact(const Collision& c) {
    Contact k;
    k.hit = true;
    k.object = c.shape;
    k.affector = c.affector;
    k.point = c.point;
    k.normal = c.normal;
    k.face_normal = c.normal;
    k.distance = c.distance;
    k.depth = 0.0f;
    k.face = -1;
    return k;
}

std::uint32_t tester_results_handle(World& world, std::uint32_t id, Tester& t) {
    if (t.results_handle == 0) {
        const std::uint32_t block = world.memory.alloc(16, 8);
        std::memcpy(world.memory.ptr(block, 4), &id, 4);
        t.results_handle = block;
    }
    return t.results_handle;
}

void tick_collision_tester(World& world, std::uint32_t id) {
    Tester* t = find_tester(world, id);
    if (!t || !t->active) return;
    if (t->notify.empty() && !t->force) return;
    run_tester(world, *t);
    if (t->collisions.empty()) return;
    if (GameObject* force = t->force; force && world.forces) {
        // Material hooks run scripts, which may test this tester again.
        const std::vector<Collision> copy = t->collisions;
        for (const Collision& c : copy) world.forces->deliver(*force, force_contact(c));
    }
    if (t->event_handle == 0) t->event_handle = world.memory.alloc(16, 8);
    std::vector<unsigned char> argument(4);
    std::memcpy(argument.data(), &t->event_handle, 4);
    call_hooks(world, t->notify, argument);  // calls through a copy of the list
}

std::size_t collision_tester_count(const World& world) { return world.combat ? world.combat->testers.size() : 0; }

}  // namespace game
