// The music player against a world of plain records: the music speaker's
// record changes as the music system's natives would change it, and the
// player's answers (almost over, ended) change it back.
#include "audio/music_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>

#include "audio/mixer.h"
#include "audio/music/band.h"
#include "audio/music/performance.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace {

using namespace testkit::music;
using audio::MusicPlayer;
using audio::MusicWorld;

// An object of the game world. The player gets its address as an opaque handle, so an object has
// to stay in place while a player knows it. The default class path is the one the player accepts
// as music.
struct FakeObject {
    explicit FakeObject(std::string name = "", std::string class_path = "Noise2\\DirectMusicSegment")
        : name(std::move(name)), class_path(std::move(class_path)) {}
    std::string name;
    std::string class_path;
    Bytes contents;
    const FakeObject* container = nullptr;
    std::map<int, const FakeObject*> jumps;  // mood -> the next noise
};

// The world's side as the music system keeps it, with its Play, Stop and
// mood commands.
class FakeWorld : public MusicWorld {
public:
    bool has_music_system() const override { return true; }
    float music_volume() const override { return volume; }
    Speaker music_speaker() override { return record; }
    std::uint32_t frame() const override { return 0; }
    std::string_view name(Object o) const override { return object(o)->name; }
    std::string_view class_path(Object o) const override { return object(o)->class_path; }
    // Takes a null handle, giving no bytes; name(), class_path() and container() follow the handle
    // unchecked.
    std::vector<std::uint8_t> contents(Object o) const override { return o ? object(o)->contents : Bytes{}; }
    Object container(Object noise) const override { return object(noise)->container; }
    // Answers the warning that the music is about to run out. If the active noise has a jump for
    // the current mood, it is queued: play_count rises so the player sees a new command, and queue
    // tells it to wait for the current segment's end. Without a jump the record stays as it is and
    // the music ends.
    void segment_almost_over(Object) override {
        ++almost_over;
        const auto* noise = object(record.active_noise);
        const auto next = noise ? noise->jumps.find(mood) : std::map<int, const FakeObject*>::const_iterator{};
        if (!noise || next == noise->jumps.end()) return;
        ++record.play_count;
        record.active_noise = next->second;
        record.playing = true;
        record.queue = true;
    }
    // Clears playing without raising play_count, so the end is not mistaken for a new command.
    void segment_ended(Object) override {
        ++ended;
        record.playing = false;
    }
    void fault(Object o, const std::string& message) override { said.push_back("error: " + message + " (" + std::string(name(o)) + ")"); }
    void warn(Object o, const std::string& message) override { said.push_back("warning: " + message + " (" + std::string(name(o)) + ")"); }

    // Starts a noise at once, since queue is false. play_count rises even if the noise is the same
    // as before, which is what sets a repeated play apart from no command.
    void play(const FakeObject* noise) {
        record.queue = false;
        record.active_noise = noise;
        record.playing = noise != nullptr;
        ++record.play_count;
    }
    // Counts as a command like play() does, but leaves active_noise in place.
    void stop() {
        ++record.play_count;
        record.playing = false;
    }

    static const FakeObject* object(Object o) { return static_cast<const FakeObject*>(o); }

    // speaker is declared after record and so constructed after it; here its address is taken and
    // nothing is read from it.
    Speaker record{&speaker, 0, false, false, nullptr};
    FakeObject speaker{"Speaker", "UniqueActorProperty\\Speaker"};
    float volume = 0.6f;
    int mood = 0;
    int almost_over = 0;
    int ended = 0;
    std::vector<std::string> said;  // faults and warnings, with the object they were said of
};

// Refers to the style made by style() with the same name and seed; a different seed would give
// another id.
Reference style_ref(const std::string& name, std::uint32_t seed) {
    return Reference().object(guid(seed)).name(name).file(name + ".sty");
}

// The style takes the id of seed and its part that of seed + 1, which the pattern's reference
// repeats. Styles used together therefore need seeds at least two apart. With no notes the style
// plays silence.
Style style(const std::string& name, std::uint32_t seed, std::vector<Note> notes) {
    Part part = Part().guid(guid(seed + 1));
    for (const Note& n : notes) part.note(n);
    return Style().guid(guid(seed)).name(name).part(part).pattern(Pattern().part(PartRef{guid(seed + 1), 0}));
}

// All bands made here share one id, so tests tell them apart by name. The instrument asks for
// "gm.dls", which has to match the collection named "GM" in the container.
Band band(const std::string& name, std::uint8_t volume = 127) {
    return Band().guid(guid(0xBA)).name(name).instrument(
        Instrument().patch(0).flags(0x41).volume(volume).dls(Reference().object(guid(0xD150)).name("GM").file("gm.dls")));
}

// A note of one beat, 768 ticks. With four grids to a beat, as the Loud style uses it, grids 0, 4,
// 8 and 12 are the four beats of a measure.
Note a440(std::uint32_t grid) {
    Note n;
    n.grid = grid;
    n.value = 69;
    n.play_mode = 0;
    n.duration = 768;
    return n;
}

// The music of the tests: a container of two styles (one silent, one
// playing A4 on every beat), a band and a sine collection named "GM", and
// noises whose contents hold their segment after a few other bytes.
struct Music {
    Music() {
        container.name = "Music";
        container.class_path = "DirectMusicContainer";
        container.contents = Container()
                                 .object(style("Quiet", 0x100, {}).chunk())
                                 .object(style("Loud", 0x200, {a440(0), a440(4), a440(8), a440(12)}).chunk())
                                 .object(band("First").chunk())
                                 .object(band("Second", 10).chunk())
                                 .object(Dls(sine_collection(0)).name("GM").chunk())
                                 .bytes();
        // Five bytes in front keep the RIFF from starting at offset 0, so the player has to search
        // for it, as it does in the noises below.
        container.contents.insert(container.contents.begin(), {1, 2, 3, 4, 5});
        // 3072 ticks are 4 beats of 768, at tempo 120 half a second each: 2 s. One repeat plays
        // the segment twice, 4 s.
        quiet = noise("Quiet", Segment().name("Quiet").length(3072).repeats(1).tempo(0, 120).style(0, style_ref("Quiet", 0x100)).command({}));
        loud = noise("Loud", Segment().name("Loud").length(3072).tempo(0, 120).style(0, style_ref("Loud", 0x200)).command({}));
    }
    FakeObject noise(const std::string& name, const Segment& segment) {
        FakeObject o{name};
        o.contents = {'x', 'y'};
        const Bytes riff = segment.bytes();
        o.contents.insert(o.contents.end(), riff.begin(), riff.end());
        // Points at this Music's own container, so a copied or moved Music would hold noises that
        // still refer to the old one.
        o.container = &container;
        return o;
    }
    FakeObject container;
    FakeObject quiet;  // 2 s, once repeated: 4 s
    FakeObject loud;  // 2 s
};

constexpr int kRate = 44100;

// Mixes `frames` in buffers of `block` and updates after each, as the
// front end and the device would; returns the music.
std::vector<float> run(MusicPlayer& player, FakeWorld& world, std::size_t frames, std::size_t block = 1000) {
    std::vector<float> out(frames * 2, 0.0f);
    for (std::size_t done = 0; done < frames; done += block) {
        // The last buffer may be shorter, so exactly the requested number of frames is mixed.
        const std::size_t n = std::min(block, frames - done);
        // Mixing comes before the update, so a test that has just given a command must update once
        // itself; otherwise the first buffer is mixed without it.
        player.mix(out.data() + 2 * done, n);
        player.update(world);
    }
    return out;
}

// Level of the left channel over frames from..to of interleaved stereo. The end is cut to the
// buffer, and an empty range gives 0, so a check for silence needs a range inside the buffer to
// mean something.
double rms(const std::vector<float>& stereo, std::size_t from, std::size_t to) {
    double sum = 0;
    to = std::min(to, stereo.size() / 2);
    for (std::size_t i = from; i < to; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

TEST(MusicPlayer, FindsTheFirstCompleteRiff) {
    const Bytes riff = Chunk::riff("ABCD", {Chunk::plain("data", Bytes{1, 2, 3})}).bytes();
    Bytes lying = riff;
    // Byte 4 is the low byte of the RIFF's size. 200 is more than even the two copies in the
    // second case hold together, so the search must go on to the honest one.
    lying[4] = 200;  // claims more than there is
    Bytes both = lying;
    both.insert(both.end(), riff.begin(), riff.end());
    const struct {
        const char* name;
        Bytes contents;
        Bytes expected;
    } cases[] = {
        {"at the start", riff, riff},
        {"after a lying one", both, riff},
        {"cut short", Bytes(riff.begin(), riff.end() - 1), {}},
        {"too short", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MusicPlayer::riff_of(c.contents), c.expected);
    }
}

TEST(MusicPlayer, ResolvesNamesWithoutCaseAndExtension) {
    Music music;
    // The name has a dot of its own. Asking for it whole, in any case, finds it; "@odd" does not,
    // so the stored name is not cut at the dot.
    music.container.contents =
        Container().object(band("@Odd.Name").chunk()).object(Dls(sine_collection(0)).name("GM").chunk()).bytes();
    FakeWorld world;
    MusicPlayer player(kRate);
    player.add_container(world, &music.container);
    const struct {
        const char* asked;
        bool found;
    } cases[] = {{"GM.DLS", true}, {"gm", true}, {"@ODD.NAME", true}, {"@odd", false}, {"odd", false}, {"nothing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        std::uint64_t length = 0;
        // resolve is called as the loader would call it, with the player as its context. The bytes
        // found belong to the caller, hence the Dm_free, which here also gets the null of a name
        // not found.
        void* bytes = MusicPlayer::resolve(&player, c.asked, &length);
        EXPECT_EQ(bytes != nullptr, c.found);
        EXPECT_EQ(length != 0, c.found);
        Dm_free(bytes);
    }
}

TEST(MusicPlayer, SegmentsComeFromMusicNoisesOnly) {
    Music music;
    FakeWorld world;
    MusicPlayer player(kRate);
    // A copy with good contents and another class path, so the refusal can come only from the
    // class.
    FakeObject sound = music.loud;
    sound.class_path = "Noise2";
    EXPECT_EQ(player.segment(world, &sound), nullptr);
    FakeObject broken{"Broken"};
    broken.contents = {1, 2, 3};
    broken.container = &music.container;
    EXPECT_EQ(player.segment(world, &broken), nullptr);
    DmSegment* loud = player.segment(world, &music.loud);
    ASSERT_NE(loud, nullptr);
    // The same pointer comes back, so callers can compare segments by address, as later tests do
    // with state().current.
    EXPECT_EQ(player.segment(world, &music.loud), loud);  // loaded once
    EXPECT_EQ(player.frames_of(loud), std::uint64_t(2 * kRate));
    EXPECT_EQ(player.frames_of(player.segment(world, &music.quiet)), std::uint64_t(4 * kRate));
}

// A noise whose segment cannot be loaded says why, of that noise, once; a
// name that no container supplies is a warning of the noise that asked.
TEST(MusicPlayer, ASegmentThatCannotBeLoadedSaysWhy) {
    Music music;
    FakeWorld world;
    MusicPlayer player(kRate);
    FakeObject broken{"Broken"};
    broken.contents = {1, 2, 3};
    broken.container = &music.container;
    // No container has a style named "Gone", so the segment itself is readable but what it needs
    // is missing.
    FakeObject lost = music.noise("Lost", Segment().length(3072).tempo(0, 120).style(0, style_ref("Gone", 0x300)).command({}));
    // The second round must add no messages: a failure is remembered just like a loaded segment.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(player.segment(world, &broken), nullptr);
        EXPECT_EQ(player.segment(world, &lost), nullptr);
    }
    // The order matters too: the missing object is reported before the segment that fails because
    // of it.
    EXPECT_EQ(world.said, (std::vector<std::string>{
                              "error: music: cannot load segment Broken: no RIFF file in its contents (Broken)",
                              "warning: music: no object Gone.sty (Lost)",
                              "error: music: cannot load segment Lost: an object it needs is missing (Lost)",
                          }));
}

// A container with two bands: the first is the container's band. A segment
// with a band track of its own does without it.
TEST(MusicPlayer, SegmentsStartWithTheirBand) {
    Music music;
    // Its band sits at time 0 in the segment's own track, and no style is needed since only the
    // band is looked at.
    FakeObject own = music.noise("Own", Segment().length(3072).band(0, band("Own")).command({}));
    const struct {
        const FakeObject* noise;
        const char* band;
    } cases[] = {{&music.loud, "First"}, {&own, "Own"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.band);
        // A new world and player for each case, so that a band set by one segment cannot show up
        // in the other.
        FakeWorld world;
        MusicPlayer player(kRate);
        world.play(c.noise);
        player.update(world);
        run(player, world, 2000);
        ASSERT_NE(player.performance()->band, nullptr);
        EXPECT_STREQ(DmBand_getName(player.performance()->band), c.band);
    }
}

// The quiet segment lasts 4 s; at mood 1 it is followed by the loud one,
// which starts on the very frame the quiet one ends.
TEST(MusicPlayer, AMoodJumpStartsOnTheExactFrame) {
    Music music;
    music.quiet.jumps[1] = &music.loud;
    FakeWorld world;
    world.mood = 1;
    MusicPlayer player(kRate);
    world.play(&music.quiet);
    player.update(world);
    const std::size_t length = 4 * kRate;
    // Stops 2 s before the end, at frame 88200. The warning must not have come yet, so it falls
    // within the last two seconds.
    auto out = run(player, world, length - 2 * kRate);
    EXPECT_EQ(world.almost_over, 0);
    // 88900 frames in buffers of 1000 leave a last one of 900. The quiet segment ends at 88200 of
    // them, 200 frames into that buffer, so the switch cannot wait for a buffer's edge.
    const auto more = run(player, world, 2 * kRate + 700);
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_EQ(world.almost_over, 1);  // once
    const auto state = player.state();
    // The jump was queued by segment_almost_over() during an update and carried out later by the
    // mix.
    EXPECT_EQ(state.current, player.segment(world, &music.loud));
    EXPECT_EQ(state.played, 700u);  // switched at the 4 s frame, inside a buffer
    EXPECT_EQ(rms(out, 0, length), 0.0);
    EXPECT_GT(rms(out, length + 40, length + 700), 0.01);  // the lookahead of the resampler is less than 1 ms
}

TEST(MusicPlayer, TheEndWithNothingQueuedClearsPlaying) {
    Music music;
    FakeWorld world;  // mood 0: no jump
    MusicPlayer player(kRate);
    world.play(&music.loud);
    player.update(world);
    run(player, world, 2 * kRate - 1000);
    // The world was warned, but at mood 0 it has no jump to offer, so the segment plays on to its
    // end.
    EXPECT_EQ(world.almost_over, 1);
    EXPECT_TRUE(world.record.playing);
    std::vector<float> buffer(2 * 1500);
    // Mixed without an update, so the player's state can be seen after the end while the world's
    // record still says playing. The update further down passes the end on through
    // segment_ended().
    player.mix(buffer.data(), 1500);  // ends 1000 frames in
    const auto state = player.state();
    EXPECT_EQ(state.current, nullptr);
    EXPECT_TRUE(state.ended);
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(rms(buffer, 1050, 1500), 0.0);
    player.update(world);
    EXPECT_EQ(world.ended, 1);
    EXPECT_FALSE(world.record.playing);
}

TEST(MusicPlayer, AStopAndAPlayBeforeTheNextBufferStartTheNewSegment) {
    Music music;
    FakeWorld world;
    MusicPlayer player(kRate);
    world.play(&music.quiet);
    player.update(world);
    run(player, world, 5000);
    // The stop and the play reach the player with no buffer mixed between them. The pending stop
    // must not swallow the new segment.
    world.stop();
    player.update(world);
    world.play(&music.loud);
    player.update(world);
    const auto out = run(player, world, 5000);
    const auto state = player.state();
    EXPECT_EQ(state.current, player.segment(world, &music.loud));
    EXPECT_TRUE(state.playing);
    // Counted from the new segment's first frame: the 5000 frames of the quiet one are not carried
    // over.
    EXPECT_EQ(state.played, 5000u);
    EXPECT_GT(rms(out, 100, 5000), 0.01);
}

TEST(MusicPlayer, AStopSilencesTheMusic) {
    Music music;
    FakeWorld world;
    MusicPlayer player(kRate);
    world.play(&music.loud);
    player.update(world);
    run(player, world, 5000);
    world.stop();
    player.update(world);
    const auto out = run(player, world, 5000);
    EXPECT_FALSE(player.state().playing);
    // Gains glide to a released voice's silence within one update span.
    EXPECT_EQ(rms(out, 2 * 1103 + 100, 5000), 0.0);
}

TEST(MusicPlayer, VolumeFollowsTheLevelCurveAndZeroIsSilence) {
    Music music;
    FakeWorld world;
    MusicPlayer player(kRate);
    // No update has run yet, so this is the player's own starting volume, not one read from the
    // world.
    EXPECT_FLOAT_EQ(player.volume(), 0.6f);
    // The setting does not go to the synth as it is: 0.6 becomes about 0.418. The ends of the
    // scale keep their values, 0 and 1, as checked below.
    EXPECT_NEAR(player.performance()->synth.volume.load(), 0.41821203, 1e-6);
    world.volume = 0.0f;
    world.play(&music.loud);
    player.update(world);
    EXPECT_EQ(player.performance()->synth.volume.load(), 0.0f);
    // The segment plays on at volume 0 and its loud notes are mixed, so the silence comes from the
    // volume alone.
    const auto out = run(player, world, 10000);
    EXPECT_EQ(rms(out, 0, 10000), 0.0);
    world.volume = 1.0f;
    player.update(world);
    EXPECT_EQ(player.performance()->synth.volume.load(), 1.0f);
}

TEST(MusicPlayer, TheMixerAddsTheMusic) {
    Music music;
    FakeWorld world;
    audio::Mixer::Options options;
    options.make_music = MusicPlayer::factory({});
    audio::Mixer mixer(options);
    // Opens the mixer without a device, so the test calls mix() itself and decides when the music
    // advances.
    mixer.open_offline(kRate);
    // The mixer hands out its music by a general type; update() and the rest need the MusicPlayer
    // behind it.
    auto* player = dynamic_cast<MusicPlayer*>(mixer.music());
    ASSERT_NE(player, nullptr);
    world.play(&music.loud);
    player->update(world);
    std::vector<float> buffer(2 * 4410);
    mixer.mix(buffer.data(), 4410);
    EXPECT_GT(rms(buffer, 100, 4410), 0.01);
}

// The device thread mixes while the main thread keeps changing the music:
// the handover state is shared only under the player's lock.
TEST(MusicPlayer, MixesOnTheAudioThreadWhileTheMainThreadCommands) {
    Music music;
    music.quiet.jumps[1] = &music.loud;
    FakeWorld world;
    world.mood = 1;
    MusicPlayer player(kRate);
    std::atomic<bool> done{false};
    std::thread device([&] {
        std::vector<float> buffer(2 * 256);
        // Bounded by a count as well as by the flag, so the thread ends by itself if the main loop
        // is slow.
        for (int i = 0; i < 3000 && !done; ++i) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            player.mix(buffer.data(), 256);
        }
    });
    for (int step = 0; step < 200; ++step) {
        // Over the 200 steps this plays quiet at 0 and 100 and loud at 50 and 150, with a stop 25
        // steps after each, while the volume changes on every step.
        if (step % 50 == 0) world.play(step % 100 == 0 ? &music.quiet : &music.loud);
        if (step % 50 == 25) world.stop();
        world.volume = float(step % 10) / 10.0f;
        // The world is touched by the main thread alone; the device thread uses nothing but the
        // player and its own buffer.
        player.update(world);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
    // Must come before the thread object and the player go out of scope: destroying a joinable
    // thread ends the program.
    device.join();
    // There is no result to compare, since the timing differs from run to run. The test passes by
    // getting here without a crash or a deadlock.
    SUCCEED();
}

}  // namespace
