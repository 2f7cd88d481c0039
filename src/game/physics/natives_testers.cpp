// The natives of collision testers, their events, collision results and
// the scene tests, registered in the combat group's order. Their handles
// are script-memory addresses taken raw from the call frame, never
// resolved to objects.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/physics/combat_state.h"
#include "game/physics/collision_results.h"
#include "game/physics/forces.h"
#include "game/physics/testers.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

using Temporal = World::Temporal;

// Read once, on the first test, and fixed from then on.
bool trace_test() {
    static const bool on = qb::switch_on(qb::Switch::kDebugTester);
    return on;
}

// The returned text belongs to the object, so it is used at once and not kept.
const char* name_or_dash(const GameObject* o) { return o ? o->name.c_str() : "-"; }

// A handle with no tester yet gets one here, so the setters work on a handle they have not met
// before. The reference points into the shared tester table.
Tester& self_tester(const NativeContext& c) { return find_or_create_tester(c.world, c.self_handle()); }

// The tester whose current collision event is the handle; null for 0.
Tester* event_tester(const NativeContext& c) {
    const std::uint32_t handle = c.self_handle();
    if (handle == 0) return nullptr;
    // Events have no table of their own; the testers are searched for the one holding this event
    // handle. An event that has been replaced on its tester is therefore no longer found.
    for (auto& [id, t] : combat(c.world).testers)
        if (t.event_handle == handle) return &t;
    return nullptr;
}

// The same search as event_tester, but giving the key in the table, which the results handle needs
// along with the tester itself.
std::uint32_t event_tester_id(const NativeContext& c) {
    const std::uint32_t handle = c.self_handle();
    if (handle == 0) return 0;
    for (auto& [id, t] : combat(c.world).testers)
        if (t.event_handle == handle) return id;
    return 0;
}

void trace_test_call(const NativeContext& c, const Tester& t) {
    const GameObject* caller = c.owner();
    // Names one source as a sample: the first branch if there is one, else the first single
    // source, else a dash.
    const GameObject* first = !t.branches.empty() ? t.branches.front() : !t.sources.empty() ? t.sources.front() : nullptr;
    std::fprintf(stderr, "[tester %u] %s: %zu source branch(es) %s, groups %#x -> %zu\n", c.world.frame,
                 caller ? caller->name.c_str() : "?", t.branches.size() + t.sources.size(), name_or_dash(first),
                 t.group_filter, t.collisions.size());
    for (const Collision& k : t.collisions)
        std::fprintf(stderr, "[tester %u]   touched %s (owner %s, parent %s)\n", c.world.frame,
                     name_or_dash(k.affector), name_or_dash(k.owner), name_or_dash(k.owner ? k.owner->parent : nullptr));
}

void deactivate(World& world, std::uint32_t id) {
    // Which set holds the job depends on the clock chosen at activation, so the sets are all
    // searched. Jobs of another kind that happen to carry the same handle are kept.
    for (World::TemporalSet& set : world.temporal_sets)
        std::erase_if(set.jobs, [id](const Temporal& j) { return j.kind == Temporal::kTester && j.handle == id; });
}

// The collision a single-collision handle names now, or null.
const Collision* single(const NativeContext& c) {
    // A single-collision handle maps to a tester id and an index, not to a stored collision. It is
    // resolved afresh on each call, so after the list is refilled, sorted or trimmed the same
    // handle can name a different collision.
    auto& singles = combat(c.world).singles;
    const auto it = singles.find(c.self_handle());
    if (it == singles.end()) return nullptr;
    const Tester* t = find_tester(c.world, it->second.first);
    // The list may have become shorter since the handle was given out, so the index is checked
    // again.
    if (!t || it->second.second >= t->collisions.size()) return nullptr;
    return &t->collisions[it->second.second];
}

// Delivers the force once per collision, in list order. With no force system in the world nothing
// happens.
void deliver_at(World& world, GameObject& force, const std::vector<Collision>& list) {
    if (!world.forces) return;
    for (const Collision& k : list) world.forces->deliver(force, force_contact(k));
}

// Scripts receive objects as handles, with 0 standing for none.
void ret_handle(const NativeContext& c, const GameObject* o) { c.ret_u32(o ? o->handle : 0u); }

void scene_new_collision_tester(const NativeContext& c) {
    // The block is allocated for its address, which becomes the tester's id. The tester's state
    // lives in the combat table, and nothing is written to the block here.
    const std::uint32_t id = c.world.memory.alloc(16, 8);
    combat(c.world).testers.try_emplace(id);
    c.ret_u32(id);
}

void collision_tester_set_group_filter(const NativeContext& c) {
    // Replaces the whole filter, where collision_results_add_groups_to_test adds bits to it.
    self_tester(c).group_filter = c.arg<std::uint32_t>(0);
}

void collision_tester_add_source_branch(const NativeContext& c) {
    // A null actor is ignored, and the tester is then not looked up or created either. Duplicates
    // are kept.
    if (GameObject* o = c.arg_object(0)) self_tester(c).branches.push_back(o);
}

void collision_tester_add_source(const NativeContext& c) {
    // Single affectors go in a list apart from the branches, so the test can tell the two kinds of
    // source from each other.
    if (GameObject* o = c.arg_object(0)) self_tester(c).sources.push_back(o);
}

void collision_tester_add_notify(const NativeContext& c) {
    // Stores the calling brain with the method word from argument 1. Repeated calls store repeated
    // entries.
    self_tester(c).notify.emplace_back(c.world.brain_of(c.executor), c.arg<std::uint32_t>(1));
}

void collision_tester_activate(const NativeContext& c) {
    self_tester(c).active = true;
    const GameObject* caller = c.owner();
    // The job runs on the clock of the calling actor when there is one, else on the clock the
    // world is using at the moment.
    GameObject* clock = caller ? c.world.clock_key(caller) : c.world.clock_in_use;
    // The world ignores a job it already has: activating twice tests once a period.
    c.world.add_temporal(16, {Temporal::kTester, c.self_handle(), nullptr}, clock);
}

// A null argument is stored as it is, which detaches the force set before.
void collision_tester_set_attached_force(const NativeContext& c) { self_tester(c).force = c.arg_object(0); }

void collision_tester_deactivate(const NativeContext& c) {
    // Both steps are needed to mirror activation, which sets the flag and adds the job. The
    // sources, filter and collisions are kept, so the tester can be activated again.
    self_tester(c).active = false;
    deactivate(c.world, c.self_handle());
}

void qrv2_event_setup_arena_surface_hit(const NativeContext& c) {
    const std::uint32_t event = c.self_handle();
    if (event == 0) return;
    // The event handle is the address of the event's block, and the values are written at fixed
    // byte offsets inside it. The results handle in argument 0 is stored as a raw number without
    // being looked up, so 0 is stored as well.
    write_field<std::uint32_t>(c.mem(), event, 68, c.arg<std::uint32_t>(0));
    write_field<float>(c.mem(), event, 72, c.arg<float>(1));
    write_field<std::uint32_t>(c.mem(), event, 28, 11);
}

void collision_event_num_collisions(const NativeContext& c) {
    const Tester* t = event_tester(c);
    // An event that no tester holds counts as having no collisions.
    c.ret_u32(t ? std::uint32_t(t->collisions.size()) : 0u);
}

void collision_event_touch_affector(const NativeContext& c) {
    const Tester* t = event_tester(c);
    const int i = c.arg<int>(0);
    // The sign is tested before the cast, since a negative int would turn into a huge index. With
    // three collisions, 0 to 2 are valid and anything else answers with handle 0.
    const bool in_range = t && i >= 0 && std::size_t(i) < t->collisions.size();
    ret_handle(c, in_range ? t->collisions[std::size_t(i)].affector : nullptr);
}

void collision_tester_add_test_affectors(const NativeContext& c) {
    const std::uint32_t other_id = c.arg<std::uint32_t>(0);
    // The other tester is looked up without being created, so an unknown handle leaves this one as
    // it was.
    const Tester* other = other_id ? find_tester(c.world, other_id) : nullptr;
    if (!other) return;
    // Copied first: the other tester may be this one, whose lists grow.
    const std::vector<GameObject*> branches = other->branches;
    const std::vector<GameObject*> sources = other->sources;
    // Looking up self may add a tester to the table, and the copies mean the other tester is not
    // read after that. A tester added to itself doubles its lists: A, B becomes A, B, A, B.
    Tester& self = self_tester(c);
    self.branches.insert(self.branches.end(), branches.begin(), branches.end());
    self.sources.insert(self.sources.end(), sources.begin(), sources.end());
}

void collision_event_collision_results(const NativeContext& c) {
    const std::uint32_t id = event_tester_id(c);
    Tester* t = event_tester(c);
    // The results handle refers to the tester's own list, so it shows that list as it is when the
    // script reads it.
    c.ret_u32(t ? tester_results_handle(c.world, id, *t) : 0u);
}

void collision_tester_test(const NativeContext& c) {
    Tester& t = self_tester(c);
    // The test runs at once, within the call, whether or not the tester is active. The trace and
    // the answer both read the list it leaves behind.
    run_tester(c.world, t);
    if (trace_test()) trace_test_call(c, t);
    c.ret_u32(t.collisions.empty() ? 0u : 1u);
}

void collision_tester_results(const NativeContext& c) {
    // Hands out the results without running a test, so the list is the one from the last run.
    c.ret_u32(tester_results_handle(c.world, c.self_handle(), self_tester(c)));
}

// The three Need natives at the end are accepted and do nothing, so a script may call them without
// changing the tester.
constexpr NativeEntry kTesterNatives[] = {
    {"CScene::class CCollisionTester NewCollisionTester()", scene_new_collision_tester},
    {"CCollisionTester::SetGroupFilter(dword)", collision_tester_set_group_filter},
    {"CCollisionTester::AddSourceBranch(class CActor)", collision_tester_add_source_branch},
    {"CCollisionTester::AddSource(class CAffector)", collision_tester_add_source},
    {"CCollisionTester::AddNotify(class CClassExecutorInstance,Method(class CCollisionEvent))",
     collision_tester_add_notify},
    {"CCollisionTester::Activate()", collision_tester_activate},
    {"CCollisionTester::SetAttachedForce(class CForce)", collision_tester_set_attached_force},
    {"CCollisionTester::Deactivate()", collision_tester_deactivate},
    {"CQRV2Event::SetupArenaSurfaceHit(class CCollisionResults,float)", qrv2_event_setup_arena_surface_hit},
    {"CCollisionEvent::int NumCollisions()", collision_event_num_collisions},
    {"CCollisionEvent::class CAffector TouchAffector(int)", collision_event_touch_affector},
    {"CCollisionTester::AddTestAffectors(class CCollisionTester)", collision_tester_add_test_affectors},
    {"CCollisionEvent::class CCollisionResults CollisionResults()", collision_event_collision_results},
    {"CCollisionTester::bool Test()", collision_tester_test},
    {"CCollisionTester::class CCollisionResults Results()", collision_tester_results},
    {"CCollisionTester::NeedTouchPoint()", no_op},
    {"CCollisionTester::NeedSurfaceNormal()", no_op},
    {"CCollisionTester::NeedPushBackNormal()", no_op},
};

// Self is passed on without a check, so a null self is left to simple_physics_results.
void simple_physics_collision_results(const NativeContext& c) { c.ret_u32(simple_physics_results(c.world, c.self())); }

void affector_is_touching(const NativeContext& c) {
    GameObject* self = c.self();
    // Argument 0 is the results handle that receives the touches. Without self the test is not run
    // and the answer is 0.
    c.ret_u32(self && touch_into_results(c.world, self, c.arg<std::uint32_t>(0)) ? 1u : 0u);
}

void scene_test_sphere(const NativeContext& c) {
    // In this and the other scene tests argument 0 is a results handle, passed on unresolved, and
    // vectors are addresses that are read before the test starts.
    const Vec3 centre = read_vec(c.mem(), c.arg<std::uint32_t>(1));
    c.ret_u32(test_sphere(c.world, c.arg<std::uint32_t>(0), centre, c.arg<float>(2)) ? 1u : 0u);
}

void scene_test_sphere_path(const NativeContext& c) {
    const Vec3 start = read_vec(c.mem(), c.arg<std::uint32_t>(1));
    // The vectors are arguments 1 and 3, with the floats 2 and 4 between and after them, so the
    // indices do not follow the order of these reads.
    const Vec3 direction = read_vec(c.mem(), c.arg<std::uint32_t>(3));
    c.ret_u32(test_sphere_path(c.world, c.arg<std::uint32_t>(0), start, c.arg<float>(2), direction, c.arg<float>(4))
                  ? 1u
                  : 0u);
}

void scene_test_cone(const NativeContext& c) {
    // The apex is read here, but the coordinate system in argument 2 is passed on as a handle.
    const Vec3 apex = read_vec(c.mem(), c.arg<std::uint32_t>(1));
    c.ret_u32(
        test_cone(c.world, c.arg<std::uint32_t>(0), apex, c.arg<std::uint32_t>(2), c.arg<float>(3), c.arg<float>(4))
            ? 1u
            : 0u);
}

void scene_test_line_segment(const NativeContext& c) {
    const Vec3 from = read_vec(c.mem(), c.arg<std::uint32_t>(1));
    // The second vector is the end point of the segment, not a direction.
    const Vec3 to = read_vec(c.mem(), c.arg<std::uint32_t>(2));
    c.ret_u32(test_line_segment(c.world, c.arg<std::uint32_t>(0), from, to) ? 1u : 0u);
}

void collision_results_apply_force(const NativeContext& c) {
    const Tester* t = look_up_results(c.world, c.self_handle());
    GameObject* force = c.arg_object(0);
    if (!t || !force) return;
    const std::vector<Collision> copy = t->collisions;  // hooks may refill them
    const int i = c.arg<int>(1);
    // An index of -1 means every collision in the copy. Other negative values and indices past the
    // end deliver nothing: with three collisions, 2 is the last one and 3 is ignored.
    if (i == -1)
        deliver_at(c.world, *force, copy);
    else if (i >= 0 && std::size_t(i) < copy.size())
        deliver_at(c.world, *force, {copy[std::size_t(i)]});
}

void collision_results_remove_by_owner_touched(const NativeContext& c) {
    Tester* t = look_up_results(c.world, c.self_handle());
    const GameObject* actor = c.arg_object(0);
    if (!t || !actor) return;
    // The owner is asked of the world through the affector and not taken from the collision's
    // owner field. Collisions without an affector are kept. The later ones move up, so single
    // handles given out earlier may name another collision afterwards.
    std::erase_if(t->collisions,
                  [&](const Collision& k) { return k.affector && c.world.affector_owner(k.affector) == actor; });
}

void collision_results_num_collisions(const NativeContext& c) {
    const Tester* t = look_up_results(c.world, c.self_handle());
    c.ret_u32(t ? std::uint32_t(t->collisions.size()) : 0u);
}

void collision_results_collision(const NativeContext& c) {
    const std::uint32_t handle = c.self_handle();
    const Tester* t = look_up_results(c.world, handle);
    const int i = c.arg<int>(0);
    // A bad index or unknown results answer 0 before a block is allocated.
    if (!t || i < 0 || std::size_t(i) >= t->collisions.size()) {
        c.ret_u32(0);
        return;
    }
    // The first word of a results block holds the id of its tester. That id is stored in place of
    // the results handle, because single looks the tester up by id.
    const std::uint32_t id = read_field<std::uint32_t>(c.mem(), handle, 0);
    // A new block is allocated on each call, even for an index asked for before, and its address
    // is the key in the table of singles.
    const std::uint32_t info = c.world.memory.alloc(32, 8);
    combat(c.world).singles[info] = {id, std::uint64_t(i)};
    c.ret_u32(info);
}

void single_collision_info_owner_actor(const NativeContext& c) {
    const Collision* k = single(c);
    ret_handle(c, k ? k->owner : nullptr);
}

void single_collision_info_touched_owner(const NativeContext& c) {
    const Collision* k = single(c);
    // Gives the same actor as OwnerActor above; both read the collision's owner field.
    ret_handle(c, k ? k->owner : nullptr);
}

void single_collision_info_touch_affector(const NativeContext& c) {
    const Collision* k = single(c);
    ret_handle(c, k ? k->affector : nullptr);
}

void collision_results_get_average_surface_normal(const NativeContext& c) {
    const Tester* t = look_up_results(c.world, c.self_handle());
    const std::uint32_t out = c.arg<std::uint32_t>(0);
    // The out vector is left untouched when the answer is 0.
    if (!t || out == 0 || t->collisions.empty()) {
        c.ret_u32(0);
        return;
    }
    Vec3 sum{};
    // Float sums depend on their order in the last bits, so changing the direction of this walk
    // could change the result slightly.
    for (auto it = t->collisions.rbegin(); it != t->collisions.rend(); ++it) sum = geom::add(sum, it->face_normal);
    // Dividing by the count is unnecessary because the sum is brought to unit length. Normals (1,
    // 0, 0) and (0, 1, 0) give about (0.707, 0.707, 0). Opposite normals cancel, and then the zero
    // vector is written and the answer is still 1.
    const float size = geom::length(sum);
    if (size > 0.0f) sum = geom::scale(sum, 1.0f / size);
    write_vec(c.mem(), out, sum);
    c.ret_u32(1);
}

void collision_results_sort_by_touch_distance(const NativeContext& c) {
    Tester* t = look_up_results(c.world, c.self_handle());
    const std::uint32_t at = c.arg<std::uint32_t>(0);
    // A list of fewer than two is already in order. Sorting changes the list itself, so indices
    // and single handles taken earlier follow the new order.
    if (!t || at == 0 || t->collisions.size() < 2) return;
    sort_by_touch_distance(t->collisions, read_vec(c.mem(), at));
}

void collision_results_set_groups_to_test(const NativeContext& c) {
    // Overwrites the filter, dropping the groups set before.
    if (Tester* t = results_tester(c.world, c.self_handle())) t->group_filter = c.arg<std::uint32_t>(0);
}

void collision_results_add_groups_to_test(const NativeContext& c) {
    // Keeps the groups already set: a filter of 0x1 with 0x4 added becomes 0x5.
    if (Tester* t = results_tester(c.world, c.self_handle())) t->group_filter |= c.arg<std::uint32_t>(0);
}

void collision_results_no_repeat_owners(const NativeContext& c) {
    // This native can set the flag but not clear it.
    if (Tester* t = results_tester(c.world, c.self_handle())) t->no_repeat_owners = true;
}

void collision_results_reset_touching(const NativeContext& c) {
    // Empties the list and leaves the filter and the repeat flag alone. Single handles into it
    // resolve to null until it is filled again.
    if (Tester* t = results_tester(c.world, c.self_handle())) t->collisions.clear();
}

// The touch point or the surface normal of a single collision, in a block of
// its own.
template <bool point>
void single_vector(const NativeContext& c) {
    const Collision* k = single(c);
    // A handle that no longer names a collision gives a zero vector, so the script gets a readable
    // address in that case too. The normal here is the collision's normal field, while the average
    // above uses face_normal.
    const Vec3 v = !k ? Vec3{} : point ? k->point : k->normal;
    // A fresh block per call means a script can hold several points and normals at once.
    const std::uint32_t block = c.world.memory.alloc(12, 8);
    write_vec(c.mem(), block, v);
    c.ret_u32(block);
}

constexpr NativeEntry kResultNatives[] = {
    {"CAffector::CCollisionResults::ApplyForce(class CForce,int)", collision_results_apply_force},
    {"CAffector::CCollisionResults::RemoveByOwnerTouched(class CActor)", collision_results_remove_by_owner_touched},
    {"CAffector::CCollisionResults::int NumCollisions()", collision_results_num_collisions},
    {"CAffector::CCollisionResults::class CSingleCollisionInfo Collision(int)", collision_results_collision},
    {"CAffector::CCollisionResults::CSingleCollisionInfo::class CActor OwnerActor()",
     single_collision_info_owner_actor},
    {"CAffector::CCollisionResults::CSingleCollisionInfo::class CActor TouchedOwner()",
     single_collision_info_touched_owner},
    {"CAffector::CCollisionResults::CSingleCollisionInfo::class CAffector TouchAffector()",
     single_collision_info_touch_affector},
    {"CAffector::CCollisionResults::bool GetAverageSurfaceNormal(class CVector)",
     collision_results_get_average_surface_normal},
    {"CAffector::CCollisionResults::SortByTouchDistance(class CVector)", collision_results_sort_by_touch_distance},
    {"CAffector::CCollisionResults::SetGroupsToTest(dword)", collision_results_set_groups_to_test},
    {"CAffector::CCollisionResults::AddGroupsToTest(dword)", collision_results_add_groups_to_test},
    {"CAffector::CCollisionResults::NoRepeatOwners()", collision_results_no_repeat_owners},
    {"CAffector::CCollisionResults::ResetTouching()", collision_results_reset_touching},
    {"CAffector::CCollisionResults::CSingleCollisionInfo::class CVector TouchPoint()", single_vector<true>},
    {"CAffector::CCollisionResults::CSingleCollisionInfo::class CVector SurfaceNormal()", single_vector<false>},
    {"CSimplePhysics::class CCollisionResults CollisionResults()", simple_physics_collision_results},
    {"CAffector::bool IsTouching(class CCollisionResults)", affector_is_touching},
    {"CScene::bool TestSphere(class CCollisionResults,class CVector,float)", scene_test_sphere},
    {"CScene::bool TestSpherePath(class CCollisionResults,class CVector,float,class CVector,float)",
     scene_test_sphere_path},
    {"CScene::bool TestCone(class CCollisionResults,class CVector,class CCoordinateSystem,float,float)",
     scene_test_cone},
    {"CScene::bool TestLineSegment(class CCollisionResults,class CVector,class CVector)", scene_test_line_segment},
    {"CAffector::CCollisionResults::NeedSurfaceNormal()", no_op},
    {"CAffector::CCollisionResults::NeedTouchPoint()", no_op},
};

}  // namespace

void register_collision_tester_natives(World& world) {
    // The two tables are registered together because results handles resolve to testers, so the
    // natives in the second work on the state that the first sets up.
    insert_natives(world, kTesterNatives);
    insert_natives(world, kResultNatives);
}

}  // namespace game
