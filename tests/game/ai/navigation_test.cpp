// Navigation: links collected from data, the area at a point, the search in
// waves and the steering of a creature along its path.
#include "game/ai/navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
#include "testkit/child_test.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Navigation;
using Point = Navigation::Point;

// Tests how a creature is steered over a graph of spherical areas joined by one-way links. NavMap
// writes areas and links as game data, loads them into a physics scene and keeps the live objects
// by name. The tests then build the graph, search a path and follow it: steer does all of this as
// needed, while build, calculate and move_to are also called alone to fix a starting state. A path
// is stored goal first, with the next area to enter at the back, together with the time it was
// found, which decides when steer searches again.
struct AreaSpec {
    const char* name;
    Point at;
    float radius;
};

// A map of areas from data, entered as a scene, and a creature to steer.
class NavMap {
public:
    NavMap(const std::vector<AreaSpec>& areas, const std::vector<std::pair<const char*, const char*>>& links) {
        testkit::SampleData d;
        auto root = d.actor("Arena");
        std::map<std::string, testkit::SampleData::Object> made;
        for (const AreaSpec& a : areas)
            made.emplace(a.name, testkit::add_navigation_area(d, a.name, a.at, a.radius, root));
        // Links refer to area objects already written, so this loop comes second. at() throws on a
        // name that is not in the area list.
        for (const auto& [from, to] : links) testkit::add_navigation_link(d, made.at(from), made.at(to));
        folder_.add("Nav", d);
        // The file is added to the folder before the scene is made from it. As folder_ is declared
        // ahead of scene_, it also outlives the scene.
        scene_ = std::make_unique<testkit::PhysicsScene>(folder_);
        GameObject* top = w().instantiate_file("Nav");
        top->template_root = false;
        w().scene_roots.push_back(top);
        w().number_affectors(top);
        // The row index from the builder leads from the written area to its live object, so tests
        // can compare pointers.
        for (const auto& [name, object] : made) areas_[name] = w().object_for(w().data.file("Nav"), object.index());
        creature_ = scene_->actor("Walker", nullptr, "Actor\\Creature");
    }

    game::World& w() { return scene_->world(); }
    testkit::PhysicsScene& scene() { return *scene_; }
    Navigation& nav() { return *w().navigation; }
    GameObject* area(const std::string& name) { return areas_.at(name); }
    GameObject& creature() { return *creature_; }
    void place(const Point& at) { testkit::PhysicsScene::move(creature_, at); }

    // Names come out as stored, goal first and next area last. Indexing paths adds an empty entry
    // for a creature that has none.
    std::vector<std::string> path_names() {
        std::vector<std::string> out;
        for (GameObject* a : nav().paths[creature_].areas) out.push_back(a->name);
        return out;
    }

private:
    testkit::GameFolder folder_;
    std::unique_ptr<testkit::PhysicsScene> scene_;
    std::map<std::string, GameObject*> areas_;
    GameObject* creature_ = nullptr;
};

// A - B - C - D along x, 100 apart, radius 30, and a dead end E off B.
const std::vector<AreaSpec> kLine = {{"A", {0, 0, 0}, 30},
                                     {"B", {100, 0, 0}, 30},
                                     {"C", {200, 0, 0}, 30},
                                     {"D", {300, 0, 0}, 30},
                                     {"E", {100, 0, 100}, 30}};
// Each pair is one direction. B to E has no pair back, so E can be entered but not left.
const std::vector<std::pair<const char*, const char*>> kLineLinks = {{"A", "B"}, {"B", "A"}, {"B", "C"}, {"C", "B"},
                                                                     {"C", "D"}, {"D", "C"}, {"B", "E"}};

TEST(Navigation, BuildsLinksAndAreasInSceneOrder) {
    NavMap m(kLine, kLineLinks);
    m.nav().build();
    ASSERT_EQ(m.nav().links.size(), 7u);
    EXPECT_EQ(m.nav().links[0].from, m.area("A"));
    EXPECT_EQ(m.nav().links[0].to, m.area("B"));
    std::vector<std::string> names;
    // Areas are listed by first mention in the links, which are grouped by source area: B to E
    // comes before C to D, so E precedes D although D stands earlier in kLine.
    for (GameObject* a : m.nav().areas) names.push_back(a->name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "E", "D"}));
}

TEST(Navigation, NoLinksLeavesTheCallersValues) {
    NavMap m({{"A", {0, 0, 0}, 30}}, {});
    Point heading{7, 8, 9};
    float distance = 42.0f;
    // There is no build() before this: steer builds on first use, and with an empty graph it
    // returns false and writes to neither output.
    EXPECT_FALSE(m.nav().steer(m.creature(), {300, 0, 0}, &heading, &distance));
    EXPECT_EQ(heading, (Point{7, 8, 9}));
    EXPECT_EQ(distance, 42.0f);
    EXPECT_TRUE(m.nav().built);
}

TEST(Navigation, SteersAlongTheChainWithTheSummedLength) {
    struct Case {
        const char* name;
        Point creature;
        Point target;
        std::vector<std::string> path;  // after the step
        Point heading;
        float distance;
    };
    // The distance is the way to the next area plus the centre-to-centre lengths after it: A to D
    // is 100 + 100 + 100, and from (100, 0, 10) it is sqrt(100 * 100 + 10 * 10) to C plus 100.
    // Areas up to and including the one the creature stands in are taken off the back. With no
    // area left, the target itself is the heading.
    const Case cases[] = {
        {"A to D: next is B", {0, 0, 0}, {300, 0, 0}, {"D", "C", "B"}, {100, 0, 0}, 300.0f},
        {"A to the dead end", {0, 0, 0}, {100, 0, 100}, {"E", "B"}, {100, 0, 0}, 200.0f},
        {"same area: straight", {0, 0, 0}, {10, 0, 5}, {}, {10, 0, 5}, std::sqrt(125.0f)},
        {"standing in C skips B", {200, 0, 0}, {300, 0, 0}, {"D"}, {300, 0, 0}, 100.0f},
        {"standing in B: B is passed",
         {100, 0, 10},
         {300, 0, 0},
         {"D", "C"},
         {200, 0, 0},
         std::sqrt(10100.0f) + 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NavMap m(kLine, kLineLinks);
        // The path is found from A; the creature then stands where the case puts it.
        m.place({0, 0, 0});
        m.nav().build();
        Navigation::Path& path = m.nav().paths[&m.creature()];
        m.nav().calculate(path, m.creature(), c.target);
        m.place(c.creature);
        Point heading{};
        float distance = -1.0f;
        // The clock has not moved since calculate, so steer follows the path found from A instead
        // of searching from the new position.
        ASSERT_TRUE(m.nav().steer(m.creature(), c.target, &heading, &distance));
        EXPECT_EQ(m.path_names(), c.path);
        EXPECT_EQ(heading, c.heading);
        EXPECT_FLOAT_EQ(distance, c.distance);
    }
}

TEST(Navigation, GoalReachedEarlyClearsThePath) {
    NavMap m(kLine, kLineLinks);
    m.nav().build();
    Navigation::Path& path = m.nav().paths[&m.creature()];
    // The target lies 10 off D's centre, so the result below can be told apart from the centre.
    m.nav().calculate(path, m.creature(), {300, 0, 10});
    ASSERT_EQ(path.areas.size(), 3u);
    m.place({300, 0, 0});
    float distance = 0.0f;
    // Standing in the goal area drops D, C and B together, though the creature never passed
    // through B or C. What remains is the straight line to the target, 10 long.
    EXPECT_EQ(m.nav().move_to(path, m.creature(), &distance), (Point{300, 0, 10}));
    EXPECT_TRUE(path.areas.empty());
    EXPECT_FLOAT_EQ(distance, 10.0f);
}

TEST(Navigation, PathIsKeptForHalfASecond) {
    NavMap m(kLine, kLineLinks);
    // The steps below fall 0, 500 and 501 ms after the stamp: at exactly 500 the path is still
    // kept, at 501 it is searched again.
    m.w().scene_ms = 1000;
    Point heading{};
    ASSERT_TRUE(m.nav().steer(m.creature(), {300, 0, 0}, &heading, nullptr));
    EXPECT_EQ(heading, (Point{100, 0, 0}));
    EXPECT_EQ(m.nav().paths[&m.creature()].stamp, 1000.0f);
    // A new target within 500 ms still follows the old path...
    m.w().scene_ms = 1500;
    ASSERT_TRUE(m.nav().steer(m.creature(), {100, 0, 100}, &heading, nullptr));
    EXPECT_EQ(m.path_names(), (std::vector<std::string>{"D", "C", "B"}));
    // ...and, once it is used up, heads for the old target.
    m.place({300, 0, 0});
    // The creature stands in D, so the path runs empty, but the target stored with the path wins
    // over the one passed in.
    ASSERT_TRUE(m.nav().steer(m.creature(), {100, 0, 100}, &heading, nullptr));
    EXPECT_EQ(heading, (Point{300, 0, 0}));
    // Past 500 ms it is found again for the new target.
    m.place({0, 0, 0});
    m.w().scene_ms = 1501;
    ASSERT_TRUE(m.nav().steer(m.creature(), {100, 0, 100}, &heading, nullptr));
    EXPECT_EQ(m.path_names(), (std::vector<std::string>{"E", "B"}));
}

TEST(Navigation, AreaProbeRadii) {
    NavMap m(kLine, kLineLinks);
    // An affector of the area group that no link names.
    m.scene().sphere("Rock", {5000, 0, 0}, 0.0f, 10.0f, 0x2000);
    m.nav().build();
    // area_at resizes this object for its probes, so its sphere shows the last radius tried.
    GameObject* probe = m.w().create("NavigationTestSphere", "Actor\\Affector\\Sphere");
    struct Case {
        const char* name;
        Point at;
        const char* area;  // null: none
        float last_radius;
    };
    // At 232 the point is 32 from C's centre: radius 0 misses the 30 sphere, radius 5 reaches 35
    // and hits. With nothing around, the search gives up after 25. Next to Rock it keeps widening
    // up to 400, and still returns null because no link names Rock.
    const Case cases[] = {
        {"inside A", {5, 0, 0}, "A", 0.0f},
        {"just outside C", {232, 0, 0}, "C", 5.0f},
        {"near nothing: 0, 5, 25", {-5000, 0, 0}, nullptr, 25.0f},
        {"among other affectors: 0 to 400", {5000, 0, 0}, nullptr, 400.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject* found = m.nav().area_at(c.at);
        EXPECT_EQ(found, c.area ? m.area(c.area) : nullptr);
        EXPECT_EQ(probe->sphere[1], c.last_radius);
        EXPECT_EQ(probe->sphere[0], 0.0f);
    }
    const std::vector<GameObject*> listed = m.w().affectors();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), probe), 0) << "the probe is not in the scene";
}

TEST(Navigation, FarOutEstimatesEndTheSearch) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Point far;
    };
    // From M, the way to F is about 5e9 in the first case and not a number in the second, where an
    // ordering comparison is false whichever way it is written. Both have to end as a failed
    // search and not as a path.
    for (const Case& c : {Case{"beyond 1e9", {5e9f, 0, 0}}, Case{"not a number", {nan, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        // The goal is reached only through the far area.
        NavMap m({{"S", {0, 0, 0}, 30}, {"M", {100, 0, 0}, 30}, {"F", c.far, 30}, {"G", {0, 0, 200}, 30}},
                 {{"S", "M"}, {"M", "F"}, {"F", "G"}});
        // Out of the area group: a sphere at not-a-number would touch every probe.
        m.area("F")->groups = 0;
        // The links still name F; only its group bits changed, and the world is told so before the
        // graph is built.
        m.w().affectors_changed();
        m.nav().build();
        Navigation::Path& path = m.nav().paths[&m.creature()];
        m.nav().calculate(path, m.creature(), {0, 0, 200});
        EXPECT_TRUE(path.areas.empty());
        // With the stamp at -1e9, the path counts as more than 500 ms old, so the next steer
        // searches again instead of keeping the empty result.
        EXPECT_EQ(path.stamp, -1e9f) << "a failed search leaves the stamp";
    }
}

TEST(Navigation, MoveToOrdersSteerThroughTheAreas) {
    NavMap m(kLine, kLineLinks);
    GameObject::Command order;
    order.kind = 2;
    order.priority = 1.0f;
    order.point = {300, 0, 0};
    m.w().issue_command(m.creature(), order);
    // Running the order brings in the navigation: the waypoint is B's centre and not the order's
    // own point, and the distance is the full 300 along the chain. The order stays queued, as the
    // creature has not arrived.
    m.w().run_commands(&m.creature());
    ASSERT_EQ(m.creature().creature().commands.size(), 1u);
    EXPECT_EQ(m.creature().creature().commands[0].waypoint, (Point{100, 0, 0}));
    EXPECT_FLOAT_EQ(m.creature().creature().commands[0].distance, 300.0f);
}

// The DISABLED_ prefix keeps this out of a normal run. NavigationTrace starts it in a child
// process with the debug variable set and compares the output.
TEST(NavigationTraceChild, DISABLED_Run) {
    NavMap m(kLine, kLineLinks);
    Point heading{};
    // 31 is not a multiple of 30 and must print nothing, although steer runs then too.
    for (std::uint32_t frame : {30u, 31u, 60u}) {
        m.w().frame = frame;
        m.nav().steer(m.creature(), {300, 0, 0}, &heading, nullptr);
    }
}

TEST(NavigationTrace, EveryThirtiethFrame) {
    // The trace lists the areas in walking order, B C D, the reverse of how the path stores them.
    const std::string steps =
        "[nav 30] Walker at A -> D (300 0 0): 3 area(s) B C D; heading for 100 0 0\n"
        "[nav 60] Walker at A -> D (300 0 0): 3 area(s) B C D; heading for 100 0 0\n";
    EXPECT_EQ(testkit::run_child_test("TARNEK_DEBUG_NAV=1", "NavigationTraceChild"), steps) << "links only with dump";
    // With dump, the links come first and only once, grouped by source area: B to E stands among
    // B's links, although kLineLinks has it last.
    EXPECT_EQ(testkit::run_child_test("TARNEK_DEBUG_NAV=dump", "NavigationTraceChild"),
              "[nav link] A (0 0 0 r 30) -> B (100 0 0 r 30)\n"
              "[nav link] B (100 0 0 r 30) -> A (0 0 0 r 30)\n"
              "[nav link] B (100 0 0 r 30) -> C (200 0 0 r 30)\n"
              "[nav link] B (100 0 0 r 30) -> E (100 0 100 r 30)\n"
              "[nav link] C (200 0 0 r 30) -> B (100 0 0 r 30)\n"
              "[nav link] C (200 0 0 r 30) -> D (300 0 0 r 30)\n"
              "[nav link] D (300 0 0 r 30) -> C (200 0 0 r 30)\n"
              "[nav 30] Walker at A -> D (300 0 0): 3 area(s) B C D; heading for 100 0 0\n"
              "[nav 60] Walker at A -> D (300 0 0): 3 area(s) B C D; heading for 100 0 0\n");
}

}  // namespace
