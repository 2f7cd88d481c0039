// Scene collection: the draw items of an arena file.
#include <gtest/gtest.h>

#include "assets/scene.h"
#include "testkit/asset_builders.h"
#include "testkit/expect.h"

namespace {

using testkit::Actor;
using testkit::moved;
using testkit::Ref;

// Turned 90 degrees about z and moved by (5, 5, 5).
qb::Transform turned() {
    // The first nine values are the images of the x, y and z axes and the last three the shift, so
    // the point (1, 0, 0) goes to (0, 1, 0) + (5, 5, 5) = (5, 6, 5).
    qb::Transform t;
    t.m = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 5, 5};
    return t;
}

// Each test gets a fresh fixture, fills b with its own objects, links them, and only then
// collects. b has to stay declared ahead of mesh and other_mesh, because their initialisers add to
// it; this also gives mesh a lower object index than other_mesh, which ItemsOfActors relies on.
class Scene : public ::testing::Test {
protected:
    testkit::ObjectsBuilder b;
    testkit::ObjectsBuilder::Object mesh =
        b.add("Box", "Mesh\\Standard")
            .contents(testkit::MeshHeader().name("box").bytes())
            .ex("ObjExtCon", 0,
                testkit::MeshGeometry().vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).faces({testkit::face(0, 1, 2)}).bytes());
    testkit::ObjectsBuilder::Object other_mesh = b.add("Ball", "Mesh\\Standard").contents(testkit::MeshHeader().bytes());

    testkit::ObjectsBuilder::Object actor(std::string_view name, const Actor& data,
                                          std::vector<Ref> meshes = {}) {
        // An empty list stands for the shared box mesh, so an actor without any mesh cannot be
        // made here; a test that needs one calls b.add directly.
        if (meshes.empty()) meshes = {Ref::local(mesh.index())};
        return b.add(name, "Actor\\Prop").contents(data.bytes()).links(testkit::components(meshes));
    }

    // Hands b to the world as it stands at this moment, so the objects and parent links a test
    // relies on must be in place before the call.
    std::vector<qb::DrawItem> collect() {
        const qb::ObjectsFile& file = world_.add("arena", b);
        return qb::collect_scene(world_, file);
    }

    testkit::DataWorld world_;
};

}  // namespace

TEST_F(Scene, ItemsOfActors) {
    auto material = b.add("Paint", "TextureProcess\\MultiStage");
    mesh.children({material});
    // The references are out of order, name other_mesh twice and end with 300, an index with no
    // object behind it. Just two items may come of the four.
    auto a = actor("First", Actor().transform(moved(1, 2, 3)),
                   {Ref::local(other_mesh.index()), Ref::local(mesh.index()), Ref::local(other_mesh.index()), Ref::local(300)});
    // Carries the same mesh link as an actor, but its class is not an actor class, so it must add
    // no item.
    b.add("Folder", "Folder").links(testkit::components({Ref::local(mesh.index())}));
    auto image = b.add("Image", "Image\\Standard");
    // An actor whose only component is an image, not a mesh, adds no item either.
    auto plain = actor("Plain", Actor(), {Ref::local(image.index())});
    (void)plain;
    const auto items = collect();
    ASSERT_EQ(items.size(), 2u);
    // Ordered by object index, duplicates gone.
    EXPECT_EQ(items[0].mesh_ref.index, mesh.index());
    EXPECT_EQ(items[1].mesh_ref.index, other_mesh.index());
    EXPECT_EQ(items[0].name, "First");
    EXPECT_EQ(items[0].actor, a.index());
    EXPECT_EQ(items[0].mesh.name, "box");
    EXPECT_EQ(items[0].mesh.faces.size(), 1u);
    EXPECT_EQ(items[0].placement.m, moved(1, 2, 3).m);
    EXPECT_FALSE(items[0].dynamic);
    ASSERT_EQ(items[0].materials.size(), 1u);
    EXPECT_EQ(items[0].materials[0].name, "Paint");
    // Materials come from the children of the mesh object, and Paint was made a child of mesh
    // alone.
    EXPECT_TRUE(items[1].materials.empty());
}

TEST_F(Scene, NoActorsNoItems) {
    b.add("Folder", "Folder").links(testkit::components({Ref::local(mesh.index())}));
    // Contents and links would do for an actor; only the class differs. "Actor" itself and paths
    // below it, such as "Actor\\Prop", count, but a longer word with the same beginning does not.
    b.add("Actorless", "ActorX").contents(Actor().bytes()).links(testkit::components({Ref::local(mesh.index())}));
    EXPECT_TRUE(collect().empty());
}

TEST_F(Scene, DetailFlagsHideActorsAndTheirChildren) {
    // Flag 2 keeps an actor for low detail, flag 4 for high detail.
    auto low = actor("Low", Actor().flags(2));
    // With both flags set (2 + 4 = 6) an actor shows in either mode by itself, so its absence at
    // high detail can only come from its hidden parent.
    auto below_low = actor("BelowLow", Actor().flags(6));
    low.children({below_low});
    auto high = actor("High", Actor().flags(4));
    // Contents of version 9 are not readable as an actor, so no flag can hide this one: it must
    // show in both modes instead of raising an error.
    auto broken = b.add("Broken", "Actor").contents(Actor().version(9).bytes()).links(testkit::components({Ref::local(mesh.index())}));
    (void)high;
    (void)broken;
    // Looks the file up at the time of the call, so the world must have received b before the
    // first use. That lets two collections with different options run over one file.
    auto names = [&](bool high_detail) {
        std::vector<std::string> out;
        const qb::ObjectsFile* file = world_.world().file("arena");
        for (const auto& item : qb::collect_scene(world_, *file, {.high_detail = high_detail})) out.push_back(item.name);
        return out;
    };
    world_.add("arena", b);
    EXPECT_EQ(names(true), (std::vector<std::string>{"High", "Broken"}));
    EXPECT_EQ(names(false), (std::vector<std::string>{"Low", "BelowLow", "Broken"}));
}

TEST_F(Scene, DynamicComesFromTheNearestActorThatSetsIt) {
    // A stored 1 means dynamic, 2 static, and 0 asks the next actor above. Inherits therefore ends
    // one step up, at the 1 of Parent.
    auto parent = actor("Parent", Actor().dynamic(1));
    auto inherits = actor("Inherits", Actor().dynamic(0));
    auto old = actor("Old", Actor().version(3));
    // A folder has no setting to give, so the walk from Deep must pass through it and go on to
    // Parent.
    auto folder = b.add("Folder", "Folder");
    auto deep = actor("Deep", Actor().dynamic(0));
    parent.children({inherits, old, folder});
    folder.children({deep});
    // Stores 0 and has no parent to ask, which leaves it static.
    actor("Alone", Actor().dynamic(0));
    const auto items = collect();
    std::map<std::string, bool> dynamic;
    for (const auto& item : items) dynamic[item.name] = item.dynamic;
    EXPECT_TRUE(dynamic.at("Parent"));
    EXPECT_TRUE(dynamic.at("Inherits"));
    EXPECT_FALSE(dynamic.at("Old"));  // version 3 keeps the default 2: static
    EXPECT_TRUE(dynamic.at("Deep"));
    EXPECT_FALSE(dynamic.at("Alone"));
}

TEST_F(Scene, PlacementsThroughParents) {
    auto root = actor("Root", Actor().transform(turned()));
    auto folder = b.add("Folder", "Folder");
    auto child = actor("Child", Actor().transform(moved(1, 0, 0)));
    // Without the inherited position only the turn of Root applies: (1, 0, 0) becomes (0, 1, 0),
    // and the shift of (5, 5, 5) is left out.
    auto spinner = actor("Spinner", Actor().transform(moved(1, 0, 0)).inherit_position(false));
    // Spinner adds no turn of its own, so (0, 2, 0) gets the quarter turn of Root and becomes (-2,
    // 0, 0); the (0, 1, 0) of Spinner is left out too.
    auto deeper = actor("Deeper", Actor().transform(moved(0, 2, 0)).inherit_position(false));
    // Its transform cannot be read, so it has to pass on the placement of Root unchanged: (0, 0,
    // 1) below it lands at (5, 5, 6). It has no mesh links and so gives no item itself.
    auto unreadable = b.add("Broken", "Actor").contents(Actor().version(1).bytes());
    auto under_broken = actor("UnderBroken", Actor().transform(moved(0, 0, 1)));
    root.children({folder, spinner, unreadable});
    folder.children({child});
    spinner.children({deeper});
    unreadable.children({under_broken});
    std::map<std::string, std::array<float, 3>> at;
    for (const auto& item : collect()) at[item.name] = {item.placement.m[9], item.placement.m[10], item.placement.m[11]};
    EXPECT_EQ(at.at("Root"), (std::array<float, 3>{5, 5, 5}));
    EXPECT_EQ(at.at("Child"), (std::array<float, 3>{5, 6, 5}));    // through the folder unchanged
    EXPECT_EQ(at.at("Spinner"), (std::array<float, 3>{0, 1, 0}));  // turned, not moved
    EXPECT_EQ(at.at("Deeper"), (std::array<float, 3>{-2, 0, 0}));  // turned twice, never moved
    EXPECT_EQ(at.at("UnderBroken"), (std::array<float, 3>{5, 5, 6}));
}

// Parent links that form a cycle: every walk still ends.
TEST_F(Scene, CyclicParentsEnd) {
    auto first = actor("First", Actor().transform(moved(1, 0, 0)).dynamic(0));
    auto second = actor("Second", Actor().transform(moved(0, 1, 0)).dynamic(0));
    first.children({second});
    second.children({first});
    const auto items = collect();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].dynamic);
    // Each parent counts once: (1, 0, 0) and (0, 1, 0) add up to (1, 1, 0), whose x and y sum to
    // 2. A second round of the cycle would make it more.
    EXPECT_EQ(items[0].placement.m[9] + items[0].placement.m[10], 2.0f);
}

// Each member of a cycle of parents sees the whole cycle, starting from
// itself, whichever member the collection meets first; so do actors below it.
TEST_F(Scene, CycleMembersSeeTheWholeCycle) {
    // C is added before the others and stores 2, so an answer worked out for C and reused for the
    // rest of the cycle would make A and Below static. Walked from itself, A meets the 1 of B
    // first.
    auto c = actor("C", Actor().dynamic(2));
    auto a = actor("A", Actor().dynamic(0));
    auto below = actor("Below", Actor().dynamic(0));
    auto b2 = actor("B", Actor().dynamic(1));
    // Parents: A under B, B under C, C under A; Below under A.
    b2.children({a});
    c.children({b2});
    a.children({c, below});
    std::map<std::string, bool> dynamic;
    for (const auto& item : collect()) dynamic[item.name] = item.dynamic;
    EXPECT_EQ(dynamic, (std::map<std::string, bool>{{"A", true}, {"B", true}, {"Below", true}, {"C", false}}));
}

// Hidden has flag 2, which hides at high detail, the mode collect() uses by default. First, Third
// and Below all reach it by going up, so they vanish with it; Apart has no parent and shows that
// the rest of the scene is still collected.
TEST_F(Scene, HiddenCycleMemberHidesTheCycle) {
    auto first = actor("First", Actor());
    auto hidden = actor("Hidden", Actor().flags(2));
    auto third = actor("Third", Actor());
    auto below = actor("Below", Actor());
    auto apart = actor("Apart", Actor());
    first.children({third});
    third.children({hidden});
    hidden.children({first, below});
    (void)apart;
    std::vector<std::string> names;
    for (const auto& item : collect()) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Apart"}));
}

// Unlike unreadable actor contents, which are tolerated, an unreadable mesh that an actor shows
// lets its error out of the collection, and no partial list is returned.
TEST_F(Scene, MeshErrorsEndTheCall) {
    auto bad = b.add("Bad", "Mesh\\Standard").contents(testkit::MeshHeader().geometry(2).bytes());
    actor("Shows", Actor(), {Ref::local(bad.index())});
    testkit::expect_error<qb::FormatError>([&] { collect(); }, "Mesh: inline geometry (version 2) not supported");
}
