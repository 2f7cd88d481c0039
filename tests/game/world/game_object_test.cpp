/*
 * Checks the world's basic object: class tests by path, starting values, the creature part made on
 * demand, placement through the parents, and whether an object counts as in the scene. The objects
 * are linked by hand through parent pointers, without a world, so a test controls exactly what the
 * functions read. Placement skips parents that are not actors, whereas the scene test also depends
 * on the class and marks of ancestors.
 */
#include "game/world/game_object.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using game::GameObject;

TEST(GameObject, ClassTest) {
    struct Case {
        const char* class_path;
        const char* path;
        bool is;
    };
    // After the path the class path must end or go on with a backslash, so Actors is not an Actor.
    // The empty path follows the same rule: it fits an empty class path or one that starts with a
    // backslash.
    const Case cases[] = {
        {"Actor", "Actor", true},          {"Actor\\Creature", "Actor", true}, {"Actors", "Actor", false},
        {"Act", "Actor", false},           {"", "", true},                     {"\\X", "", true},
        {"Actor", "", false},              {"Actor\\Creature\\Pilot", "Actor\\Creature", true},
    };
    for (const Case& c : cases) {
        GameObject o;
        o.class_path = c.class_path;
        EXPECT_EQ(o.is(c.path), c.is) << '"' << c.class_path << "\" is \"" << c.path << '"';
    }
}

TEST(GameObject, ConstructionValues) {
    GameObject o;
    // SceneTest shows that 2 alone means low detail only, so the additional 4 is what shows a new
    // object at high detail.
    EXPECT_EQ(o.actor_flags, 6u);
    EXPECT_EQ(o.actor_value, 2u);
    EXPECT_TRUE(o.listed && o.rendered && o.follow_position && o.follow_rotation && o.physics_enabled);
    EXPECT_EQ(o.anim_sequence, -1);
    EXPECT_EQ(o.anim_channel, -2);
    EXPECT_EQ(o.rate_cache, -1);
    EXPECT_EQ(o.team, -1);
    EXPECT_EQ(o.user_index, -1);
    EXPECT_EQ(o.creature().fighter_stats.f(0), 2.6f);
    EXPECT_EQ(o.creature().fighter_stats.f(23), 1.6f);
    EXPECT_EQ(o.creature().fighter_stats.f(24), 0.0f);
    EXPECT_EQ(o.creature().fighter_stats.f(25), 20.0f);
    // Read as a raw word and not through f(), because this slot holds flags.
    EXPECT_EQ(o.creature().fighter_stats.slots[29], 0xF01Fu);
    EXPECT_EQ(o.creature().fighter_stats.slots[53], 0u);
}

// The creature part: reads of an object without one see the defaults a new
// part has and make none; the first write makes it; a copy owns its own.
TEST(GameObject, CreaturePartIsMadeOnTheFirstWriteAndCopiedWithTheObject) {
    GameObject o;
    const GameObject::CreaturePart fresh;
    EXPECT_EQ(o.creature().fighter_stats, fresh.fighter_stats);
    EXPECT_EQ(o.creature().guard_mask, 0xF01Fu);
    EXPECT_EQ(o.creature().next_command_id, 1u);
    EXPECT_TRUE(o.creature().commands_changed && o.creature().executor_acted);
    EXPECT_EQ(o.creature().attack_range_scale, 1.0f);
    EXPECT_EQ(o.creature().global_interest, 1.0f);
    EXPECT_TRUE(o.creature().commands.empty() && o.creature().state_hooks.empty());
    EXPECT_FALSE(o.has_creature_part()) << "reads make no part";

    GameObject::Command order;
    order.id = 7;
    // The first creature_mut makes the part and the next one returns the same part: the command
    // and the stat written here are both found in the copy below.
    o.creature_mut().commands.push_back(order);
    o.creature_mut().fighter_stats.set_f(0, 9.0f);
    ASSERT_TRUE(o.has_creature_part());
    EXPECT_EQ(o.creature().guard_mask, 0xF01Fu) << "a made part starts from the defaults";

    GameObject copy(o);
    ASSERT_TRUE(copy.has_creature_part());
    // A copy that shared the part would empty the original's commands when its own are cleared.
    EXPECT_NE(&copy.creature(), &o.creature());
    EXPECT_EQ(copy.creature().commands.size(), 1u);
    EXPECT_EQ(copy.creature().fighter_stats.f(0), 9.0f);
    copy.creature_mut().commands.clear();
    EXPECT_EQ(o.creature().commands.size(), 1u) << "the copy's part is its own";

    const GameObject plain;
    const GameObject plain_copy(plain);
    EXPECT_FALSE(plain_copy.has_creature_part());
}

// Sets only the position, elements 9 to 11; the rotation in 0 to 8 keeps its default.
qb::Transform moved(float x, float y, float z) {
    qb::Transform t;
    t.m[9] = x;
    t.m[10] = y;
    t.m[11] = z;
    return t;
}

TEST(GameObject, WorldPlacementFollowsTheNearestActorAncestor) {
    GameObject grand, parent, child;
    grand.is_actor = true;
    grand.local = moved(10, 0, 0);
    parent.parent = &grand;  // not an actor: skipped
    parent.local = moved(100, 100, 100);
    child.parent = &parent;
    child.is_actor = true;
    child.local = moved(1, 2, 3);
    // 10 + 1 from grand and the child; the 100 of the parent in between is left out.
    EXPECT_EQ(child.world().m[9], 11.0f);
    EXPECT_EQ(child.world().m[10], 2.0f);

    // An actor that follows neither position nor rotation stands at its local placement, whatever
    // is above it.
    child.follow_position = false;
    child.follow_rotation = false;
    EXPECT_EQ(child.world().m[9], 1.0f);

    child.follow_position = true;  // position only
    EXPECT_EQ(child.world().m[9], 11.0f);

    GameObject lone;
    lone.local = moved(5, 6, 7);
    EXPECT_EQ(lone.world().m[11], 7.0f);
}

// The placement of a chain of actors, each turned and moved a little, some
// following only the position or only the rotation of the one above: the
// same as placing each under the one above by hand, for chains shorter
// than, as long as, and longer than the few actors world() keeps at hand.
TEST(GameObject, WorldPlacementOfChainsOfEveryLength) {
    for (const std::size_t length : {1u, 2u, 3u, 31u, 32u, 33u, 34u, 70u}) {
        // Sized once and never grown, so the parent pointers into it stay valid.
        std::vector<GameObject> chain(length);
        for (std::size_t i = 0; i < length; ++i) {
            GameObject& o = chain[i];
            o.is_actor = true;
            o.parent = i > 0 ? &chain[i - 1] : nullptr;
            o.local = moved(float(i) * 0.5f, 1.0f / float(i + 1), -0.25f * float(i));
            // A small turn about the y axis. 1 - a * a / 2 approximates the cosine, 0.955 at a =
            // 0.3, which is enough because both sides of the comparison use the same numbers.
            const float a = 0.1f * float(i % 7);
            o.local.m[0] = o.local.m[8] = 1.0f - a * a / 2;
            o.local.m[2] = a;
            o.local.m[6] = -a;
            // The two patterns meet at 18, 38 and 58, where the actor follows nothing and the
            // placement starts afresh from its local one.
            o.follow_position = i % 5 != 3;
            o.follow_rotation = i % 4 != 2;
        }
        qb::Transform expected = chain[0].local;
        for (std::size_t i = 1; i < length; ++i) {
            const GameObject& o = chain[i];
            expected = (o.follow_position || o.follow_rotation)
                           ? qb::place_under(expected, o.local, o.follow_position, o.follow_rotation)
                           : o.local;
        }
        // Compared exactly, so world() must combine from the top of the chain down, as the loop
        // does; another grouping could round differently.
        EXPECT_EQ(chain.back().world().m, expected.m) << length << " actors";
    }
}

TEST(GameObject, SceneTest) {
    GameObject root, folder, under_folder, folderish, under_folderish;
    root.is_actor = true;
    folder.class_path = "Folder";
    folder.parent = &root;
    under_folder.is_actor = true;
    under_folder.parent = &folder;
    // Only the exact class Folder keeps the objects below it out of the scene; a class beneath it,
    // such as this one, does not.
    folderish.class_path = "Folder\\Sub";
    folderish.parent = &root;
    under_folderish.is_actor = true;
    under_folderish.parent = &folderish;

    EXPECT_TRUE(game::in_scene(&root));
    EXPECT_TRUE(game::in_scene(&folder));
    EXPECT_FALSE(game::in_scene(&under_folder));
    EXPECT_TRUE(game::in_scene(&under_folderish));

    under_folderish.set_listed(false);
    EXPECT_FALSE(game::in_scene(&under_folderish));
    // Either of the two listed marks is enough.
    under_folderish.set_listed_2(true);
    EXPECT_TRUE(game::in_scene(&under_folderish));

    under_folderish.actor_flags = 2;  // low detail only
    EXPECT_FALSE(game::in_scene(&under_folderish)) << "outside a world: the high detail";
    game::SceneRules rules;
    // Each object holds its own pointer to the rules, so a change in the shared rules reaches them
    // without setting it again.
    for (GameObject* o : {&root, &folder, &under_folder, &folderish, &under_folderish}) o->rules = &rules;
    EXPECT_FALSE(game::in_scene(&under_folderish));
    rules.high_detail = false;
    EXPECT_TRUE(game::in_scene(&under_folderish));
    rules.high_detail = true;

    // An inactive parent hides the object, and so does a template root further up. Each mark is
    // taken back so that the next check depends on one condition alone.
    folderish.set_inactive(true);
    EXPECT_FALSE(game::in_scene(&under_folderish));
    folderish.set_inactive(false);
    root.template_root = true;
    EXPECT_FALSE(game::in_scene(&under_folderish));
    root.template_root = false;
    root.destroyed = 1;
    EXPECT_FALSE(game::in_scene(&root));
    EXPECT_TRUE(game::in_scene(&folder));  // only the object's own mark counts
    EXPECT_FALSE(game::in_scene(nullptr));

    GameObject fresh;  // made at run time, not an actor, no parent
    EXPECT_TRUE(game::in_scene(&fresh));
}

}  // namespace
