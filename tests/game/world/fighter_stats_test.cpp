/*
 * Checks the edges of the fighter stats and pilot formats, and the search for a fighter's pelvis.
 * The version and length of the last chunk in an object's contents decide whether it is a fighter
 * and which stat slots are filled. Pilot records become an optional Pilot whose varied stats come
 * from levels and variations, and partly from the skill that apply_difficulty works out. The focal
 * point tests build trees directly in a world and edit them between calls, because the pelvis once
 * found is kept.
 */
#include "game/world/fighter_records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "game/world/affectors.h"
#include "game/world/world.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

// A pilot read from a description's data, as resources read them.
std::optional<game::Pilot> pilot_from(const testkit::Bytes& contents, int difficulty) {
    // Takes raw bytes so that a test can also pass a record that is cut short or empty.
    testkit::SampleData d;
    d.object("Ace", "Description\\Pilot").contents(contents);
    testkit::GameFolder folder;
    folder.add("P", d);
    auto world = testkit::make_world(folder);
    const qb::ObjectsFile* file = world->data.file("P");
    return game::read_pilot(*file, file->objects.at(0), difficulty);
}

struct StatsCase {
    const char* what;
    testkit::Bytes last_chunk;
    bool fighter;
    std::uint32_t slot29;
    float slot24;
    float slot30;
};

TEST(FighterStats, LastChunkDecides) {
    testkit::FighterStatsRecord r120 = testkit::default_stats_record();
    r120.flags.reset();
    testkit::FighterStatsRecord r126 = testkit::default_stats_record();
    // A stored flag word of 0 gives slot 29 the same default, 0xF01F, as a record without flags,
    // while the 0x55 below is kept. The extension goes to slot 24.
    r126.flags = 0;
    r126.extension = 7.0f;
    r126.more.reset();
    testkit::FighterStatsRecord r222 = testkit::default_stats_record();
    r222.flags = 0x55;
    // 24 floats are 96 bytes, which takes the body from 126 to 222; the first of them lands in
    // slot 30.
    r222.more = std::array<float, 24>{};
    (*r222.more)[0] = 3.5f;
    ASSERT_EQ(r120.body_bytes(), 120u);
    ASSERT_EQ(r126.body_bytes(), 126u);
    ASSERT_EQ(r222.body_bytes(), 222u);

    const StatsCase cases[] = {
        {"100 bytes", testkit::chunk(2, testkit::Bytes(100, 0)), false, 0, 0, 0},
        {"exactly 120", r120.bytes(), true, 0xF01F, 0.0f, 0.0f},
        {"126: flag word 0", r126.bytes(), true, 0xF01F, 7.0f, 0.0f},
        {"222", r222.bytes(), true, 0x55, 0.0f, 3.5f},
        {"version 3", testkit::chunk(3, testkit::Bytes(120, 0)), false, 0, 0, 0},
    };
    testkit::SampleData d;
    for (const StatsCase& c : cases) {
        // The creature chunk goes first so that the chunk under test is the last one.
        testkit::Bytes contents = testkit::CreatureRecord{}.bytes();
        contents.insert(contents.end(), c.last_chunk.begin(), c.last_chunk.end());
        d.object(c.what, "Actor\\Creature\\QRV2Fighter").contents(contents);
    }
    testkit::GameFolder folder;
    folder.add("F", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("F");
    const qb::ObjectsFile* file = world->data.file("F");
    // Objects were added in the order of the cases, so index i in the file belongs to cases[i].
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        const StatsCase& c = cases[i];
        const GameObject* o = world->object_for(file, i);
        ASSERT_TRUE(o) << c.what;
        EXPECT_EQ(o->has_fighter_stats, c.fighter) << c.what;
        if (!c.fighter) continue;
        EXPECT_EQ(o->creature().fighter_stats.slots[29], c.slot29) << c.what;
        EXPECT_EQ(o->creature().fighter_stats.f(24), c.slot24) << c.what;
        EXPECT_EQ(o->creature().fighter_stats.f(30), c.slot30) << c.what;
        for (std::size_t s = 31; s < game::FighterStats::kSlots; ++s) EXPECT_EQ(o->creature().fighter_stats.f(s), 0.0f);
        EXPECT_EQ(o->creature().fighter_stats.f(0), 2.6f) << c.what;
    }
}

struct RatingCase {
    float rating;
    bool read;
};

TEST(Pilot, RatingsLieInZeroTo200) {
    // Both ends of the range are accepted. NaN compares false with everything, so a check for
    // being inside the range refuses it, while a check for being outside would let it through.
    const RatingCase cases[] = {{0.0f, true}, {200.0f, true}, {200.5f, false}, {-0.5f, false}, {NAN, false}};
    for (const RatingCase& c : cases) {
        testkit::PilotRecord r;
        r.ratings[2] = c.rating;
        const auto p = pilot_from(r.bytes(), 2);
        EXPECT_EQ(p.has_value(), c.read) << c.rating;
        if (p) {
            EXPECT_EQ(p->ratings[2], c.rating);
        }
    }
}

TEST(Pilot, MalformedRecordsAreAbsent) {
    testkit::PilotRecord wrong = {};
    wrong.version = 3;
    EXPECT_FALSE(pilot_from(wrong.bytes(), 2));
    // Half a record and an empty one also give no pilot, rather than one filled up with defaults.
    testkit::Bytes cut = testkit::PilotRecord{}.bytes();
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(pilot_from(cut, 2));
    EXPECT_FALSE(pilot_from(testkit::Bytes{}, 2));
    testkit::PilotRecord no_sex;
    no_sex.sex.reset();
    ASSERT_TRUE(pilot_from(no_sex.bytes(), 2));
    testkit::PilotRecord sex;
    sex.sex = 1;
    EXPECT_EQ(pilot_from(sex.bytes(), 2)->sex, 1u);
}

struct SkillCase {
    int difficulty;
    float offset;
    float skill;
};

TEST(Pilot, SkillFromDifficulty) {
    // The offset counts twice, once through the truncated level.
    const SkillCase cases[] = {
        {2, 0.0f, 1.0f - 2.0f / 3.5f},
        {0, 0.0f, 0.99f},
        {1, 0.5f, 1.0f - (1.0f + 0.5f) / 3.5f},
        {4, 0.0f, 0.01f},
        {1, 1.2f, 1.0f - (2.0f + 1.2f) / 3.5f},
    };
    for (const SkillCase& c : cases) {
        auto p = pilot_from(testkit::PilotRecord{}.bytes(), c.difficulty);
        ASSERT_TRUE(p);
        p->difficulty_offset = c.offset;
        // Setting the offset does not touch the derived values; this call works out the skill and
        // the amplitude of stat 1704 again.
        p->apply_difficulty();
        EXPECT_FLOAT_EQ(p->skill, c.skill) << c.difficulty << " " << c.offset;
        // level 4 of the stored record: difficulty table 0.45.
        EXPECT_FLOAT_EQ(p->stats.at(1704).amplitude, p->skill * 0.45f + 0.4f * p->skill);
        EXPECT_EQ(p->stats.at(1704).base, 1.0f);
    }
}

TEST(Pilot, DerivedStats) {
    testkit::PilotRecord r;
    r.stats[0] = {.level = 4, .variation = 3, .shape = 0};    // 1000
    r.stats[14] = {.level = 2, .variation = 9, .shape = 9};   // 1448: variation off the table
    r.stats[16] = {.level = 3, .variation = 1, .shape = 0};   // 1512, attack range
    r.stats[27] = {.level = 7, .variation = 2, .shape = 0};   // 1576, urgency
    r.stats[25] = {.level = 20, .variation = 1, .shape = 0};  // 1960: level off the table
    const auto p = pilot_from(r.bytes(), 2);
    ASSERT_TRUE(p);
    const game::VariedStat& a = p->stats.at(1000);
    EXPECT_EQ(a.base, float(std::pow(1.0f, 0.5f)));
    // Variation 3 means 0.4 of the base; further down, variation 1 means 0.1 and variation 2 means
    // 0.2.
    EXPECT_FLOAT_EQ(a.amplitude, a.base * 0.4f);
    EXPECT_EQ(a.phase, 7965.0f);
    EXPECT_EQ(a.speed, 1.23f);
    const game::VariedStat& c = p->stats.at(1448);
    EXPECT_FLOAT_EQ(c.base, std::pow(0.3f, 0.7f));
    // A variation off the table counts as a factor of 1, so the amplitude equals the base, about
    // 0.43.
    EXPECT_EQ(c.amplitude, c.base);
    EXPECT_EQ(p->stats.at(1512).base, 120.0f);
    EXPECT_FLOAT_EQ(p->stats.at(1512).amplitude, 12.0f);
    // Level 7 has base 3.5, yet the amplitude starts from 2.0: 2.0 * 0.2 = 0.4, where the base
    // would give 0.7.
    EXPECT_EQ(p->stats.at(1576).base, 3.5f);
    EXPECT_FLOAT_EQ(p->stats.at(1576).amplitude, 2.0f * 0.2f);  // from the level table, not recomputed
    // A level off the table gives a base of 0, and the rest of the record is still read.
    EXPECT_EQ(p->stats.at(1960).base, 0.0f);
    EXPECT_EQ(p->stat(4242, 10.0f), 1.0f);
    float t = 5.0f;
    EXPECT_EQ(p->stat_advance(4242, t), 1.0f);
    EXPECT_EQ(t, 5.0f);
}

TEST(Pilot, VariedStatShapes) {
    game::VariedStat s{.level = 0, .variation = 0, .shape = 2, .base = 1.0f, .amplitude = 2.0f, .phase = 10.0f,
                       .speed = 3.0f};
    // With shape 2 the sine is taken of 0.004 * 45 = 0.18, so the value is about 1.36. The
    // comparison is exact, and float rounding depends on grouping, so the parentheses matter.
    EXPECT_EQ(s.value(5.0f), 1.0f + 2.0f * std::sin(0.004f * ((5.0f + 10.0f) * 3.0f)));
    s.shape = 7;
    // Shape 7 uses no sine: (5 + 10) * 3 = 45 is multiplied by the amplitude as it is, giving 91.
    EXPECT_EQ(s.value(5.0f), 1.0f + 2.0f * 45.0f);
    float t = 5.0f;
    EXPECT_EQ(s.advance(t), 1.0f + 2.0f * 45.0f);
    // Only the phase is added to the time, 5 + 10; the speed has no part in it.
    EXPECT_EQ(t, 15.0f);
}

TEST(FocalPoint, TheFirstPelvisBreadthFirst) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    GameObject* f = world->create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
    f->local.m[9] = 5.0f;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 0, 0}));  // not a fighter yet
    f->has_fighter_stats = true;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 0, 0}));
    GameObject* deep = world->create_child(world->create_child(f, "Leg", "Actor"), "Pelvis", "Actor");
    deep->local.m[10] = 1.0f;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 1, 0}));
    // Made later than the pelvis under Leg but one level nearer to the fighter, so it wins. The
    // new child must also make the kept answer give way.
    GameObject* near = world->create_child(f, "Pelvis", "Actor");
    near->local.m[10] = 2.0f;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 2, 0}));
}

TEST(FocalPoint, ThePelvisFoundLastStandsOnlyWhileTheTreeDoes) {
    // The answer is kept from call to call: each edit of the tree below the
    // fighter (a rename, a destroy, a move) shows in the next one, and so
    // does every move of the pelvis itself.
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    GameObject* f = world->create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
    f->has_fighter_stats = true;
    f->local.m[9] = 5.0f;
    GameObject* leg = world->create_child(f, "Leg", "Actor");
    GameObject* deep = world->create_child(leg, "Pelvis", "Actor");
    deep->local.m[10] = 1.0f;
    GameObject* arm = world->create_child(f, "Arm", "Actor");
    arm->local.m[10] = 2.0f;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 1, 0}));
    // Moving the pelvis needs no notice to the world, since its position is read on each call.
    deep->local.m[10] = 1.5f;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 1.5f, 0}));

    // Writing the name directly tells the world nothing, so object_renamed has to follow. Arm is a
    // direct child and now comes before the deeper pelvis.
    arm->name = "Pelvis";
    world->object_renamed();
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 2, 0}));
    // Unlike the edits by hand, destroy needs no notice after it; the search falls back to the
    // pelvis under Leg.
    world->destroy(arm);
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 1.5f, 0}));

    // An edit by hand has to cut both ends of the link, the parent's list and the child's pointer,
    // and then call tree_changed. The object itself lives on and is hung under the fighter again
    // below.
    std::erase(leg->children, deep);
    deep->parent = nullptr;
    game::tree_changed(*world);
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 0, 0}));
    deep->parent = f;
    f->children.push_back(deep);
    game::tree_changed(*world);
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{5, 1.5f, 0}));
}

}  // namespace
