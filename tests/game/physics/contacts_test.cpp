/*
 * Pins down when shapes touch, and with what point, normal, depth and distance, by placing
 * spheres, boxes, cones and meshes in small scenes and comparing with numbers worked out by hand.
 * It goes from game::touch on one pair, through mesh faces and segments across the scene, to the
 * contacts of one object with a group, and ends with line of sight inside and outside a SightHold.
 * Mesh tests have to add their meshes before open(), because the scene is built over the finished
 * folder. Groups act as bit masks, and 0x200000 is the bit the sight tests look for.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/physics/contacts.h"
#include "game/world/world.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Vec3;
using testkit::face;

// Compares each component on its own within 1e-4, enough for the rounded constants in the tables;
// a NaN fails too.
void expect_near(const Vec3& got, const Vec3& want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << what << " [" << i << "]";
}

// The defaults describe a miss, so a row can write {} when no contact is expected.
struct Expected {
    bool hit = false;
    Vec3 point{};
    Vec3 normal{};
    float depth = 0.0f;
    float distance = 0.0f;
};

// For shapes without triangles only, since it demands a face of -1; the mesh tests compare their
// contacts themselves. The ASSERT leaves just this helper, so the calling test goes on to its next
// case.
void check(const std::optional<game::Contact>& c, const Expected& e, GameObject* object, GameObject* affector) {
    ASSERT_EQ(c.has_value(), e.hit);
    if (!c) return;
    EXPECT_TRUE(c->hit);
    EXPECT_EQ(c->object, object);
    EXPECT_EQ(c->affector, affector);
    expect_near(c->point, e.point, "point");
    expect_near(c->normal, e.normal, "normal");
    EXPECT_NEAR(c->depth, e.depth, 1e-4f);
    EXPECT_NEAR(c->distance, e.distance, 1e-4f);
    EXPECT_EQ(c->face, -1);
}

TEST(Touch, SphereWithSphere) {
    struct Case {
        const char* what;
        Vec3 at1;
        float r1;
        Vec3 at2;
        float r2;
        Expected e;
    };
    // The depth is the sum of the radii less the distance: 1 + 2.5 - 3 = 0.5 for the overlapping
    // pair. A depth of 0 still counts as a contact. The normal runs from the second sphere to the
    // first, and up when the centres coincide. The point lies on the first sphere's surface but
    // goes no further than the other centre, hence (1, 0, 0) for the radius of 4. A NaN position
    // must come out as a miss.
    const Case cases[] = {
        {"coinciding", {0, 0, 0}, 1, {0, 0, 0}, 2, {true, {0, 0, 0}, {0, 1, 0}, 3, 0}},
        {"overlapping", {0, 0, 0}, 1, {3, 0, 0}, 2.5f, {true, {1, 0, 0}, {-1, 0, 0}, 0.5f, 3}},
        {"touching", {0, 0, 0}, 1, {0, 3, 0}, 2, {true, {0, 1, 0}, {0, -1, 0}, 0, 3}},
        {"inside, small", {0, 0, 0}, 4, {1, 0, 0}, 1, {true, {1, 0, 0}, {-1, 0, 0}, 4, 1}},
        {"apart", {0, 0, 0}, 1, {3.5f, 0, 0}, 2, {}},
        {"placed at NaN", {std::nanf(""), 0, 0}, 1, {0, 0, 0}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::PhysicsScene s;
        GameObject* a = s.sphere("A", c.at1, c.r1);
        GameObject* b = s.sphere("B", c.at2, c.r2);
        check(game::touch(s.world(), a, b), c.e, a, b);
    }
}

TEST(Touch, SphereWithBox) {
    struct Case {
        const char* what;
        Vec3 centre;
        float r;
        Vec3 lo, hi;
        Expected e;
    };
    // Outside, the point is the nearest one on the box and the depth is the radius less the
    // distance to it. Inside, the distance is 0 and the sphere is pushed out through the nearest
    // face, so the depth is the radius plus the way to that face: 1 + 0.5 near the top. When two
    // faces are equally near in x, the lower one is taken.
    const Case cases[] = {
        {"resting on top", {0, 2, 0}, 1, {-1, -1, -1}, {1, 1, 1}, {true, {0, 1, 0}, {0, 1, 0}, 0, 1}},
        {"above", {0, 2.5f, 0}, 1, {-1, -1, -1}, {1, 1, 1}, {}},
        {"at an edge", {2, 2, 0}, 1.5f, {-1, -1, -1}, {1, 1, 1},
         {true, {1, 1, 0}, {0.70710677f, 0.70710677f, 0}, 1.5f - std::sqrt(2.0f), std::sqrt(2.0f)}},
        {"inside, tie in x", {0, 0, 0}, 1, {-1, -5, -5}, {1, 5, 5}, {true, {-1, 0, 0}, {-1, 0, 0}, 2, 0}},
        {"inside, near the top", {0, 0.5f, 0}, 1, {-1, -1, -1}, {1, 1, 1}, {true, {0, 1, 0}, {0, 1, 0}, 1.5f, 0}},
        {"inside, near max z", {0, 0, 0.75f}, 1, {-1, -1, -1}, {1, 1, 1}, {true, {0, 0, 1}, {0, 0, 1}, 1.25f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::PhysicsScene s;
        GameObject* ball = s.sphere("Ball", c.centre, c.r);
        GameObject* box = s.box("Box", {0, 0, 0}, c.lo, c.hi);
        check(game::touch(s.world(), ball, box), c.e, ball, box);
        // Asked the other way round: the roles and the normal turn over.
        Expected back = c.e;
        // Only the normal changes sign, because it points from the affector to the object; the
        // point, depth and distance belong to the pair.
        back.normal = game::geom::neg(c.e.normal);
        check(game::touch(s.world(), box, ball), back, box, ball);
    }
}

TEST(Touch, TurnedBoxWorksInItsOwnFrame) {
    testkit::PhysicsScene s;
    // Local x along world z, local z along world -x.
    GameObject* box = s.box("Box", {10, 0, 0}, {-1, -1, -1}, {1, 1, 3});
    // After the turn the local z range of -1 to 3 runs along world -x, so the box covers x 7 to
    // 11. The ball at 6.5 is 0.5 from the face at 7. Without the turn the box would begin at 9,
    // out of reach.
    testkit::PhysicsScene::turn(box, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
    GameObject* ball = s.sphere("Ball", {6.5f, 0, 0}, 1);
    check(game::touch(s.world(), ball, box), {true, {7, 0, 0}, {-1, 0, 0}, 0.5f, 0.5f}, ball, box);
}

TEST(Touch, SphereWithCone) {
    struct Case {
        const char* what;
        Vec3 centre;
        float r;
        float penumbra;
        float reach_min;
        Expected e;
    };
    const Vec3 towards_apex = {-0.3713907f * 5.3851647f + 2, 0, -0.9284767f * 5.3851647f + 5};
    // Without a penumbra the cone is its axis: the nearest point on the axis is the contact and
    // the depth is 0. With one, the point is the centre moved by the radius towards the apex, but
    // never beyond it. The centre (2, 0, 5) is 5.385 away and moves by 1, while (0.5, 0, 0.2) is
    // only 0.539 away and ends at the apex.
    const Case cases[] = {
        {"near the line", {0.5f, 0, 5}, 1, 0, 0, {true, {0, 0, 5}, {1, 0, 0}, 0, 0.5f}},
        {"off the line", {2, 0, 5}, 1, 0, 0, {}},
        {"behind the apex", {0, 0, -3}, 1, 0, 0, {}},
        {"beyond far", {0, 0, 11.5f}, 1, 0, 0, {}},
        {"before reach_min", {0, 0, 2}, 1, 0, 4, {}},
        {"within the angle", {2, 0, 5}, 1, 30, 0, {true, {2 - 0.3713907f, 0, 5 - 0.9284767f}, {0.3713907f, 0, 0.9284767f}, 0, 1}},
        {"at the apex", {0.5f, 0, 0.2f}, 1, 30, 0, {true, {0, 0, 0}, {0.9284767f, 0, 0.3713907f}, 0, 0.5385165f}},
    };
    (void)towards_apex;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::PhysicsScene s;
        GameObject* cone = s.cone("Cone", {0, 0, 0}, 10, c.penumbra);
        // Set on the object directly, as the call that builds the cone takes just the far distance
        // and the penumbra.
        cone->cone[1] = c.reach_min;
        GameObject* ball = s.sphere("Ball", c.centre, c.r);
        check(game::touch(s.world(), ball, cone), c.e, ball, cone);
        Expected back = c.e;
        back.normal = game::geom::neg(c.e.normal);
        check(game::touch(s.world(), cone, ball), back, cone, ball);
    }
}

TEST(Touch, ConeAxisOnBoxes) {
    struct Case {
        const char* what;
        float penumbra;
        Vec3 lo, hi;
        bool hit;
    };
    // A contact needs both a cone without a penumbra and a box whose z range has no thickness. The
    // box from 4 to 6 is missed although the axis runs right through it.
    const Case cases[] = {
        {"flat box on the axis", 0, {-1, -1, 5}, {1, 1, 5}, true},
        {"flat box beside the axis", 0, {2, 2, 5}, {3, 3, 5}, false},
        {"flat box beyond far", 0, {-1, -1, 12}, {1, 1, 12}, false},
        {"box with depth", 0, {-1, -1, 4}, {1, 1, 6}, false},
        {"a real cone", 10, {-1, -1, 5}, {1, 1, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::PhysicsScene s;
        GameObject* cone = s.cone("Cone", {0, 0, 0}, 10, c.penumbra);
        GameObject* box = s.box("Box", {0, 0, 0}, c.lo, c.hi);
        const auto contact = game::touch(s.world(), cone, box);
        ASSERT_EQ(contact.has_value(), c.hit);
        if (!contact) continue;
        EXPECT_EQ(contact->object, cone);
        EXPECT_EQ(contact->affector, box);
        expect_near(contact->point, {0, 0, 5}, "point");
        // The distance is measured along the axis from the apex to the plane of the box.
        EXPECT_FLOAT_EQ(contact->distance, 5);
    }
}

TEST(Touch, PairsWithoutATest) {
    testkit::PhysicsScene s;
    GameObject* a = s.box("A", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    GameObject* b = s.box("B", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    GameObject* c = s.cone("C", {0, 0, 0}, 10, 0);
    // The boxes coincide, so the empty answer means that this pair of shapes has no test, not that
    // they are apart.
    EXPECT_FALSE(game::touch(s.world(), a, b));
    EXPECT_FALSE(game::touch(s.world(), c, c));
    // A null affector is accepted and gives no contact.
    EXPECT_FALSE(game::touch(s.world(), a, nullptr));
}

// Meshes come from data: a folder with the mesh objects, a scene over it.
class MeshContacts : public ::testing::Test {
protected:
    // Stores the mesh in the data and remembers its index. The full reference also needs the file
    // as the loaded world knows it, so callers take it from refs_ after open(), in the order of
    // their add() calls.
    qb::ObjectRef add(const std::string& name, const std::vector<testkit::Point>& vertices,
                      const std::vector<qb::Mesh::Face>& faces) {
        auto m = testkit::add_collision_mesh(data_, name, vertices, faces);
        pending_.push_back(m.index());
        return {};
    }
    // Call once, after the last add(). The folder must hold the data before the scene is built,
    // and the scene must exist before its world can be asked for the file.
    void open() {
        folder_.add("M", data_);
        scene_ = std::make_unique<testkit::PhysicsScene>(folder_);
        for (std::uint32_t i : pending_) refs_.push_back({scene_->world().data.file("M"), i});
    }
    // Valid only after open(), as there is no scene before it.
    game::World& w() { return scene_->world(); }

    testkit::SampleData data_;
    testkit::GameFolder folder_;
    std::vector<std::uint32_t> pending_;
    std::vector<qb::ObjectRef> refs_;
    // Declared last, so it is destroyed first, while the folder it was built over still exists.
    std::unique_ptr<testkit::PhysicsScene> scene_;
};

// Triangle 0 at y 0, triangle 1 at y 1, both facing up, over x 0..1, z -1..0.
const std::vector<testkit::Point> kTwoFloors = {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 1, 0}, {0, 1, -1}};

TEST_F(MeshContacts, SphereOnTriangles) {
    add("Square", testkit::hinge_vertices(0), testkit::hinge_faces());
    open();
    GameObject* floor = scene_->mesh("Floor", {0, 0, 0}, refs_[0]);
    struct Case {
        const char* what;
        Vec3 centre;
        float r;
        Expected e;
        std::int32_t face;
    };
    // The normal points from the triangle to the centre, so the ball below gets a downward one.
    // Beside a triangle the reach is shorter than the radius: the centre at -0.99 is 0.99 from the
    // edge, within the radius of 1, and still counts as a miss.
    const Case cases[] = {
        {"above the first", {0.25f, 0.5f, -0.25f}, 1, {true, {0.25f, 0, -0.25f}, {0, 1, 0}, 0.5f, 0.5f}, 0},
        {"below the second", {0.25f, -0.5f, 0.25f}, 1, {true, {0.25f, 0, 0.25f}, {0, -1, 0}, 0.5f, 0.5f}, 1},
        {"beside, by the edge", {-0.5f, 0, -0.25f}, 1, {true, {0, 0, -0.25f}, {-1, 0, 0}, 0.5f, 0.5f}, 0},
        {"beside, too far", {-0.99f, 0, -0.25f}, 1, {}, -1},
        {"out of the bounds", {5, 5, 5}, 1, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameObject* ball = scene_->sphere("Ball", c.centre, c.r);
        const auto contact = game::touch(w(), ball, floor);
        ASSERT_EQ(contact.has_value(), c.e.hit);
        // The cases share one scene, so each ball is retired before the next is made. It comes
        // before the check for a miss so that missed balls are retired too.
        ball->destroyed = 1;
        if (!contact) continue;
        EXPECT_EQ(contact->face, c.face);
        expect_near(contact->point, c.e.point, "point");
        expect_near(contact->normal, c.e.normal, "normal");
        EXPECT_NEAR(contact->depth, c.e.depth, 1e-4f);
        EXPECT_NEAR(contact->distance, c.e.distance, 1e-4f);
    }
}

TEST_F(MeshContacts, SmoothingUsesFaceNormalsOfNeighboursAndLeadsWithTheBest) {
    add("Hinge", testkit::hinge_vertices(30), testkit::hinge_faces());
    open();
    GameObject* mesh = scene_->mesh("Hinge", {0, 0, 0}, refs_[0]);
    // The ball stands over triangle 1 and beside triangle 0. The nearest point of triangle 0 is
    // (0.5, 0, 0) on the shared edge, so the way to the centre is (0, 0.1, 0.3), which normalised
    // is the edge normal expected below.
    GameObject* ball = scene_->sphere("Ball", {0.5f, 0.1f, 0.3f}, 1);
    const auto plain = game::touch_faces(w(), ball, mesh, false);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].face, 0);
    EXPECT_EQ(plain[1].face, 1);
    // Beside triangle 0: the normal points from its edge to the centre.
    expect_near(plain[0].normal, {0, 0.31622776f, 0.94868326f}, "edge normal");
    const auto smooth = game::touch_faces(w(), ball, mesh, true);
    ASSERT_EQ(smooth.size(), 2u);
    // Without smoothing the contacts come in triangle order; with it the best one leads, here the
    // triangle under the ball.
    EXPECT_EQ(smooth[0].face, 1);
    EXPECT_EQ(smooth[1].face, 0);
    // Smoothing swaps the slanted edge normal for the triangle's own face normal, so a ball
    // crossing the hinge is not pushed sideways by the edge.
    expect_near(smooth[1].normal, {0, 1, 0}, "smoothed");
    expect_near(smooth[0].normal, smooth[0].face_normal, "own face");
    // Not a sphere and a mesh: nothing.
    EXPECT_TRUE(game::touch_faces(w(), mesh, ball, false).empty());
}

TEST_F(MeshContacts, SegmentsAgainstMeshes) {
    add("Floors", kTwoFloors, {face(0, 1, 2), face(3, 4, 5)});
    open();
    // The floors are put in the sight group so that segment_blocked sees them and can be compared
    // with segment in every row.
    GameObject* floors = scene_->mesh("Floors", {0, 0, 0}, refs_[0], 0x200000);
    struct Case {
        const char* what;
        Vec3 from, to;
        bool hit;
        std::int32_t face;
        float distance;
    };
    // Triangles are hit from their front only. From below, the segment passes the lower floor at y
    // 0 unhindered. From above, the nearest wins: starting at y 2, the upper floor is 1 away.
    const Case cases[] = {
        {"down through both", {0.2f, 2, -0.2f}, {0.2f, -1, -0.2f}, true, 1, 1},
        {"up from below", {0.2f, -1, -0.2f}, {0.2f, 0.5f, -0.2f}, false, -1, 0},
        {"down to the lower", {0.2f, 0.5f, -0.2f}, {0.2f, -1, -0.2f}, true, 0, 0.5f},
        {"stopping short", {0.2f, 2, -0.2f}, {0.2f, 1.5f, -0.2f}, false, -1, 0},
        {"beside", {2, 2, 0}, {2, -1, 0}, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const game::Contact got = game::segment(w(), c.from, c.to, 0x200000);
        ASSERT_EQ(got.hit, c.hit);
        EXPECT_EQ(w().segment_blocked(c.from, c.to), c.hit);
        if (!c.hit) continue;
        EXPECT_EQ(got.affector, floors);
        EXPECT_EQ(got.object, nullptr);
        EXPECT_EQ(got.face, c.face);
        EXPECT_FLOAT_EQ(got.distance, c.distance);
        expect_near(got.normal, {0, 1, 0}, "normal");
    }
    // All hits in triangle order, or the lower triangle alone.
    const auto all = game::segment_hits(w(), {0.2f, 2, -0.2f}, {0.2f, -1, -0.2f}, 0x200000, false);
    // Here the order is that of the triangles, not of distance: the lower floor comes first
    // although the upper one is nearer, and the depth holds the distance of 2 from the start.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].face, 0);
    EXPECT_EQ(all[1].face, 1);
    EXPECT_FLOAT_EQ(all[0].depth, 2);
    const auto first = game::segment_hits(w(), {0.2f, 2, -0.2f}, {0.2f, -1, -0.2f}, 0x200000, true);
    // Stopping at the first hit means the first triangle in the list, which need not be the
    // nearest; use segment when the nearest is wanted.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].face, 0);
    // The mask 1 shares no bit with 0x200000, so the same path is clear.
    EXPECT_FALSE(game::segment(w(), {0.2f, 2, -0.2f}, {0.2f, -1, -0.2f}, 1).hit);
}

TEST_F(MeshContacts, SweptSpheresFollowTheirPath) {
    add("Square", testkit::hinge_vertices(0), testkit::hinge_faces());
    open();
    GameObject* floor = scene_->mesh("Floor", {0, 0, 0}, refs_[0]);
    GameObject* ball = scene_->sphere("Ball", {0.25f, 5, -0.25f}, 0.1f, 0, 2);
    // A swept ball is tested along the way it has moved since its last position. The first call
    // has no earlier position, so it finds nothing and only starts tracking the ball.
    ball->swept = true;
    EXPECT_TRUE(game::touches(w(), ball, 1, false, false).empty());
    EXPECT_EQ(w().tracked_objects.count(ball), 1u);
    // Both ends are 5 away from the floor and the radius is 0.1, so a test at the end position
    // alone would miss it.
    testkit::PhysicsScene::move(ball, {0.25f, -5, -0.25f});
    const auto hits = game::touches(w(), ball, 1, false, false);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].affector, floor);
    // The hit comes from the path and not from the ball's shape, so as with a segment no object is
    // named.
    EXPECT_EQ(hits[0].object, nullptr);
    expect_near(hits[0].point, {0.25f, 0, -0.25f}, "point");
    // Not moved since: nothing.
    ball->last_position = {0.25f, -5, -0.25f};
    EXPECT_TRUE(game::touches(w(), ball, 1, false, false).empty());
}

TEST(Segment, FlatBoxes) {
    struct Case {
        const char* what;
        Vec3 from, to;
        bool hit;
        float distance;
    };
    // A flat box is hit from either side, and the distance runs from the segment's start. The
    // lower edges belong to the box and the upper ones do not, so two boxes side by side do not
    // both claim a crossing on their common edge. A segment lying in the plane never crosses it.
    const Case cases[] = {
        {"through the middle", {0, 0, 1}, {0, 0, -1}, true, 1},
        {"from behind", {0.5f, 0.5f, -2}, {0.5f, 0.5f, 2}, true, 2},
        {"plane beyond the end", {0, 0, 3}, {0, 0, 1}, false, 0},
        {"plane before the start", {0, 0, -1}, {0, 0, -3}, false, 0},
        {"lower x edge", {-1, 0, 1}, {-1, 0, -1}, true, 1},
        {"upper x edge", {1, 0, 1}, {1, 0, -1}, false, 0},
        {"upper y edge", {0, 1, 1}, {0, 1, -1}, false, 0},
        {"along the plane", {-5, 0, 0}, {5, 0, 0}, false, 0},
        {"zero length", {0, 0, 0}, {0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::PhysicsScene s;
        GameObject* box = s.box("Box", {0, 0, 0}, {-1, -1, 0}, {1, 1, 0});
        const game::Contact got = game::segment(s.world(), c.from, c.to, 1);
        ASSERT_EQ(got.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_EQ(got.affector, box);
        EXPECT_FLOAT_EQ(got.distance, c.distance);
        // Flat boxes report no normal, so a caller cannot count on a usable one in a hit.
        EXPECT_EQ(got.normal, (Vec3{0, 0, 0}));
        EXPECT_EQ(got.face_normal, (Vec3{0, 0, 0}));
        EXPECT_EQ(got.face, -1);
    }
}

TEST(Segment, ABoxWithDepthIsNeverHit) {
    testkit::PhysicsScene s;
    s.box("Box", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    // The segment passes right through the box, so the miss is due to its thickness in z alone.
    EXPECT_FALSE(game::segment(s.world(), {0, 0, 5}, {0, 0, -5}, 1).hit);
}

TEST(Segment, EqualDistancesKeepTheEarlierAffector) {
    testkit::PhysicsScene s;
    GameObject* first = s.box("First", {0, 0, 0}, {-1, -1, 0}, {1, 1, 0});
    s.box("Second", {0, 0, 0}, {-2, -2, 0}, {2, 2, 0});
    GameObject* nearer = s.box("Nearer", {0, 0, 0.5f}, {-1, -1, 0}, {1, 1, 0});
    // In group 2 this box is invisible to the mask 1 and visible to 3, which holds both bits, so
    // one scene serves the tie and the nearer hit.
    nearer->groups = 2;
    EXPECT_EQ(game::segment(s.world(), {0, 0, 1}, {0, 0, -1}, 1).affector, first);
    EXPECT_EQ(game::segment(s.world(), {0, 0, 1}, {0, 0, -1}, 3).affector, nearer);
    nearer->destroyed = 1;
    // A destroyed affector is passed over while it is still in the scene, and the tie at z 0 goes
    // to First again.
    EXPECT_EQ(game::segment(s.world(), {0, 0, 1}, {0, 0, -1}, 3).affector, first);
}

TEST(Segment, SpheresOnlyThroughSegmentHits) {
    struct Case {
        const char* what;
        Vec3 from, to;
        bool hit;
        Vec3 point;
    };
    // The point is the place on the path nearest to the centre, not where the path enters the
    // sphere: (0, 0.5, 0) and not x -0.87. When the path stops earlier, its end is used. At y 1
    // the path only grazes the radius of 1 and misses.
    const Case cases[] = {
        {"through", {-3, 0.5f, 0}, {3, 0.5f, 0}, true, {0, 0.5f, 0}},
        {"ending inside", {-3, 0.5f, 0}, {-0.5f, 0.5f, 0}, true, {-0.5f, 0.5f, 0}},
        {"passing by", {-3, 1, 0}, {3, 1, 0}, false, {}},
        {"ending before", {-3, 0, 0}, {-2.5f, 0, 0}, false, {}},
        {"zero length", {0, 0, 0}, {0, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::PhysicsScene s;
        GameObject* ball = s.sphere("Ball", {0, 0, 0}, 1);
        // segment passes spheres over in every row, also where segment_hits finds them.
        EXPECT_FALSE(game::segment(s.world(), c.from, c.to, 1).hit);
        const auto hits = game::segment_hits(s.world(), c.from, c.to, 1, false);
        ASSERT_EQ(hits.size(), c.hit ? 1u : 0u);
        if (!c.hit) continue;
        EXPECT_EQ(hits[0].affector, ball);
        expect_near(hits[0].point, c.point, "point");
        // The normal faces back along the path and takes no account of the sphere's curve.
        expect_near(hits[0].normal, {-1, 0, 0}, "normal");
        EXPECT_EQ(hits[0].depth, 0.0f);
    }
}

TEST(Touches, NeverItselfNorItsOwnFighter) {
    testkit::PhysicsScene s;
    GameObject* fighter = s.actor("Fighter", nullptr, "Actor\\Creature\\QRV2Fighter");
    fighter->has_fighter_stats = true;
    GameObject* hand = s.sphere("Hand", {0, 0, 0}, 1, 0, 1, fighter);
    // Fist overlaps Hand but belongs to the same fighter, so it is reported only when own shapes
    // are asked for. Hand itself is left out either way.
    s.sphere("Fist", {0.5f, 0, 0}, 1, 0, 1, fighter);
    s.sphere("Wall", {-0.5f, 0, 0}, 1, 0, 1);
    // Overlaps Hand as Wall does, but its group is 2 and the tests ask for 1.
    s.sphere("Elsewhere", {-0.5f, 0, 0}, 1, 0, 2);
    auto names = [&](bool include_own) {
        std::vector<std::string> out;
        for (const game::Contact& c : game::touches(s.world(), hand, 1, false, include_own)) {
            EXPECT_EQ(c.object, hand);
            out.push_back(c.affector->name);
        }
        return out;
    };
    EXPECT_EQ(names(false), (std::vector<std::string>{"Wall"}));
    EXPECT_EQ(names(true), (std::vector<std::string>{"Fist", "Wall"}));

    // The form that fills a list appends the same contacts after what the
    // list held.
    std::vector<game::Contact> list(1);
    game::touches(s.world(), hand, 1, false, true, list);
    // One contact was there before and two are appended, so the list was not cleared.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].affector, nullptr);
    EXPECT_EQ(list[1].affector->name, "Fist");
    EXPECT_EQ(list[2].affector->name, "Wall");
}

// Inside a hold the blockers are gathered once: every answer is the one
// the walk over the affector list gives, and the next hold gathers again.
TEST(SightHold, AnswersAsTheWalkAndGathersAgainForTheNextHold) {
    testkit::PhysicsScene s;
    game::World& w = s.world();
    // Of the four boxes only this one can block sight: the others are thick, in another group or
    // inactive.
    GameObject* wall = s.box("Wall", {0, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 0x200000);
    s.box("Thick", {5, 0, 0}, {-1, -1, -1}, {1, 1, 1}, 0x200000);  // not flat: never crossed
    s.box("Glass", {10, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 1);        // not in the sight groups
    s.box("Hidden", {15, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 0x200000)->set_inactive(true);
    struct Case {
        const char* what;
        Vec3 from, to;
        bool blocked;
    };
    const Case cases[] = {
        {"through the wall", {0, 0, 1}, {0, 0, -1}, true},
        {"back through it", {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, true},
        {"stopping short", {0, 0, 1}, {0, 0, 0.5f}, false},
        {"beside it", {2, 0, 1}, {2, 0, -1}, false},
        {"along its plane", {-2, 0, 0}, {2, 0, 0}, false},
        {"a point on it", {0, 0, 0}, {0, 0, 0}, false},
        {"through the thick box", {5, 0, 2}, {5, 0, -2}, false},
        {"through the glass", {10, 0, 1}, {10, 0, -1}, false},
        {"through the hidden one", {15, 0, 1}, {15, 0, -1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row is asked with no hold, inside one and inside a nested one, and the answers must
        // agree.
        EXPECT_EQ(w.segment_blocked(c.from, c.to), c.blocked);
        const game::SightHold hold(w);
        EXPECT_EQ(w.segment_blocked(c.from, c.to), c.blocked);
        const game::SightHold nested(w);
        EXPECT_EQ(w.segment_blocked(c.from, c.to), c.blocked);
    }
    {
        // The braces end this hold before the wall is moved, so the hold below has to gather the
        // blockers anew.
        const game::SightHold hold(w);
        EXPECT_TRUE(w.segment_blocked({0, 0, 1}, {0, 0, -1}));
    }
    // Moves the wall to x 20 without changing the list of affectors, so an unchanged list must not
    // bring back the old position.
    wall->local.m[9] = 20.0f;
    const game::SightHold hold(w);
    EXPECT_FALSE(w.segment_blocked({0, 0, 1}, {0, 0, -1}));
    EXPECT_TRUE(w.segment_blocked({20, 0, 1}, {20, 0, -1}));
}

// From one hold to the next the affectors in the sight groups are kept while
// the affector list stays the same: an affector made, destroyed or hidden
// between two holds is seen by the next one.
TEST(SightHold, TheNextHoldSeesAffectorsMadeDestroyedAndHidden) {
    testkit::PhysicsScene s;
    game::World& w = s.world();
    s.box("Glass", {0, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 1);  // not in the sight groups
    // Takes a hold for each question and drops it on return, so every call below is the next hold
    // after a change.
    const auto blocked_at = [&](float x) {
        const game::SightHold hold(w);
        return w.segment_blocked({x, 0, 1}, {x, 0, -1});
    };
    // Asked before a sight blocker exists, so an empty answer has been kept by the time the wall
    // is made.
    EXPECT_FALSE(blocked_at(0));
    GameObject* wall = s.box("Wall", {0, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 0x200000);
    EXPECT_TRUE(blocked_at(0)) << "made";
    GameObject* other = s.box("Other", {10, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 0x200000);
    EXPECT_TRUE(blocked_at(10)) << "made beside another";
    w.destroy(wall);
    EXPECT_FALSE(blocked_at(0)) << "destroyed";
    // Removing one blocker must not lose the other.
    EXPECT_TRUE(blocked_at(10));
    // Hiding leaves the object alive, so the next hold has to notice the switch itself and not
    // just objects being made or destroyed.
    other->set_inactive(true);
    EXPECT_FALSE(blocked_at(10)) << "hidden";
    other->set_inactive(false);
    EXPECT_TRUE(blocked_at(10)) << "shown again";
}

TEST(WorldDefaults, FloorAndLineOfSight) {
    testkit::PhysicsScene s;
    // With nothing in the scene the floor is at height 0.
    EXPECT_EQ(s.world().floor(3, 4, 100), 0.0f);
    s.box("Glass", {0, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 1);
    // The glass lies right across the path but is in group 1, so it does not block sight.
    EXPECT_FALSE(s.world().segment_blocked({0, 0, 1}, {0, 0, -1}));
    s.box("Wall", {0, 0, 0}, {-1, -1, 0}, {1, 1, 0}, 0x200000);
    EXPECT_TRUE(s.world().segment_blocked({0, 0, 1}, {0, 0, -1}));
    // The hit is returned as a point, here where the path from z 1 to -1 meets the wall's plane.
    EXPECT_EQ(s.world().segment_hit({0, 0, 1}, {0, 0, -1}), (std::optional<Vec3>{Vec3{0, 0, 0}}));
}

}  // namespace
