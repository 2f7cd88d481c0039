// The affector list: every affector present in the visible scene, in an
// order that is stable from frame to frame. An affector keeps the number it
// got when it first became present; later arrivals, and branches moved
// under a new parent, get higher numbers and so come after it.
#include "game/world/affectors.h"

#include <algorithm>

#include "game/world/world.h"

namespace game {

namespace {

// Whether number_affectors goes down into this child of parent.
bool numbered_below(const GameObject& parent, const GameObject& child) {
    if (!child.is_actor) return true;
    if (!child.listed && !child.listed_2) return false;
    if (!(child.actor_flags & child.detail_bit())) return false;
    return parent.class_path != "Folder";
}

// Visits a branch in pre-order without recursion; a damaged (cyclic) tree
// ends after `limit` visits.
template <class Fn>
void each_in_branch(GameObject* root, std::size_t limit, Fn fn) {
    std::vector<GameObject*> stack{root};
    for (std::size_t n = 0; !stack.empty() && n <= limit; ++n) {
        GameObject* o = stack.back();
        stack.pop_back();
        fn(o);
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
}

// in_scene over the shaped objects of one build, where neighbours often
// share a parent: the parent's answer (the rest of the walk up) is kept for
// the next object under it, as nothing changes during a build.
class SceneTest {
public:
    bool operator()(const GameObject& o) {
        if (o.destroyed) return false;
        const GameObject* p = o.parent;
        if (!p || p->destroyed) return in_scene(&o);
        if (o.inactive || !level_visible(o)) return false;
        if (p != parent_) {
            parent_ = p;
            parent_in_scene_ = in_scene(p);
        }
        return parent_in_scene_;
    }

private:
    const GameObject* parent_ = nullptr;
    bool parent_in_scene_ = false;
};

// One step of building the list: an affector that is gone loses its number,
// a present one without a number gets the next.
void take(GameObject& o, std::uint64_t& counter, std::vector<GameObject*>& list, SceneTest& present) {
    if (!present(o)) {
        o.affector_number = 0;
        return;
    }
    if (o.affector_number == 0) o.affector_number = ++counter;
    list.push_back(&o);
}

// Numbers are unique, so a plain sort gives the stable order without the
// buffer a stable sort allocates on every call.
void sort_by_number(std::vector<GameObject*>& list) {
    std::sort(list.begin(), list.end(),
                     [](const GameObject* a, const GameObject* b) { return a->affector_number < b->affector_number; });
}

}  // namespace

struct World::AffectorCache {
    // What the shaped index was built from.
    std::uint64_t shaped_generation = 0;
    std::size_t shaped_objects = 0;
    std::vector<GameObject*> shaped;
    // What the list was built from.
    std::uint64_t generation = 0;
    std::size_t objects = 0;
    std::size_t roots = 0;
    bool high_detail = false;
    std::uint64_t flag_changes = 0;
    std::shared_ptr<const std::vector<GameObject*>> list;
    // The list being built, kept from build to build.
    std::vector<GameObject*> building;
    // What the last build took before sorting, with the numbers they had:
    // the same again sorts to the same list.
    std::vector<GameObject*> taken;
    std::vector<std::uint64_t> taken_numbers;

    // Whether the list is still what a build would give. Every change to
    // what it holds moves one of these: a new object, a root, the flags, the
    // detail level, or tree_changed() from each move in the tree, destroy
    // and shape change. The list lasts from frame to frame while the scene
    // stands. (Asked by every query over the affectors: kept inline.)
    bool current(const World& w) const {
        return list && generation == w.affector_generation && objects == w.objects.size() &&
               roots == w.scene_roots.size() && high_detail == w.high_detail() &&
               flag_changes == w.scene_flag_changes();
    }
};

std::vector<GameObject*> World::affectors() {
    std::vector<GameObject*> list;
    SceneTest present;
    for (GameObject& o : objects)
        if (o.shape) take(o, affector_counter, list, present);
    sort_by_number(list);
    return list;
}

const std::vector<GameObject*>& World::shaped_objects() {
    if (!caches_.affector_cache) caches_.affector_cache = std::make_shared<AffectorCache>();
    AffectorCache& c = *caches_.affector_cache;
    // The store only grows; a shape or groups given in code after the object
    // was made comes with affectors_changed(), which rescans.
    if (c.shaped_generation != affector_generation || c.shaped_objects > objects.size()) {
        c.shaped.clear();
        c.shaped_objects = 0;
        c.shaped_generation = affector_generation;
    }
    for (std::size_t i = c.shaped_objects; i < objects.size(); ++i)
        if (objects[i].shape) c.shaped.push_back(&objects[i]);
    c.shaped_objects = objects.size();
    return c.shaped;
}

void tree_changed(World& world) {
    world.tree_edited();
    World::AffectorCache* c = world.caches_.affector_cache.get();
    const bool indexed = c && c->shaped_generation == world.affector_generation;
    world.affectors_changed();
    if (indexed) c->shaped_generation = world.affector_generation;
}

std::shared_ptr<const std::vector<GameObject*>> World::affector_list() {
    // While the list stands, so does the index it was built from: that
    // changes only with the generation and with new objects.
    if (caches_.affector_cache && caches_.affector_cache->current(*this)) return caches_.affector_cache->list;
    const std::vector<GameObject*>& shaped = shaped_objects();
    AffectorCache& c = *caches_.affector_cache;
    // The same steps as affectors(), over the objects it would not skip.
    std::vector<GameObject*> list = std::move(c.building);
    list.clear();
    SceneTest present;
    for (GameObject* o : shaped) take(*o, affector_counter, list, present);
    // A destroyed object stays destroyed: once it has lost its number, no
    // later build needs it (a rescan finds it again, and drops it again).
    std::erase_if(c.shaped, [](const GameObject* o) { return o->destroyed && o->affector_number == 0; });
    bool same = c.list && list == c.taken;
    for (std::size_t i = 0; same && i < list.size(); ++i) same = list[i]->affector_number == c.taken_numbers[i];
    if (!same) {
        c.taken = list;
        c.taken_numbers.resize(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) c.taken_numbers[i] = list[i]->affector_number;
        sort_by_number(list);
        // An unchanged list is handed out again, so that what was built
        // over it (the walk) stays.
        if (!c.list || *c.list != list) c.list = std::make_shared<const std::vector<GameObject*>>(list);
    }
    c.building = std::move(list);
    c.generation = affector_generation;
    c.objects = objects.size();
    c.roots = scene_roots.size();
    c.high_detail = high_detail();
    c.flag_changes = scene_flag_changes();
    return c.list;
}

void World::number_affectors(GameObject* root) {
    if (!root) return;
    tree_changed(*this);
    // Post-order with the children taken from the last to the first: each
    // branch is numbered before the earlier siblings, the parent after them.
    struct Frame {
        GameObject* node;
        std::size_t left;  // children not yet visited, counted from the end
    };
    const std::size_t limit = objects.size();
    std::vector<Frame> stack{{root, root->children.size()}};
    for (std::size_t visits = 0; !stack.empty() && visits <= limit;) {
        Frame& f = stack.back();
        if (f.left > 0) {
            GameObject* parent = f.node;
            GameObject* child = parent->children[--f.left];
            if (numbered_below(*parent, *child)) {
                stack.push_back({child, child->children.size()});
                ++visits;
            }
            continue;
        }
        GameObject* o = f.node;
        stack.pop_back();
        if (o->shape && o->affector_number == 0) o->affector_number = ++affector_counter;
    }
}

void World::parented(GameObject* object, bool was_in_scene) {
    tree_changed(*this);
    if (!object || was_in_scene || object->destroyed) return;
    if (!in_scene(object)) return;
    each_in_branch(object, objects.size(), [](GameObject* o) { o->affector_number = 0; });
    number_affectors(object);
}

GameObject* World::actor_scene(const GameObject* object) const {
    if (!object) return nullptr;
    const GameObject* o = object;
    for (std::size_t n = 0; o->parent && n <= objects.size(); ++n) {
        if (!o->is_actor) return nullptr;
        o = o->parent;
    }
    // The root itself may be a plain scene object.
    if (o->destroyed || o->template_root || o->inactive) return nullptr;
    if (o->is_actor && !(o->actor_flags & detail_bit())) return nullptr;
    const auto it = std::find(scene_roots.begin(), scene_roots.end(), o);
    return it == scene_roots.end() ? nullptr : *it;
}

void collect_affectors(GameObject* root, std::vector<GameObject*>& list) {
    if (!root) return;
    std::vector<GameObject*> stack{root};
    // No world at hand for a bound: a visited mark keeps a damaged tree finite.
    const std::uint64_t walk = new_object_walk();
    while (!stack.empty()) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (o->walk_mark == walk) continue;
        o->walk_mark = walk;
        if (o->shape) list.push_back(o);
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
}

}  // namespace game
