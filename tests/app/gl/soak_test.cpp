// Soaks of a drawn match: what the renderers make at their reset points
// (arena reloads, model switches, new matches) is released there, so live
// GL objects stay flat (a counting wrapper over the entry points); repeated
// matches keep GL objects and resident memory flat. Short here; the long
// soak (100,000 frames) is the frame benchmark's.
#include "drawn_sample.h"

namespace {

using namespace drawn;

TEST(Soak, ArenaReloadsAndModelSwitchesLeaveLiveGlObjectsFlat) {
    DrawnSample s;
    s.frames(5);
    testkit::GlCounter counter;
    Live first;
    for (int round = 1; round <= 20; ++round) {
        // The reflections switch reloads the arena and the fighters' models.
        s.fe.render.reflections = !s.fe.render.reflections;
        ++s.fe.render.serial;
        s.frames(2);
        if (round % 4 == 0) s.new_match();
        s.frames(3);
        // The first reload and the first new match make what the view keeps
        // from then on.
        if (round == 4) first = live(counter);
        if (round >= 4) {
            EXPECT_EQ(live(counter), first) << "round " << round;
        }
    }
    std::printf("live GL objects after 20 reloads: %s\n", text(live(counter)).c_str());
}

std::size_t live_objects(const game::World& w) {
    return std::size_t(std::count_if(w.objects.begin(), w.objects.end(),
                                     [](const game::GameObject& o) { return !o.destroyed; }));
}

TEST(Soak, RepeatedMatchesKeepGlObjectsAndResidentMemoryFlat) {
    // Ten matches of 300 frames; the figures after the third and the last
    // must match (the first ones warm the allocators and caches up): live
    // GL objects and live game objects. Script memory is printed: a
    // destroyed object's handle goes back once nothing names it, so its top
    // stays nearly where the third match left it. What
    // the renderers make does not depend on the frame's size: a small one
    // keeps the drawing cheap.
    DrawnSample s(320, 240);
    testkit::GlCounter counter;
    std::uint32_t script_top = 0;
    std::size_t resident = 0, objects = 0;
    Live gl;
    for (int match = 1; match <= 10; ++match) {
        s.frames(300);
        s.new_match();
        if (match == 3) {
            script_top = s.fe.world->memory.top();
            resident = resident_kb();
            objects = live_objects(*s.fe.world);
            gl = live(counter);
        }
    }
    std::printf("after 3 matches: script %u B, %zu objects, resident %zu kB; after 10: script %u B, %zu objects, "
                "resident %zu kB; GL %s\n",
                script_top, objects, resident, s.fe.world->memory.top(), live_objects(*s.fe.world), resident_kb(),
                text(live(counter)).c_str());
    EXPECT_EQ(live(counter), gl);
    EXPECT_EQ(live_objects(*s.fe.world), objects);
    // Sanitizers' quarantine keeps freed memory a while: a generous bound.
    EXPECT_LT(resident_kb(), resident + resident / 4 + 8192);
}

TEST(Soak, ALongScreenshotRunKeepsItsMemory) {
    // Nothing shows a screenshot run's frames, but each must reach the
    // driver as a swap would send it: llvmpipe keeps the commands of every
    // unflushed frame (some 140 KB of a 1024 x 768 frame), 2,000 frames some
    // 280 MB. The first 1,000 frames warm up (a sanitizer's quarantine of
    // freed memory fills in them); the next 1,000 must add nothing. A small
    // frame keeps the whole scene's drawing cheap enough for every CI run.
    DrawnSample s(320, 240);
    testing::internal::CaptureStdout();
    s.fe.options.command.frames = 1000;
    app::frame_loop(s.fe);
    const std::size_t before = resident_kb();
    s.fe.options.command.frames = 2000;
    app::frame_loop(s.fe);
    testing::internal::GetCapturedStdout();
    const std::size_t after = resident_kb();
    std::printf("resident after 1000 frames %zu kB, after 2000 frames %zu kB\n", before, after);
    EXPECT_LT(after, before + 64 * 1024);
}

}  // namespace
