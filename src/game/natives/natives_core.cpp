// The core group of natives: the object tree, the class tests and the
// vector and scalar maths.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "game/world/affectors.h"
#include "game/world/class_paths.h"
#include "game/natives/natives_fighter.h"
#include "game/natives/natives_script.h"
#include "game/natives/vector_maths.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

// The tree order below an object: its children in order, then the order
// below the first child, then below the second, and so on. Walked with a
// stack of its own so that deep trees cannot exhaust the native one, and
// never past `limit` objects (the world's count: no tree holds more), so a
// damaged tree still ends the walk.
std::uint64_t count_descendants(const GameObject* o, std::size_t limit) {
    // The limit is tested between objects, not between children, so on a damaged tree the count
    // can pass it by the children of the last object visited.
    std::uint64_t count = 0;
    std::vector<const GameObject*> stack{o};
    while (!stack.empty() && count <= limit) {
        const GameObject* at = stack.back();
        stack.pop_back();
        for (const GameObject* child : at->children) {
            // Empty child slots are neither counted nor followed. descendant skips them too, so
            // its indices agree with this count.
            if (!child) continue;
            ++count;
            stack.push_back(child);
        }
    }
    return count;
}

// Returns the first match in the tree order described above; the starting object's own name is not
// tested.
GameObject* find_descendant(GameObject* o, const std::string& name, std::size_t limit) {
    if (!o) return nullptr;
    std::vector<GameObject*> stack{o};
    for (std::size_t visited = 0; !stack.empty() && visited <= limit; ++visited) {
        GameObject* at = stack.back();
        stack.pop_back();
        // All direct children are tested before any branch is entered, so a child named X wins
        // over a deeper X, even one below an earlier sibling.
        for (GameObject* child : at->children)
            if (child && child->name.size() == name.size() && child->name == name) return child;
        // Pushed in reverse so that the first child is popped first and its whole branch is
        // searched before the second child's.
        for (auto it = at->children.rbegin(); it != at->children.rend(); ++it)
            if (*it) stack.push_back(*it);
    }
    return nullptr;
}

// The object at index i of the tree order below o, found by walking down
// with the sizes of the branches instead of building the order.
GameObject* descendant(GameObject* o, std::int32_t index, std::size_t limit) {
    if (index < 0) return nullptr;
    std::uint64_t i = std::uint64_t(index);
    const std::vector<GameObject*>* children = &o->children;
    for (std::size_t depth = 0; depth <= limit; ++depth) {
        std::vector<GameObject*> present;
        for (GameObject* child : *children)
            if (child) present.push_back(child);
        // Say o has A and B, A has C and D, and B has E: the order is A, B, C, D, E. Index 4
        // passes the two children and becomes 2, passes the two objects below A and becomes 0, and
        // then selects B's branch, where 0 is E.
        if (i < present.size()) return present[i];
        i -= present.size();
        GameObject* next = nullptr;
        for (GameObject* child : present) {
            // The count covers what lies below the child and not the child itself, which the step
            // past present.size() has already accounted for.
            const std::uint64_t below = count_descendants(child, limit);
            if (i < below) {
                next = child;
                break;
            }
            i -= below;
        }
        // The index lies past the last object in the tree order.
        if (!next) return nullptr;
        // i is now relative to the order below this child, so the next round is the same problem
        // one level down.
        children = &next->children;
    }
    return nullptr;
}

// True when `p` is `o` or lies below it: making o a child of p would close
// its parent chain into a ring that no tree walk leaves.
bool is_self_or_below(const GameObject* p, const GameObject* o, std::size_t bound) {
    // Climbs from p towards the root, starting with p itself, so p == o counts as well. The bound
    // ends the climb if the chain is already a ring.
    for (std::size_t n = 0; p && n <= bound; p = p->parent, ++n)
        if (p == o) return true;
    return false;
}

// Builds the path from the object up, putting each parent's name in front, so it reads root first:
// C under B under A gives "A\B\C".
std::string path_of(const GameObject* o, std::size_t bound) {
    std::string path = o->name;
    std::size_t n = 0;
    // No separator is added while the path is still empty, so an unnamed object yields its
    // parent's path without a trailing backslash. The bound ends the climb on a ring of parents.
    for (const GameObject* up = o->parent; up && n < bound; up = up->parent, ++n)
        path = path.empty() ? up->name : up->name + "\\" + path;
    return path;
}

// Cuts only the parent's side of the link. The child's parent pointer still points here until the
// caller changes it.
void remove_child(GameObject* parent, const GameObject* child) {
    if (!parent) return;
    std::erase(parent->children, child);
}

void object_name(const NativeContext& c) {
    const GameObject* o = c.self();
    // Without an object the answer is 0 rather than a string; object_path differs and answers with
    // an empty string made by the world.
    c.ret_u32(o ? c.world.string(o->name) : 0);
}

void object_path(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(c.world.string(o ? path_of(o, c.world.objects.size()) : std::string()));
}

void object_num_children(const NativeContext& c) {
    const GameObject* o = c.self();
    // Counts slots, including empty ones, so a Child call with an index below this number can
    // still answer 0. NumDescendants leaves empty slots out.
    c.ret_u32(o ? std::uint32_t(o->children.size()) : 0);
}

void object_child(const NativeContext& c) {
    const GameObject* o = c.self();
    const std::int32_t i = c.arg<int>(0);
    // A negative index, one past the end and an empty slot all end up as null and answer 0.
    const GameObject* child = o && i >= 0 && std::size_t(i) < o->children.size() ? o->children[i] : nullptr;
    c.ret_u32(child ? child->handle : 0);
}

void object_find_child_by_name(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return c.ret_u32(0);
    const std::string name = c.arg_string(0);
    // Looks at direct children only and takes the first match; FindDescendantByName searches the
    // deeper levels.
    for (const GameObject* child : o->children)
        if (child && child->name.size() == name.size() && child->name == name) return c.ret_u32(child->handle);
    c.ret_u32(0);
}

void object_find_descendant_by_name(const NativeContext& c) {
    GameObject* o = c.self();
    const GameObject* found = o ? find_descendant(o, c.arg_string(0), c.world.objects.size()) : nullptr;
    c.ret_u32(found ? found->handle : 0);
}

void object_descendant(const NativeContext& c) {
    GameObject* o = c.self();
    // The object count is passed as the limit, since no valid tree can be deeper or larger than
    // that.
    const GameObject* found = o ? descendant(o, c.arg<int>(0), c.world.objects.size()) : nullptr;
    c.ret_u32(found ? found->handle : 0);
}

void object_is_name_prefix(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return c.ret_u32(0);
    // The argument is the prefix and the object's name is the text tested, so an empty argument
    // answers 1.
    c.ret_u32(o->name.starts_with(c.arg_string(0)) ? 1 : 0);
}

void object_difference_between(const NativeContext& c) {
    c.ret_f32(difference_between(c.arg<float>(0), c.arg<float>(1)));
}

void object_raise_to_power(const NativeContext& c) {
    // The signed result travels as its bit pattern: -8 is returned as 0xFFFFFFF8.
    c.ret_u32(std::uint32_t(raise_to_power(c.arg<int>(0), c.arg<int>(1))));
}

void object_num_descendants(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? std::uint32_t(count_descendants(o, c.world.objects.size())) : 0);
}

// Searches three places in order and stops at the first that has the name: the model objects, then
// the children, then the properties from the object's data file.
void actor_find_property_by_name(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return c.ret_u32(0);
    const std::string name = c.arg_string(0);
    GameObject* found = nullptr;
    for (GameObject* p : o->model_objects)
        if (p && p->name == name) found = p;  // the last one added wins
    // The test of found in the loop condition skips this search after a model object matched, and
    // stops it at the first matching child.
    for (std::size_t i = 0; !found && i < o->children.size(); ++i)
        if (o->children[i] && o->children[i]->name == name) found = o->children[i];
    if (!found && o->file) {
        for (const qb::ObjectRef& property : c.world.properties_of(*o)) {
            // The reference is tested before info() is used on it: an empty one, or an index past
            // the file's objects, is passed over.
            if (!property || property.index >= property.file->objects.size()) continue;
            if (property.info().name != name) continue;
            // The first property with the right name ends the search, even if global_object gives
            // null for it; the native then answers 0.
            found = c.world.global_object(property);
            break;
        }
    }
    if (!found) return c.ret_u32(0);
    // For these classes the actor is not given the found object but the one unique_force_property
    // returns for this actor, or 0 if there is none. Danger properties are excepted and returned
    // as found.
    if (found->is("UniqueActorProperty") && !found->is("UniqueActorProperty\\Danger")) {
        GameObject* own = unique_force_property(c.world, o, found);
        return c.ret_u32(own ? own->handle : 0);
    }
    c.ret_u32(found->handle);
}

void object_parent(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o && o->parent ? o->parent->handle : 0);
}

void object_set_parent(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    GameObject* p = c.arg_object(0);
    // Refused: a parent that is the object or lies below it.
    if (p && is_self_or_below(p, o, c.world.objects.size())) return;
    World& w = c.world;
    // Both states are read before the links change, because they depend on the parent chain that
    // is about to be replaced.
    const bool was_in_scene = in_scene(o);
    const GameObject* scene_before = w.actor_scene(o);
    remove_child(o->parent, o);
    o->parent = p;
    // The object joins at the end of the child list, so setting the parent it already has moves it
    // behind its siblings.
    if (p) p->children.push_back(o);
    // An object that already had a scene, or still has none, needs only the parented call. What
    // follows is for one that goes from no scene to having one.
    if (scene_before || !w.actor_scene(o)) return w.parented(o, was_in_scene);
    // o has just joined an entered scene.
    if (o->file && o->is("Actor\\PassiveReference")) {
        // The result takes the place of o from here on, so that the branch prepared below is the
        // resolved one. Null means there is nothing left to prepare.
        o = w.resolve_passive_reference(o);
        if (!o) return;
    }
    w.prepare_branch(o);
}

void object_set_no_parent(const NativeContext& c) {
    GameObject* o = c.self();
    // An object without a parent is already a root, so its gui state, session and root entry are
    // left untouched.
    if (!o || !o->parent) return;
    World& w = c.world;
    const GameObject* root = o;
    // The root must be found while the object is still attached, because its gui flag, layer and
    // session are handed on below.
    for (std::size_t n = 0; root->parent && n <= w.objects.size(); ++n) root = root->parent;
    const auto owner = w.scene_sessions.find(root);
    // A root without a session entry hands on null, and the new root then gets an entry holding
    // null.
    GameObject* session = owner == w.scene_sessions.end() ? nullptr : owner->second;
    remove_child(o->parent, o);
    // Once detached, the object is its own root, and code such as gather_with_property reads the
    // gui flag and layer from the root.
    o->gui = root->gui;
    o->gui_layer = root->gui_layer;
    o->parent = nullptr;
    // Called once both sides of the link have been cut, so that the tree is consistent again by
    // then.
    tree_changed(w);
    w.scene_sessions[o] = session;
    // The search keeps the object from being listed twice as a root.
    if (std::find(w.scene_roots.begin(), w.scene_roots.end(), o) == w.scene_roots.end()) w.scene_roots.push_back(o);
}

void object_replace_with_then_die(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    World& w = c.world;
    GameObject* r = c.arg_object(0);
    // A replacement below the object would take its own ancestors as
    // children: refused, and the children go down with the object.
    if (r && !is_self_or_below(r, o, w.objects.size())) {
        // Takes the front child each round, since the list shrinks as children move. The
        // replacement is neither o nor below it, so the children added to it do not come back into
        // this list.
        while (!o->children.empty()) {
            GameObject* child = o->children.front();
            // Has to be read before the parent changes; parented needs to know where the child
            // was.
            const bool was_in_scene = in_scene(child);
            // Erased before the null test, so that an empty slot also shortens the list and the
            // loop ends.
            o->children.erase(o->children.begin());
            if (!child) continue;
            child->parent = r;
            // Appending from the front keeps the children in their order, behind those the
            // replacement already has.
            r->children.push_back(child);
            w.parented(child, was_in_scene);
        }
        w.replace_references(o, r);
    }
    // Done in every case with an object, including a missing or refused replacement; in those two
    // cases its children are still attached and references to it were not redirected.
    w.clean_later(o);
}

void object_new_copy(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return c.ret_u32(0);
    if (qb::switch_value(qb::Switch::kDebugDebris)) {
        // Stands in for a missing parent or grandparent, so that the message can be printed for an
        // object at the root.
        const auto name = [](const GameObject* x) { return x ? x->name.c_str() : "-"; };
        const GameObject* parent = o->parent;
        std::fprintf(stderr, "[debris %u] copy %s under %s of %s\n", c.world.frame, o->name.c_str(), name(parent),
                     name(parent ? parent->parent : nullptr));
    }
    // Null from the copy answers 0, the same as a call without an object.
    const GameObject* copy = c.world.copy_tree(*o, false);
    c.ret_u32(copy ? copy->handle : 0);
}

// Each signature names the class, the result type and the parameters; the parameter positions are
// the indices the functions pass to arg, counted from 0 without the receiver.
constexpr NativeEntry kTreeNatives[] = {
    {"CObject::string Name()", object_name},
    {"CObject::string Path()", object_path},
    {"CObject::int NumChildren()", object_num_children},
    {"CObject::class CObject Child(int)", object_child},
    {"CObject::class CObject FindChildByName(string)", object_find_child_by_name},
    {"CObject::class CObject FindDescendantByName(string)", object_find_descendant_by_name},
    {"CObject::class CObject Descendant(int)", object_descendant},
    {"CObject::bool IsNamePrefix(string)", object_is_name_prefix},
    {"CObject::float DifferenceBetween(float,float)", object_difference_between},
    {"CObject::int RaiseToPower(int,int)", object_raise_to_power},
    {"CObject::int NumDescendants()", object_num_descendants},
    {"CActor::class CObject FindPropertyByName(string)", actor_find_property_by_name},
    {"CObject::class CObject Parent()", object_parent},
    {"CObject::SetParent(class CObject)", object_set_parent},
    {"CObject::SetNoParent()", object_set_no_parent},
    {"CObject::ReplaceWithThenDie(class CObject)", object_replace_with_then_die},
    {"CObject::class CObject NewCopy()", object_new_copy},
};

// A family: "Is" + a class's key, each bound with its class path.
void object_is_class(const NativeContext& c) {
    // One function serves the whole family: row gives back the class path that was registered with
    // the binding being called. A null object answers 0.
    const GameObject* o = c.arg_object(0);
    c.ret_u32(o && o->is(c.row<std::string>()) ? 1 : 0);
}

void register_class_tests(World& world) {
    // The binding gets the address of path, so the loop must bind by reference: a copy would hand
    // over the address of a loop variable that is soon gone. A key "Foo" is bound as "IsFoo".
    for (const auto& [key, path] : class_paths())
        insert_native(world, "CObject::bool Is" + key + "(class CObject)", object_is_class, &path);
}

// The vector methods work on the vector at the call's own address: a body
// runs only for a non-zero address, reads the vector there and writes its
// result back there (an empty result writes nothing).
using VectorResult = std::optional<Vec3>;

using VectorBody = VectorResult (*)(const NativeContext&, const Vec3&);

// The body works on a host copy and the write comes last, so an argument that is the receiver's
// own vector, as in v += v, is still read with its old value.
template <VectorBody body>
void on_vector(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    if (const VectorResult result = body(c, read_vec(c.mem(), self))) write_vec(c.mem(), self, *result);
}

// A vector argument arrives as an address in script memory, so the word is fetched from the frame
// first and the vector is then read from there.
Vec3 arg_vec(const NativeContext& c, std::size_t i) { return read_vec(c.mem(), c.arg<unsigned int>(i)); }

VectorResult reflected(const NativeContext& c, const Vec3& v) {
    const std::uint32_t normal = c.arg<unsigned int>(0);
    // Without a normal the empty result makes on_vector skip the write, and the vector keeps its
    // value.
    if (normal == 0) return std::nullopt;
    return reflect_vector(v, read_vec(c.mem(), normal));
}

VectorResult reversed(const NativeContext&, const Vec3& v) { return reverse_vector(v); }

// The old value is ignored, though on_vector has already read it; this one body serves both the
// assignment operator and Set with a vector.
VectorResult assigned(const NativeContext& c, const Vec3&) { return arg_vec(c, 0); }

VectorResult scaled(const NativeContext& c, const Vec3& v) { return scale_vector(v, c.arg<float>(0)); }

VectorResult multiplied(const NativeContext& c, const Vec3& v) { return multiply_vectors(v, arg_vec(c, 0)); }

VectorResult divided(const NativeContext& c, const Vec3& v) { return divide_vector(v, c.arg<float>(0)); }

VectorResult added(const NativeContext& c, const Vec3& v) { return add_vectors(v, arg_vec(c, 0)); }

VectorResult added_scalar(const NativeContext& c, const Vec3& v) { return add_to_vector(v, c.arg<float>(0)); }

VectorResult subtracted(const NativeContext& c, const Vec3& v) { return subtract_vectors(v, arg_vec(c, 0)); }

VectorResult normalized(const NativeContext&, const Vec3& v) { return normalize_vector(v); }

VectorResult with_length(const NativeContext& c, const Vec3& v) { return set_vector_length(v, c.arg<float>(0)); }

void coordinate_system_reflect_by_surface_normal(const NativeContext& c) {
    const std::uint32_t self = c.self_handle(), normal = c.arg<unsigned int>(0);
    if (self == 0 || normal == 0) return;
    // Copied before any row is written, so a normal that lies inside the coordinate system itself
    // is still taken with its old value.
    const Vec3 n = read_vec(c.mem(), normal);
    Rows rows;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The three rows lie one after another, 12 bytes each, at offsets 0, 12 and 24. Row i goes
        // to places 3i to 3i + 2 of rows.
        const Vec3 row = read_vec(c.mem(), self + 12 * i);
        std::copy(row.begin(), row.end(), rows.begin() + 3 * i);
    }
    // Reflected as a whole from the host copy, so the write-back starts only after all three rows
    // have been read.
    const Rows mirrored = reflect_rows(rows, n);
    for (std::uint32_t i = 0; i < 3; ++i)
        write_vec(c.mem(), self + 12 * i, {mirrored[3 * i], mirrored[3 * i + 1], mirrored[3 * i + 2]});
}

void vector_set_floats(const NativeContext& c) {
    write_vec(c.mem(), c.self_handle(), {c.arg<float>(0), c.arg<float>(1), c.arg<float>(2)});
}

void vector_get_length(const NativeContext& c) { c.ret_f32(vector_length(read_vec(c.mem(), c.self_handle()))); }

void object_smooth_fast_to_stop(const NativeContext& c) { c.ret_f32(smooth_fast_to_stop(c.arg<float>(0))); }

void object_smooth_stop_to_fast(const NativeContext& c) { c.ret_f32(smooth_stop_to_fast(c.arg<float>(0))); }

// Overloads share a name and differ only in the parameter list, so the type in parentheses decides
// whether += adds a vector or a scalar.
constexpr NativeEntry kVectorNatives[] = {
    {"CObject::CVector::ReflectBySurfaceNormal(class CVector)", on_vector<reflected>},
    {"CObject::CCoordinateSystem::ReflectBySurfaceNormal(class CVector)", coordinate_system_reflect_by_surface_normal},
    {"CObject::CVector::Reverse()", on_vector<reversed>},
    {"CObject::CVector::(opp =)(class CVector)", on_vector<assigned>},
    {"CObject::CVector::Set(class CVector)", on_vector<assigned>},
    {"CObject::CVector::Set(float,float,float)", vector_set_floats},
    {"CObject::CVector::(opp *=)(float)", on_vector<scaled>},
    {"CObject::CVector::(opp *=)(class CVector)", on_vector<multiplied>},
    {"CObject::CVector::(opp /=)(float)", on_vector<divided>},
    {"CObject::CVector::(opp +=)(class CVector)", on_vector<added>},
    {"CObject::CVector::(opp +=)(float)", on_vector<added_scalar>},
    {"CObject::CVector::(opp -=)(class CVector)", on_vector<subtracted>},
    {"CObject::CVector::Normalize()", on_vector<normalized>},
    {"CObject::CVector::SetLength(float)", on_vector<with_length>},
    {"CObject::CVector::float Length()", vector_get_length},
    {"CObject::float SmoothFastToStop(float)", object_smooth_fast_to_stop},
    {"CObject::float SmoothStopToFast(float)", object_smooth_stop_to_fast},
};

}  // namespace

// Binds this group's two tables and the generated class tests, and calls the other registration
// functions of the core group, all on the same world.
void register_core_natives(World& world) {
    insert_natives(world, kTreeNatives);
    register_class_tests(world);
    register_core_texts(world);
    insert_natives(world, kVectorNatives);
    register_core_scene_natives(world);
    // --- fighters and creatures ---
    register_fighter_movement_natives(world);
    register_core_events(world);
    register_fighter_state_natives(world);
    register_core_idle_natives(world);
}

}  // namespace game
