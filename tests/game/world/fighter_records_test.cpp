/*
 * Checks how pilot records turn into derived stats, which point of a fighter is looked at, and how
 * new_resource makes a live object from a description. The tests build their data in memory, put
 * it in a game folder, make a world from it and call the game functions on that world's objects.
 * Objects are addressed by their index in the file, so the order in which they are added matters.
 * In a fighter's description the first reference names the fighter and the second its model, with
 * additions and replacements on top.
 */
#include "game/world/fighter_records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "game/world/world.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

// Object 0 is the pilot because nothing is added before it. The world and folder end with this
// call, so callers work on the returned value alone; an empty optional means the record was
// refused.
std::optional<game::Pilot> pilot_of(const testkit::PilotRecord& record, int difficulty = 2) {
    testkit::SampleData d;
    d.pilot("Ace", record);
    testkit::GameFolder folder;
    folder.add("P", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("P");
    return game::read_pilot(*f, f->objects[0], difficulty);
}

TEST(Pilots, ReadingDerivesTheStats) {
    testkit::PilotRecord record;
    record.ratings = {10, 20, 200, 0};
    record.sex = 1;
    const auto p = pilot_of(record);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Ace");
    EXPECT_EQ(p->ratings, (std::array<float, 4>{10, 20, 200, 0}));
    EXPECT_EQ(p->colors[1][2], 0.85f);
    EXPECT_EQ(p->sex, 1u);
    EXPECT_EQ(p->difficulty, 2);

    // Level 4, variation 1 everywhere.
    const game::VariedStat& left = p->stats.at(1000);
    EXPECT_EQ(left.base, 1.0f);
    // Variation 1 gives a tenth of the base: 0.1 on 1 here, 16 on 160 for stat 1512 below.
    EXPECT_EQ(left.amplitude, 0.1f);
    EXPECT_EQ(left.phase, 7965.0f);
    EXPECT_EQ(left.speed, 1.23f);
    EXPECT_EQ(p->stats.at(1512).base, 160.0f);
    EXPECT_EQ(p->stats.at(1512).amplitude, 16.0f);
    EXPECT_EQ(p->stats.at(1576).base, 1.3f);
    // About 0.429 at difficulty 2. The amplitude of stat 1704 is 0.85 times the skill, about
    // 0.364, so it has to be derived after the skill.
    EXPECT_FLOAT_EQ(p->skill, 1.0f - 2.0f / 3.5f);
    EXPECT_FLOAT_EQ(p->stats.at(1704).amplitude, p->skill * 0.45f + 0.4f * p->skill);
    EXPECT_EQ(p->stats.at(1704).base, 1.0f);

    // The phase is added before scaling: 35 + 7965 = 8000, times 0.001 and 1.23 is 9.84 radians,
    // whose sine of about -0.403 gives a value near 0.96.
    EXPECT_FLOAT_EQ(p->stat(1000, 35.0f), 1.0f + 0.1f * std::sin(0.001f * (35.0f + 7965.0f) * 1.23f));
    EXPECT_EQ(p->stat(42, 1.0f), 1.0f);
    float t = 10.0f;
    p->stat_advance(1000, t);
    // The caller's time moves on by the phase, 10 + 7965; an unknown id yields 1 and leaves the
    // time alone.
    EXPECT_EQ(t, 7975.0f);
    float u = 10.0f;
    EXPECT_EQ(p->stat_advance(42, u), 1.0f);
    EXPECT_EQ(u, 10.0f);
}

TEST(Pilots, DifficultyDecidesTheSkill) {
    struct Case {
        int difficulty;
        float offset;
        float skill;
    };
    // Skill is held between 0.01 and 0.99: difficulty 0 would give 1, and difficulty 8 about
    // -1.29. An offset of 0.5 turns level 1 into 1.5, for a skill of about 0.571.
    for (const Case& c : {Case{0, 0.0f, 0.99f}, Case{2, 0.0f, 1.0f - 2.0f / 3.5f}, Case{8, 0.0f, 0.01f},
                          Case{1, 0.5f, 1.0f - 1.5f / 3.5f}}) {
        auto p = pilot_of({}, c.difficulty);
        ASSERT_TRUE(p);
        p->difficulty_offset = c.offset;
        p->apply_difficulty();
        EXPECT_FLOAT_EQ(p->skill, c.skill) << c.difficulty << " " << c.offset;
    }
}

// One rating out of range or a version of 3 refuses the whole record, whereas a missing sex is
// accepted and reads as 0.
TEST(Pilots, MalformedPilotsAreAbsent) {
    testkit::PilotRecord high;
    high.ratings[2] = 200.5f;
    testkit::PilotRecord negative;
    negative.ratings[0] = -1.0f;
    testkit::PilotRecord version;
    version.version = 3;
    testkit::PilotRecord no_sex;
    no_sex.sex.reset();
    EXPECT_FALSE(pilot_of(high));
    EXPECT_FALSE(pilot_of(negative));
    EXPECT_FALSE(pilot_of(version));
    ASSERT_TRUE(pilot_of(no_sex));
    EXPECT_EQ(pilot_of(no_sex)->sex, 0u);
}

TEST(FocalPoint, AFighterIsLookedAtFromItsPelvis) {
    testkit::SampleData d;
    auto fighter = d.fighter("F", {});
    auto body = d.actor("Body", fighter);
    d.actor("Pelvis", body);
    d.actor("Other", fighter);
    testkit::GameFolder folder;
    folder.add("F", d);
    auto w = testkit::make_world(folder);
    GameObject* f = w->instantiate_file("F");
    // Elements 9 to 11 of a transform are the position. The fighter stands at x = 1 and the pelvis
    // is raised by 2, which gives (1, 2, 0).
    f->local.m[9] = 1.0f;
    f->children[0]->children[0]->local.m[10] = 2.0f;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{1.0f, 2.0f, 0.0f}));
    // The flag is looked at on each call: without it the pelvis found a moment ago is ignored and
    // the object's own position is the answer.
    f->has_fighter_stats = false;
    EXPECT_EQ(game::focal_point(*f), (game::Vec3{1.0f, 0.0f, 0.0f}));
}

TEST(FocalPoint, ACopyOfAFighterFindsItsOwnPelvis) {
    // Each fighter keeps the pelvis it found; a copy made after that must
    // not take its source's.
    testkit::SampleData d;
    auto fighter = d.fighter("F", {});
    d.actor("Pelvis", d.actor("Body", fighter));
    testkit::GameFolder folder;
    folder.add("F", d);
    auto w = testkit::make_world(folder);
    GameObject* f = w->instantiate_file("F");
    f->children[0]->children[0]->local.m[10] = 2.0f;
    EXPECT_EQ(game::focal_point(*f)[1], 2.0f);
    GameObject* g = w->copy_tree(*f, false);
    ASSERT_TRUE(g && g->has_fighter_stats);
    g->children[0]->children[0]->local.m[10] = 5.0f;
    // The second round checks the answers kept from the first: neither fighter may pick up the
    // other's pelvis.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(game::focal_point(*f)[1], 2.0f) << round;
        EXPECT_EQ(game::focal_point(*g)[1], 5.0f) << round;
    }
}

// Indices the tests rely on: 0 Unused, 1 Bot, 2 Arm, 3 the Gun under the arm, 4 the Gun on the
// fighter itself, 5 Model, 6 Laser, 7 the loose Gun, 8 the pilot, and 9 Desc, added by build. An
// object added in between shifts these numbers.
class Resources : public ::testing::Test {
protected:
    Resources() {
        auto fighter = d.fighter("Bot", {});
        auto arm = d.actor("Arm", fighter);
        d.actor("Gun", arm);
        d.actor("Gun", fighter);
        model = d.actor("Model");
        d.actor("Laser");
        d.actor("Gun");
        d.pilot("Ace", {});
    }

    std::unique_ptr<game::World> build(const testkit::ResourceDescription& r, const char* class_path) {
        // Desc must be in the data before the folder takes it, and being added last gives it index
        // 9.
        d.object("Desc", class_path).contents(r.bytes());
        folder.add("R", d);
        return testkit::make_world(folder);
    }

    qb::Guid guid(std::uint32_t index) { return d.builder().object(index).guid(); }

    std::vector<std::string> names(const GameObject* o) {
        std::vector<std::string> out;
        for (const GameObject* c : o->children) out.push_back(c->name);
        return out;
    }

    testkit::SampleData d;
    // The initializer takes index 0 and needs d, so d has to be declared first; the constructor
    // then sets this to the real Model.
    testkit::SampleData::Object model = d.builder().add("Unused", "Thing");
    testkit::GameFolder folder;
};

TEST_F(Resources, AFighterComesWithItsModelAdditionsAndReplacements) {
    testkit::ResourceDescription r;
    r.refs = {guid(1), guid(5)};
    r.additions = {testkit::Ref::local(6)};
    r.replacements = {testkit::Ref::local(7)};
    auto w = build(r, "Description\\Creature\\Fighter");
    const GameObject* desc = w->global_object({w->data.file("R"), 9});
    GameObject* res = game::new_resource(*w, desc, qb::Guid{});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->name, "Bot");
    EXPECT_TRUE(res->is_copy);
    // The fighter's own children come first, then the model, then the addition. A replacement
    // takes the place of the old object, so the order holds.
    EXPECT_EQ(names(res), (std::vector<std::string>{"Arm", "Gun", "Model", "Laser"}));
    // The first "Gun", depth first, is the one under the arm: replaced by a
    // copy of the data's own Gun; the second stays.
    const GameObject* gun = res->children[0]->children[0];
    EXPECT_TRUE(gun->is_copy);
    EXPECT_EQ(gun->image, w->object_for(w->data.file("R"), 7));
    EXPECT_EQ(res->children[1]->image, w->object_for(w->data.file("R"), 4));
}

TEST_F(Resources, TheFighterFactoryMakesFighters) {
    testkit::ResourceDescription r;
    r.refs = {guid(1)};
    auto w = build(r, "Description\\Creature\\Fighter");
    std::vector<qb::ObjectRef> asked;
    GameObject* made = w->create_child(nullptr, "Made", "Actor\\Creature\\QRV2Fighter");
    // With a factory set, new_resource asks it once, with the data reference of the fighter, and
    // returns the very object it gets.
    w->fighter_factory = [&](const qb::ObjectRef& ref) {
        asked.push_back(ref);
        return made;
    };
    const GameObject* desc = w->global_object({w->data.file("R"), 9});
    EXPECT_EQ(game::new_resource(*w, desc, qb::Guid{}), made);
    EXPECT_EQ(asked, (std::vector<qb::ObjectRef>{{w->data.file("R"), 1}}));
    EXPECT_TRUE(made->children.empty());  // one reference: no model
    // Null from the factory is final: the fighter is not copied from the data instead.
    w->fighter_factory = [](const qb::ObjectRef&) { return nullptr; };
    EXPECT_EQ(game::new_resource(*w, desc, qb::Guid{}), nullptr);
}

TEST_F(Resources, APilotResourceCarriesItsPilot) {
    testkit::ResourceDescription r;
    r.refs = {guid(8)};
    auto w = build(r, "Description\\Pilot");
    // Has to be set before new_resource, which gives the pilot the world's difficulty of that
    // moment.
    w->ai_difficulty = 5;
    GameObject* res = game::new_resource(*w, w->global_object({w->data.file("R"), 9}), qb::Guid{});
    ASSERT_TRUE(res && res->pilot);
    EXPECT_EQ(res->pilot->name, "Ace");
    EXPECT_EQ(res->pilot->difficulty, 5);
    EXPECT_EQ(&w->pilots.back(), res->pilot);
}

// An empty list, no description at all and a description made at run time each give null.
TEST_F(Resources, ADescriptionWithoutReferencesMakesNothing) {
    auto w = build({}, "Description\\Pilot");
    EXPECT_EQ(game::new_resource(*w, w->global_object({w->data.file("R"), 9}), qb::Guid{}), nullptr);
    EXPECT_EQ(game::new_resource(*w, nullptr, qb::Guid{}), nullptr);
    EXPECT_EQ(game::new_resource(*w, w->create("Loose", "Description"), qb::Guid{}), nullptr);
}

}  // namespace

namespace {

// A fighter made by NewResource gets its model's objects and paint images,
// as the model preview's do.
TEST(ResourceModel, AFighterModelIsSetUpOnTheResource) {
    testkit::SampleData d;
    auto fighter = d.fighter("Bot", {});
    testkit::add_fighter_filter(d, "Filter", fighter);
    auto skin = testkit::add_fighter_model(d, "Skin", {.images = {"RGBMainBody", "Decal"}, .instantiate = {}, .collect = {}});
    testkit::ResourceDescription r;
    r.refs = {d.builder().object(fighter.index()).guid(), d.builder().object(skin.index()).guid()};
    auto desc = d.object("Desc", "Description\\Creature\\Fighter");
    desc.contents(r.bytes());
    testkit::GameFolder folder;
    folder.add("R", d);
    auto w = testkit::make_world(folder);
    GameObject* res = game::new_resource(*w, w->global_object({w->data.file("R"), desc.index()}), qb::Guid{});
    ASSERT_TRUE(res);
    // Looks among the resource's own children, because the image must point at this filter and not
    // at the one of the fighter in the file.
    GameObject* filter = nullptr;
    for (GameObject* c : res->children)
        if (c->name == "Filter") filter = c;
    ASSERT_TRUE(filter);
    std::vector<std::string> models;
    for (const GameObject* o : res->model_objects) models.push_back(o->name);
    EXPECT_EQ(models, (std::vector<std::string>{"RGBMainBody", "Decal"}));
    EXPECT_EQ(res->model_objects[0]->image_filter, filter);
    EXPECT_TRUE(res->model_objects[0]->is_copy) << "the images of the resource's own copy of the model";
}

}  // namespace
