// Attack trailers: a fighter's four ribbons, made in limb order from the
// stats, the emitter values and the "AttackTrailer" property; colour ramps;
// points per creature tick; ageing before each drawn frame, and the bounds
// that hold when nothing draws.
#include <gtest/gtest.h>

#include "particle_fixture.h"
#include "testkit/fighter_builders.h"

namespace {

using game::AttackTrailer;
using game::GameObject;
using game::Rgba;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// A fighter whose stats give each limb its own offset and span, with an
// emitter value for the right hand only and an "AttackTrailer" property.
struct Trailers : testing::Test {
    ParticleData d;
    std::unique_ptr<ParticleScene> s;
    GameObject* fighter = nullptr;

    // The records must be complete before the scene is made, since the scene takes the bytes of
    // the data at that moment. Objects added to d later would not reach the world.
    Trailers() {
        testkit::FighterRecord record;
        std::array<float, 24> more{};
        // The values run from 1 to 24, so each number names its own place: six per limb, three for
        // the offset and three for the span.
        for (std::size_t i = 0; i < 24; ++i) more[i] = float(i + 1);
        record.stats.more = more;
        const auto image = d.data().object("AttackTrailer", "Image\\Standard");
        auto f = d.data().fighter("Bot", record);
        f.links(testkit::property_links({particles_test::ref(image)}));
        const auto fist = d.actor("Fist", {}, f, {0, 10, 0});
        // Only the right hand gets an emitter, so the other three trailers serve as the case
        // without one.
        d.data()
            .object("RightPunchTrailerEmitter", "Value\\ObjectReference", f)
            .links(testkit::reference_lists_links({{{particles_test::ref(fist)}}}));
        s = std::make_unique<ParticleScene>(d);
        fighter = s->enter("Bot");
    }
    game::ParticleSystem& ps() { return s->ps(); }
    // Index 1 is the right hand. The first call makes the whole set, so a test needs no other
    // setup.
    AttackTrailer& right() { return *ps().trailer(fighter, 1); }
    // One creature tick's point, as the world's creature tick makes it.
    void tick() {
        // The count goes up first because points are placed in time by it; a gap in the count is
        // what breaks a ribbon.
        ++fighter->tick_count;
        ps().tick_trailers(fighter);
    }
};

TEST_F(Trailers, TheFirstCallMakesAllFourInLimbOrder) {
    // Asking for the third limb first shows that the order of creation does not depend on which
    // one is wanted.
    AttackTrailer* left_foot = ps().trailer(fighter, 2);
    ASSERT_NE(left_foot, nullptr);
    const auto& set = ps().trailer_sets.at(fighter);
    const char* names[] = {"LeftHandTrailer", "RightHandTrailer", "LeftFootTrailer", "RightFootTrailer"};
    // The stats keep right hand, left hand, right foot, left foot.
    const float first[] = {7, 1, 19, 13};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(set[i].object->name, names[i]);
        EXPECT_EQ(set[i].object->class_path, "Mesh\\AttackTrailer");
        EXPECT_EQ(set[i].object->parent, nullptr);
        EXPECT_EQ(set[i].offset, (game::Vec3{first[i], first[i] + 1, first[i] + 2})) << names[i];
        EXPECT_EQ(set[i].span, (game::Vec3{first[i] + 3, first[i] + 4, first[i] + 5})) << names[i];
        EXPECT_EQ(set[i].image.info().name, "AttackTrailer");
        EXPECT_EQ(set[i].life, 30.0f);
        EXPECT_EQ(ps().trailer_of(set[i].object), &set[i]);
    }
    EXPECT_EQ(left_foot, &set[2]);
    ASSERT_NE(set[1].emitter, nullptr);
    EXPECT_EQ(set[1].emitter->name, "Fist");
    // The fighter is a copy of the data tree, so the reference must lead to the copied fist, not
    // to the one in the data.
    EXPECT_EQ(set[1].emitter->parent, fighter) << "the one in the fighter's own tree";
    EXPECT_EQ(set[0].emitter, nullptr);
    EXPECT_EQ(ps().trailer(fighter, 2), left_foot) << "made once";
    EXPECT_EQ(ps().trailer(fighter, 4), nullptr);
    EXPECT_EQ(ps().trailer(fighter, -1), nullptr);
    EXPECT_EQ(ps().trailer(nullptr, 0), nullptr);
}

TEST_F(Trailers, SetColourThenContinueIsRedAtOnce) {
    AttackTrailer& t = right();
    // Passing the current fourth component back keeps it unchanged while the other three ramp to
    // red in one step.
    t.ramp_toward({1, 0, 0, t.colour[3]}, 1);
    t.continuing = true;
    tick();
    ASSERT_EQ(t.points.size(), 1u);
    EXPECT_EQ(t.points[0].colour, (Rgba{1, 0, 0, 0}));
    // The point: the fist's placement applied to the offset, the span turned.
    EXPECT_EQ(t.points[0].position, (game::Vec3{1, 12, 3}));
    EXPECT_EQ(t.points[0].span, (game::Vec3{4, 5, 6}));
    EXPECT_TRUE(t.points[0].breaks);
    EXPECT_EQ(t.points[0].decay, 1.0f / 30.0f);
}

TEST_F(Trailers, StoppingFadesToBlackInEightTicks) {
    AttackTrailer& t = right();
    t.ramp_toward({1, 0, 0, 0}, 0);  // red at once
    t.colour = {1, 0, 0, 0};
    Rgba expected = t.colour;
    // An eighth of the way from red to (0, 0, 0, 1), so three ticks give (0.625, 0, 0, 0.375).
    // Eighths are exact in binary, which allows the comparison without a tolerance.
    const Rgba step{-0.125f, 0, 0, 0.125f};
    for (int i = 0; i < 8; ++i) {
        tick();
        for (int c = 0; c < 4; ++c) expected[std::size_t(c)] += step[std::size_t(c)];
        EXPECT_EQ(t.colour, expected) << i;
    }
    EXPECT_EQ(t.colour, (Rgba{0, 0, 0, 1}));
    const std::size_t points = t.points.size();
    EXPECT_EQ(points, 8u) << "made while the colour at the tick's start was lit";
    // This tick starts with the faded colour, so it adds no point, whereas the eighth still
    // started lit.
    tick();
    EXPECT_EQ(t.points.size(), points);
}

TEST_F(Trailers, AHardAttackRampsUpInEightTicksAndLivesFifty) {
    AttackTrailer& t = right();
    t.life = 50;
    t.ramp_toward({0.1f, 0.1f, 0.3f, t.colour[3]}, 8);
    for (int i = 0; i < 8; ++i) {
        // The flag lasts for one tick and has to be set again before each; a tick without it
        // starts the fade.
        t.continuing = true;
        tick();
    }
    EXPECT_FLOAT_EQ(t.colour[0], 0.1f);
    EXPECT_FLOAT_EQ(t.colour[2], 0.3f);
    EXPECT_EQ(t.colour[3], 0.0f);
    // The decay is one over the life at the time the point is made, so the life has to be set
    // before the ticks.
    EXPECT_EQ(t.points.back().decay, 1.0f / 50.0f);
}

TEST_F(Trailers, ASetColourWithoutContinueFadesAndComesBackOnContinue) {
    AttackTrailer& t = right();
    t.ramp_toward({1, 0, 0, 0}, 1);
    t.continuing = true;
    tick();  // red
    t.ramp_toward({0, 1, 0, 0}, 1);
    tick();  // not continued: the fade starts
    // The fade replaces the target only. The colour asked for is kept in requested, which is how a
    // later continue can return to green without another ramp call.
    EXPECT_EQ(t.target, (Rgba{0, 0, 0, 1}));
    EXPECT_EQ(t.requested, (Rgba{0, 1, 0, 0}));
    t.continuing = true;
    tick();  // back toward the colour asked for, in one step
    EXPECT_EQ(t.colour, (Rgba{0, 1, 0, 0}));
    EXPECT_EQ(t.target, t.requested);
}

TEST_F(Trailers, NoEmitterNoPoints) {
    AttackTrailer& t = *ps().trailer(fighter, 0);
    t.ramp_toward({1, 1, 1, 1}, 1);
    for (int i = 0; i < 5; ++i) {
        t.continuing = true;
        tick();
    }
    EXPECT_TRUE(t.points.empty());
    EXPECT_EQ(t.colour, (Rgba{1, 1, 1, 1})) << "the colour logic goes on";
}

TEST_F(Trailers, APointAfterAMissedTickBreaksTheRibbon) {
    AttackTrailer& t = right();
    t.ramp_toward({1, 0, 0, 0}, 0);
    t.continuing = true;
    tick();
    // The points fall on ticks n, n + 2 and n + 3, so only the third follows its predecessor
    // directly.
    ++fighter->tick_count;  // a creature tick without a point
    t.continuing = true;
    tick();
    t.continuing = true;
    tick();
    ASSERT_EQ(t.points.size(), 3u);
    EXPECT_TRUE(t.points[0].breaks) << "the first";
    EXPECT_TRUE(t.points[1].breaks) << "two ticks after the one before";
    EXPECT_FALSE(t.points[2].breaks);
}

TEST_F(Trailers, PointsAgeByCreatureTicksBeforeEachDrawnFrame) {
    AttackTrailer& t = right();
    t.ramp_toward({1, 0, 0, 0}, 0);
    for (int i = 0; i < 2; ++i) {
        t.continuing = true;
        tick();
    }
    // Ageing counts the ticks since processed_tick. Setting it to the present means that exactly
    // 29 are charged by the next call.
    t.processed_tick = fighter->tick_count;
    fighter->tick_count += 29;
    ps().process_trailers();
    ASSERT_EQ(t.points.size(), 2u) << "aged by 29 ticks of 30";
    // Written as the decay times the ticks, because 1 - 29 / 30 may round differently and the
    // comparison is exact.
    EXPECT_EQ(t.points[0].life, 1.0f - (1.0f / 30.0f) * 29.0f);
    EXPECT_EQ(t.points[0].fade, 0.0f) << "the fade before this ageing";
    fighter->tick_count += 2;
    ps().process_trailers();
    EXPECT_TRUE(t.points.empty()) << "aged by 31";
}

TEST_F(Trailers, ASinglePointIsNotAged) {
    AttackTrailer& t = right();
    t.ramp_toward({1, 0, 0, 0}, 0);
    t.continuing = true;
    tick();
    fighter->tick_count += 100;
    ps().process_trailers();
    ASSERT_EQ(t.points.size(), 1u);
    EXPECT_EQ(t.points[0].life, 1.0f);
    // The ticks are marked as processed although nothing aged, so they are not charged to the
    // point once a second one joins it.
    EXPECT_EQ(t.processed_tick, fighter->tick_count);
}

TEST_F(Trailers, WithoutDrawingOldPointsStillGo) {
    AttackTrailer& t = right();
    t.ramp_toward({1, 0, 0, 0}, 0);
    for (int i = 0; i < 3000; ++i) {
        t.continuing = true;
        tick();
    }
    // With a life of 30, the oldest point kept is 31 ticks behind the newest, which makes 32
    // points. Their life is still 1, so the limit works from tick counts and not from ageing.
    EXPECT_EQ(t.points.size(), 32u) << "life + 1 creature ticks of points, with no ageing at all";
    EXPECT_EQ(t.points.front().life, 1.0f);
}

TEST_F(Trailers, AGoneFightersTrailersAgeByTheWorldsTicksThenGo) {
    AttackTrailer& t = right();
    t.ramp_toward({1, 0, 0, 0}, 0);
    for (int i = 0; i < 3; ++i) {
        t.continuing = true;
        tick();
    }
    // Brings the processed tick up to date, so that the ageing below comes from the world's frames
    // alone. Forty of them exceed the life of 30.
    ps().process_trailers();
    ASSERT_EQ(t.points.size(), 3u);
    // Out of the scene its creature ticks stop; the world's go on.
    fighter->set_inactive(true);
    s->w().frame += 40;
    ps().process_trailers();
    EXPECT_TRUE(t.points.empty());

    // The object is noted now because t belongs to the set that goes away with the fighter.
    // Afterwards the pointer serves only as a key for the lookup.
    GameObject* own = t.object;
    s->w().destroy(fighter);
    // The set is dropped during a world tick, so one has to run after the fighter is destroyed.
    s->tick();
    EXPECT_TRUE(ps().trailer_sets.empty()) << "forgotten with the fighter";
    EXPECT_EQ(ps().trailer_of(own), nullptr);
}

}  // namespace
