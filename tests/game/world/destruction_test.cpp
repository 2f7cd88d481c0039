/*
 * Destroys objects and checks what remains of them in the world's tables. destroy marks a whole
 * branch with one serial and takes it out of the handle table, job sets, handlers, brains and
 * sessions, while the object records stay readable. clean_later only queues, and housekeeping does
 * the destroying. Handle blocks come back later still, through reclaim_blocks, once the object has
 * been dead for enough ticks and no script memory names it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "game/world/brain.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;
using Temporal = game::World::Temporal;

// An empty world with plain actors. The folder comes before the world and the world before the
// reference to it, because members are set up in this order.
class Destruction : public ::testing::Test {
protected:
    Destruction() : world_(testkit::make_world(folder_)), w(*world_) {}

    GameObject* make(const char* name, GameObject* parent = nullptr) { return w.create_child(parent, name, "Actor"); }

    // A brain record of an object, without a script.
    game::Brain* brain_of(GameObject* o) {
        // The world owns the brain; the object points only to its first one. Further brains are
        // tied to it by their own object field alone, which is what the pruning test needs.
        w.brains.push_back(std::make_unique<game::Brain>());
        game::Brain* b = w.brains.back().get();
        b->object = o;
        if (!o->brain) o->brain = b;
        return b;
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
};

// A second request for the same object and a null are not queued, so two entries remain. Walking
// from the back destroys B first and then A, each with a serial of its own, so A's mark is one
// higher.
TEST_F(Destruction, HousekeepingWalksTheQueueBackwards) {
    GameObject* a = make("A");
    GameObject* b = make("B", a);
    w.clean_later(a);
    w.clean_later(b);
    w.clean_later(a);
    w.clean_later(nullptr);
    EXPECT_EQ(w.doomed.size(), 2u);
    w.housekeeping();
    EXPECT_TRUE(w.doomed.empty());
    EXPECT_NE(b->destroyed, 0u);
    EXPECT_EQ(a->destroyed, b->destroyed + 1);
    EXPECT_EQ(w.serial, a->destroyed);
}

// The parent is now at the back and goes first, taking B along under one serial. When B's own
// entry comes up it is already destroyed and uses no new serial.
TEST_F(Destruction, AParentQueuedAfterItsChildTakesTheChildAlong) {
    GameObject* a = make("A");
    GameObject* b = make("B", a);
    w.clean_later(b);
    w.clean_later(a);
    w.housekeeping();
    EXPECT_EQ(a->destroyed, b->destroyed);
    EXPECT_EQ(w.serial, 1u);
}

TEST_F(Destruction, ADestroyedBranchKeepsItsShapeButLeavesTheWorld) {
    GameObject* root = make("Root");
    GameObject* a = make("A", root);
    GameObject* b = make("B", a);
    GameObject* c = make("C", b);
    // A stands in the list twice, and both entries must go.
    w.scene_roots = {root, a, a};
    w.event_handlers[b];
    w.scene_sessions[a] = root;
    b->fighter_ready = true;
    w.destroy(a);
    // Only the top of the branch is cut from its parent; the links inside it stay, so B still has
    // A above it and C below.
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(root->children, std::vector<GameObject*>{});
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(b->children, std::vector<GameObject*>{c});
    for (GameObject* o : {a, b, c}) {
        // The handle no longer leads to the object, though the record itself can still be read
        // through a pointer kept from before.
        EXPECT_EQ(w.object(o->handle), nullptr);
        EXPECT_FALSE(o->listed);
        EXPECT_EQ(o->destroyed, 1u);
    }
    // physics_step moves only ready fighters, so clearing this keeps a destroyed one from moving.
    EXPECT_FALSE(b->fighter_ready);
    EXPECT_EQ(w.scene_roots, std::vector<GameObject*>{root});
    EXPECT_TRUE(w.event_handlers.empty());
    EXPECT_TRUE(w.scene_sessions.empty());
    EXPECT_EQ(w.object(root->handle), root);

    // Destroying again keeps the first mark.
    w.destroy(b);
    EXPECT_EQ(b->destroyed, 1u);
    EXPECT_EQ(c->destroyed, 1u);
    w.destroy(nullptr);
}

TEST_F(Destruction, TheJobsHandlersAndPrimitivesOfTheBranchArePruned) {
    GameObject* keep = make("Keep");
    GameObject* doomed = make("Doomed");
    GameObject* child = make("Child", doomed);
    game::Brain* kept_brain = brain_of(keep);
    game::Brain* first = brain_of(child);
    game::Brain* second = brain_of(child);
    w.pending_brains = {second, kept_brain};
    // All six jobs share the interval 16 and so land in one set; the checks after the destroy rely
    // on that.
    w.add_temporal(16, {Temporal::kCreature, child->handle, nullptr}, nullptr);
    w.add_temporal(16, {Temporal::kCreature, keep->handle, nullptr}, nullptr);
    w.add_temporal(16, {Temporal::kMonitor, child->handle, nullptr}, nullptr);
    w.add_temporal(16, {Temporal::kTester, child->handle, nullptr}, nullptr);
    w.add_temporal(16, {Temporal::kBrain, 0, first}, nullptr);
    w.add_temporal(16, {Temporal::kBrain, 0, kept_brain}, nullptr);
    w.render_handlers = {{first, 1}, {kept_brain, 2}, {second, 3}};
    w.delta_handlers = {{second, 4}, {kept_brain, 5}};
    // The first entry goes with its owner, the second because its generator is destroyed although
    // its owner lives. Only the third, with neither in the branch, is left.
    w.primitives[child].generator = keep;
    w.primitives[keep].generator = doomed;
    w.primitives[make("Other")].generator = make("Generator");
    w.screen_space_generators = {keep, doomed};

    w.destroy(doomed);
    ASSERT_EQ(w.temporal_sets.size(), 1u);
    const auto& jobs = w.temporal_sets[0].jobs;
    // Jobs are matched by object or by brain, and those left keep their order. The tester job
    // stays even though its handle now names nothing.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0], (Temporal{Temporal::kCreature, keep->handle, nullptr}));
    EXPECT_EQ(jobs[1], (Temporal{Temporal::kTester, child->handle, nullptr}));
    EXPECT_EQ(jobs[2], (Temporal{Temporal::kBrain, 0, kept_brain}));
    EXPECT_EQ(w.render_handlers, (std::vector<game::BrainHandler>{{kept_brain, 2}}));
    EXPECT_EQ(w.delta_handlers, (std::vector<game::BrainHandler>{{kept_brain, 5}}));
    EXPECT_EQ(w.primitives.size(), 1u);
    // Keep leaves this list too, although it lives: the one primitive left has another generator.
    EXPECT_TRUE(w.screen_space_generators.empty());

    // Every brain of the destroyed object stops, not only its first one.
    EXPECT_TRUE(first->instance.stop && second->instance.stop);
    EXPECT_FALSE(kept_brain->instance.stop);
    EXPECT_EQ(w.dead_brains, (std::vector<game::Brain*>{first, second}));
    EXPECT_EQ(w.pending_brains, std::vector<game::Brain*>{kept_brain});

    // Brains without an executor leave the dead list at the next tick (the
    // script-less brains here must not be pulsed or started).
    w.temporal_sets.clear();
    w.pending_brains.clear();
    w.tick(20);
    EXPECT_TRUE(w.dead_brains.empty());
}

TEST_F(Destruction, SessionsLoseTheirRecordsOfDestroyedObjects) {
    GameObject* session_object = make("Session");
    GameObject* held = make("Held");
    GameObject* other = make("Other");
    auto s = std::make_shared<game::SessionState>();
    s->root = session_object;
    GameObject* slot_a = held;
    GameObject* slot_b = other;
    // The session stores the addresses of the pointers, not the objects, so destroying an object
    // can clear the variable that holds it.
    s->object_records = {&slot_a, &slot_b};
    w.sessions.push_back(s);
    w.destroy(held);
    EXPECT_EQ(slot_a, nullptr);
    EXPECT_EQ(slot_b, other);
    EXPECT_FALSE(s->ended);
    w.destroy(session_object);
    // Losing a held object leaves the session running; only the end of its root object ends it.
    EXPECT_TRUE(s->ended);
}

TEST_F(Destruction, ReplacementsLeadToTheLiveEndOfTheChain) {
    GameObject* a = make("A");
    GameObject* b = make("B");
    GameObject* c = make("C");
    EXPECT_EQ(w.replacement(a), a);
    EXPECT_EQ(w.replacement(nullptr), nullptr);

    const std::uint64_t serial = w.serial;
    // Replacing an object by itself or by null is ignored, which shows in the unchanged serial.
    w.replace_references(a, a);
    w.replace_references(a, nullptr);
    EXPECT_EQ(w.serial, serial);

    w.replace_references(a, b);
    EXPECT_EQ(a->replace_serial, w.serial);
    w.replace_references(b, c);
    // A leads to B and B to C, so the answer is found by following the whole chain. Once C is
    // destroyed the chain has no live end and the answer is null.
    EXPECT_EQ(w.replacement(a), c);
    w.destroy(c);
    EXPECT_EQ(w.replacement(a), nullptr);

    // A chain that comes back on itself has no end.
    GameObject* x = make("X");
    GameObject* y = make("Y");
    w.replace_references(x, y);
    w.replace_references(y, x);
    EXPECT_EQ(w.replacement(x), nullptr);
}

// Counts each change and, apart from that, lists the images that come from a file. Two
// replacements and two instance images make 4, while a call without a target adds nothing.
TEST_F(Destruction, ImageChangesAreCounted) {
    testkit::SampleData d;
    d.object("Picture", "Image");
    testkit::GameFolder folder;
    folder.add("I", d);
    auto world = testkit::make_world(folder);
    GameObject* image = world->instantiate_file("I");
    GameObject* other = world->create_child(nullptr, "Other", "Image");
    world->replace_references(image, other);
    world->replace_references(other, image);  // no file: not listed
    EXPECT_EQ(world->changed_images.size(), 1u);
    EXPECT_EQ(world->image_changes, 2u);
    world->set_instance_image(other, image);
    EXPECT_EQ(other->instance_image, image);
    EXPECT_TRUE(other->has_instance_image);
    // Null is a setting as well: the flag is raised so that an image set to nothing differs from
    // one never set.
    world->set_instance_image(image, nullptr);
    EXPECT_TRUE(image->has_instance_image);
    EXPECT_EQ(world->image_changes, 4u);
    world->set_instance_image(nullptr, image);
    EXPECT_EQ(world->image_changes, 4u);
}

}  // namespace

// A destroyed object's handle block goes back to script memory only once no
// script data names it and it has been dead a while; until then the handle
// stays what it was, a handle that names nothing.
TEST_F(Destruction, AHandleAScriptKeepsIsNeverGivenToALaterObject) {
    GameObject* a = make("A");
    const std::uint32_t handle = a->handle;
    // The handle is written one byte into the block, so the search must look at every offset and
    // not only at aligned words.
    const std::uint32_t keeper = w.memory.alloc(8, 8);  // a script's word
    std::memcpy(w.memory.ptr(keeper + 1, 4), &handle, 4);  // at any offset
    w.destroy(a);
    // Lets enough time pass that only the word in script memory can still hold the block back.
    for (int i = 0; i < 100; ++i) w.tick(20);
    w.reclaim_blocks();
    EXPECT_EQ(a->handle, handle);
    EXPECT_EQ(w.object(handle), nullptr);
    GameObject* b = make("B");
    EXPECT_NE(b->handle, handle);

    // Once no script names it, the block goes, and the old object's number
    // is lost: it names nothing, its position areas lie in the lost block.
    std::memset(w.memory.ptr(keeper, 8), 0, 8);
    const std::uint64_t before = w.memory.in_use();
    w.reclaim_blocks();
    // The freed block and the lost block that is made in its place balance out, so the total does
    // not change.
    EXPECT_EQ(w.memory.in_use(), before);  // the block went, the lost block came
    EXPECT_NE(w.lost_handle, 0u);
    EXPECT_EQ(a->handle, w.lost_handle);
    EXPECT_EQ(a->world_slot, w.lost_handle + 112);
    EXPECT_EQ(w.object(a->handle), nullptr);
    GameObject* c = make("C");
    // The freed block is the next one handed out, so C gets A's old number. That is why A's record
    // had to lose it first.
    EXPECT_EQ(c->handle, handle);
    EXPECT_EQ(w.object(handle), c);
    EXPECT_NE(a->destroyed, 0u);
    // The stale record can be destroyed and queued again without touching C.
    w.destroy(a);
    w.clean_later(a);
    w.housekeeping();
    EXPECT_EQ(w.object(handle), c);
    EXPECT_EQ(c->destroyed, 0u);
}

// Nothing names the handle, but an object just destroyed must wait; after 100 ticks the same call
// takes its block.
TEST_F(Destruction, AFreshlyDestroyedHandleWaitsWhateverNamesIt) {
    GameObject* a = make("A");
    const std::uint32_t handle = a->handle;
    w.destroy(a);
    w.reclaim_blocks();
    EXPECT_EQ(a->handle, handle);
    for (int i = 0; i < 100; ++i) w.tick(20);
    w.reclaim_blocks();
    EXPECT_NE(a->handle, handle);
}

// A data object is found by its row after it is destroyed and copied, block
// and all: it keeps its block. Its copies give theirs back.
TEST(DestroyedHandles, ADataObjectKeepsItsBlockAndItsCopiesGiveTheirsBack) {
    testkit::GameFolder folder;
    testkit::SampleData d;
    // The inner call makes R, the root, and B becomes its child.
    d.actor("B", d.actor("R"));
    folder.add("T", d);
    std::unique_ptr<game::World> world = testkit::make_world(folder);
    game::World& w = *world;
    GameObject* root = w.instantiate_file("T");
    ASSERT_NE(root, nullptr);
    GameObject* copy = w.copy_tree(*root, true);
    // Kept before the destroy, to compare with what reclaiming leaves in the records.
    const std::uint32_t root_handle = root->handle, copy_handle = copy->handle;
    w.destroy(copy);
    w.destroy(root);
    for (int i = 0; i < 100; ++i) w.tick(20);
    w.reclaim_blocks();
    EXPECT_EQ(root->handle, root_handle);
    EXPECT_EQ(copy->handle, w.lost_handle);
    // Makes sure that the copy had a handle of its own before, so that ending up at the lost one
    // is a real change.
    EXPECT_NE(copy_handle, w.lost_handle);
}
