// The engine's state bytes against an independent reader and writer
// (state_decoder.py, written from the format alone): random fighter states
// encoded here decode to the same fields there, and states written there
// decode to the same fields here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "game/record/replay_clocks.h"
#include "game/record/state_capture.h"
#include "game/record/state_packer.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "record_fixture.h"
#include "testkit/command.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace {

using game::FighterState;

// The directory comes from a build definition, so the script is found whatever directory the tests
// run in.
const std::string kChecker = std::string(TARNEK_RECORD_TESTS_DIR) + "/state_decoder.py";
// The second test spells the same number out as 50 in its encode command and then compares the row
// count with this constant, so the two must change together.
constexpr int kStates = 50;

// Each byte gives two lower-case digits with the leading zero kept, so {0x0A, 0xFF} becomes "0aff"
// and byte boundaries stay at even positions.
std::string hex(const std::vector<std::uint8_t>& b) {
    std::string s;
    char two[3];
    for (std::uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

// Floats are compared by bit pattern, which avoids decimal rounding and keeps 0.0 (00000000) apart
// from -0.0 (80000000).
std::string bits(float f) {
    char s[9];
    std::snprintf(s, sizeof s, "%08x", std::bit_cast<std::uint32_t>(f));
    return s;
}

std::string vec(const game::Vec3& v) { return bits(v[0]) + "," + bits(v[1]) + "," + bits(v[2]); }

// Bot and Prop join the replay world and so can be named by identity; Plain exists but never
// joins, which gives the tests an object whose handle is valid yet cannot be resolved from a
// state. The record world is declared first because the other members are built from it.
struct Checker : testing::Test {
    record_test::RecordWorld r{record_test::looping_data()};
    game::ReplayWorld& rw = r.rw();
    game::GameObject* bot = r.make("Bot");
    game::GameObject* prop = r.make("Prop", "Actor");
    game::GameObject* plain = r.make("Plain");
    Checker() {
        game::join(rw, bot);
        game::join(rw, prop);
    }

    // An element's handle as the checker prints it: the identity it goes by.
    std::string named(std::uint32_t handle) {
        // Handle 0, a handle of no object and an object without a manager all print as "none",
        // since a reader of the bytes cannot tell them apart after decoding.
        game::GameObject* o = handle ? r.w().object(handle) : nullptr;
        const game::StateManager* m = o ? game::manager_of(rw, o) : nullptr;
        return m ? hex({m->name.begin(), m->name.end()}) : "none";
    }

    // The result is compared as text with the script's lines, so names, order and blanks here must
    // match the script exactly. The frames=0 at the start is fixed because decode() has already
    // checked the lone 6 that stands for the brain.
    std::string fields(const FighterState& s) {
        std::ostringstream out;
        out << "frames=0 mom=" << vec(s.momentum) << " carried=" << vec(s.carried_momentum)
            << " pos=" << vec(s.position) << " heading=" << s.heading << " grav=" << bits(s.gravity_multiplier)
            << " recover=" << bits(s.gravity_recover) << " turn=" << bits(s.turn_speed)
            << " walk=" << bits(s.walk_speed) << " jumping=" << int(s.jumping)
            << " skip=" << int(s.skip_fighter_collision) << " resting=" << int(s.resting_on_floor)
            << " hit=" << named(s.last_actor_hit) << " hitby=" << named(s.last_actor_hit_by) << " mode=" << s.guide_mode
            << " strength=" << bits(s.guide_strength) << " count=" << s.guide_count
            << " invuln=" << s.invulnerability_frames;
        return out.str();
    }

    // The state as the checker's states are laid out: a brain without
    // frames (the lone 6), then the physics part.
    FighterState decode(std::vector<std::uint8_t> state) {
        // The packer keeps its position between the two reads, so decode_physics starts at the
        // byte after the 6. A wrong first byte is recorded as a failure, but decoding goes on.
        game::Packer p(std::move(state));
        EXPECT_EQ(p.ru8(), 6);
        return game::decode_physics(rw, p);
    }
};

template <class T>
T pick(std::mt19937& rng, std::initializer_list<T> choices) {
    // Both bounds of the distribution are inclusive, hence the size less one. The list must not be
    // empty, or that subtraction would wrap round to a huge index.
    return *(choices.begin() + std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng));
}

// A newline at the end of the text adds no empty last line: "a\nb\n" gives two entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(Checker, EngineStatesReadTheSameThere) {
    if (!testkit::require_tool("/usr/bin/python3")) return;
    // A fixed seed draws the same states on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937 rng(5404);
    auto real = [&] { return std::uniform_real_distribution<float>(-500.0f, 500.0f)(rng); };
    // 0.005 and 0.02 lie on either side of the 0.01 that momentum must exceed to be sent, and 0.0,
    // -0.0 and 1.0 touch the tests for default values. Both real() calls draw from the generator
    // even when another choice is picked.
    auto any = [&] { return pick(rng, {0.0f, 1.0f, 0.005f, 0.02f, -0.0f, real(), real()}); };
    const std::uint32_t targets[] = {0, bot->handle, prop->handle, plain->handle};
    auto target = [&] { return targets[std::uniform_int_distribution<int>(0, 3)(rng)]; };

    testkit::TempDir dir;
    std::ofstream file(dir.path() / "states.txt");
    std::vector<std::string> expected;
    for (int i = 0; i < kStates; ++i) {
        FighterState s;
        s.momentum = {any(), any(), any()};
        s.carried_momentum = {any(), any(), any()};
        s.position = {real(), real(), real()};
        s.heading = std::uint16_t(rng());
        s.gravity_multiplier = pick(rng, {1.0f, 0.5f, 2.0f});
        s.gravity_recover = any();
        s.turn_speed = any();
        s.walk_speed = any();
        s.guide_strength = any();
        s.jumping = rng() & 1;
        s.skip_fighter_collision = rng() & 1;
        s.resting_on_floor = rng() & 1;
        s.last_actor_hit = target();
        s.last_actor_hit_by = target();
        s.guide_mode = rng() & 3;
        // -1 means no guide, and 70000 does not fit in 16 bits.
        s.guide_count = pick(rng, {-1, 0, 7, 300, 70000});
        // 254 and 65535 are the first values that need the two longer forms of a squeezed integer.
        s.invulnerability_frames = pick(rng, {0u, 1u, 254u, 65535u});
        game::Packer p;
        // This lone 6 fills the place of the brain part, which decode() and the script both expect
        // before the physics bytes.
        p.u8(6);
        game::encode_physics(rw, p, s, rng() & 1);
        file << hex(p.bytes) << "\n";
        // The expectation comes from decoding the bytes, not from s itself: encoding leaves out
        // small momentum, unused guides and other defaults, so many random states would not come
        // back unchanged.
        expected.push_back(fields(decode(p.bytes)));
    }
    // Closing flushes the buffered lines to disk before the script opens the file.
    file.close();
    const std::optional<std::string> out =
        testkit::capture("/usr/bin/python3 " + testkit::shell_quote(kChecker) + " decode " +
                         testkit::shell_quote((dir.path() / "states.txt").string()));
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), expected);
}

TEST_F(Checker, CheckerStatesReadTheSameHere) {
    if (!testkit::require_tool("/usr/bin/python3")) return;
    // The script cannot know the identities of this world, so it is given those of the two joined
    // objects to write into its elements.
    const std::string ids = named(bot->handle) + " " + named(prop->handle);
    const std::optional<std::string> out =
        testkit::capture("/usr/bin/python3 " + testkit::shell_quote(kChecker) + " encode 50 5404 " + ids);
    ASSERT_TRUE(out);
    const std::vector<std::string> rows = lines(*out);
    // Without this check, an empty output would run the loop zero times and pass.
    ASSERT_EQ(rows.size(), std::size_t(kStates));
    for (const std::string& row : rows) {
        // A row is the state in hex, a blank, then the field line. The field line has blanks of
        // its own, so only the first one separates the two.
        const std::size_t blank = row.find(' ');
        ASSERT_NE(blank, std::string::npos);
        std::vector<std::uint8_t> state;
        // Digits are taken in pairs up to the blank: with the blank at 4, i is 0 and then 2,
        // giving two bytes.
        for (std::size_t i = 0; i + 1 < blank; i += 2)
            state.push_back(std::uint8_t(std::stoi(row.substr(i, 2), nullptr, 16)));
        SCOPED_TRACE(row.substr(0, blank));
        EXPECT_EQ(fields(decode(state)), row.substr(blank + 1));
    }
}

// A replicated list as the checker's layout gives it.
std::string layout_list(const std::vector<game::Replicated>& list) {
    // The text starts with one character, so a size above 1 means an entry is already there and a
    // comma is due. Entries {0,4} and {2,7} give "[[0,4],[2,7]]".
    std::string out = "[";
    for (const game::Replicated& e : list)
        out += (out.size() > 1 ? "," : "") + ("[" + std::to_string(e.kind) + "," + std::to_string(e.value) + "]");
    return out + "]";
}

// The hex of the kind-0 variables of a list at `base`.
std::string raw_values(game::World& w, const std::vector<game::Replicated>& list, std::uint32_t base) {
    std::string out;
    // An entry of size 0 prints as nothing but still takes its place between commas, so an empty
    // result cannot serve as the sign of the first entry.
    bool first = true;
    for (const game::Replicated& e : list) {
        if (e.kind != 0) continue;
        const std::uint8_t* at = e.value ? w.memory.read(base + e.offset, e.value) : nullptr;
        out += (first ? "" : ",") + (at ? hex({at, at + e.value}) : std::string());
        first = false;
    }
    return out;
}

TEST_F(Checker, BrainAndCreatureSectionsReadTheSameThere) {
    if (!testkit::require_tool("/usr/bin/python3")) return;
    game::World& w = r.w();
    game::insert_native(w, "CObject::Note(int)", [](const game::NativeContext&) {});
    game::GameObject* flat = r.make("Flat");
    flat->has_fighter_stats = true;
    game::set_orientation(flat->local, {0.5f, -0.25f, 2.0f});
    flat->local.m[9] = 12.5f;
    game::Brain* b = w.attach_brain(flat, w.data.find("Class", "Looper"), "Main");
    w.start_brain(b);
    // The pulses all come before register_state. Nothing runs the brain afterwards, so the frames
    // read from the executor further down are still those the state captured.
    for (int i = 0; i < 7; ++i) (void)b->executor->pulse();
    std::memcpy(w.memory.ptr(b->instance.members + testkit::replicated::kRaw4, 4), "\x01\x02\x03\x04", 4);
    game::join(rw, flat);
    game::register_state(rw, flat, {});
    const game::LocalState& state = game::manager_of(rw, flat)->timeline.back();
    const std::vector<std::uint8_t> network = game::repack_state(rw, state, false);

    const auto& cls = *b->cls.compiled;
    // The script gets the kinds and values of the class's replicated lists from this layout.
    // Methods are keyed by their index, the same number that stands before the @ in the frames.
    std::string layout =
        "{\"brains\": [{\"variables\": " + layout_list(cls.behaviors[0].replicated) + ", \"methods\": {";
    for (std::size_t i = 0; i < b->cls.methods_by_index.size(); ++i)
        layout += (i ? ", " : "") +
                  ("\"" + std::to_string(i) + "\": " + layout_list(b->cls.methods_by_index[i]->compiled->replicated));
    layout += "}}], \"position\": true, \"orientation\": true, \"fighter\": true}";
    testkit::TempDir dir;
    // The stream is a temporary, destroyed at the end of the statement, so the file is complete
    // before the script runs.
    std::ofstream(dir.path() / "layout.json") << layout;

    std::string frames;
    for (const auto& f : b->executor->status())
        frames += (frames.empty() ? "" : ";") + std::to_string(f.method->index) + "@" + std::to_string(f.offset) + ":" +
                  raw_values(w, f.method->compiled->replicated, f.frame_address);
    const game::Vec3 angles = game::orientation_angles(flat->local);
    // The 24 bytes skipped after the split are the position and the orientation, two vectors of
    // three 4-byte floats; the physics part is the rest.
    game::Packer physics(std::vector<std::uint8_t>(
        network.begin() + std::ptrdiff_t(game::split_state(rw, flat, network).end) + 24, network.end()));
    // One line per section, in the order the sections have in the state: brain, creature, fighter.
    const std::vector<std::string> expected = {
        "brain raw=" + raw_values(w, cls.behaviors[0].replicated, b->instance.members) + " frames=" + frames,
        "creature pos=" + vec({flat->local.m[9], flat->local.m[10], flat->local.m[11]}) + " ori=" + vec(angles),
        fields(game::decode_physics(rw, physics)),
    };
    const std::optional<std::string> out =
        testkit::capture("/usr/bin/python3 " + testkit::shell_quote(kChecker) + " sections " +
                         testkit::shell_quote((dir.path() / "layout.json").string()) + " " + hex(network));
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), expected);
}

}  // namespace
