/*
 * Checks the readers and the arithmetic for animation banks, skins and paths against small data
 * built in memory. Most reader tests take a fixture, change one field, pack its bytes into an
 * objects file through one_object or SkinFile and compare what is read, or the exact error
 * message. Sampling and blending tests skip the file and fill the structures by hand, with numbers
 * that can be followed on paper. Poses are also compared with a second, plainer algorithm,
 * pose_by_passes. The last tests spell the stored layouts field by field without the fixtures, so
 * a mistake shared by fixture and reader would show.
 */
#include "assets/anim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "testkit/anim_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"

namespace {

using testkit::expect_error;

// The object is the first one added, which is why the callers below read objects[0]. The class
// path must be the one the reader under test expects.
qb::ObjectsFile one_object(std::string_view class_path, const testkit::Bytes& contents,
                           const testkit::Bytes& links = {}) {
    testkit::ObjectsBuilder b;
    b.add("object", class_path).contents(contents).links(links);
    return b.open();
}

// Sends the fixture through bytes and back, so a test sees what the reader makes of stored data
// and not the fixture's own bank. Errors raised by the reader pass through to expect_error.
qb::AnimBank read_bank(const testkit::SequenceGroup& fixture) {
    const qb::ObjectsFile file = one_object("AnimationSequenceGroup", fixture.bytes());
    return qb::read_anim_bank(file, file.objects[0]);
}

qb::AnimPath read_path(const testkit::StreamPlayer& fixture) {
    const qb::ObjectsFile file = one_object("AnimationStreamPlayer", fixture.bytes());
    return qb::read_anim_path(file, file.objects[0]);
}

void expect_near(const std::array<float, 3>& actual, const std::array<float, 3>& expected) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-5f) << "component " << k;
}

void expect_near(const std::array<float, 4>& actual, const std::array<float, 4>& expected) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-5f) << "component " << k;
}

// Compares the nine axis floats and the three of the origin one by one, so a failure names the
// float that is off.
void expect_near(const qb::Transform& actual, const qb::Transform& expected) {
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(actual.m[k], expected.m[k], 1e-5f) << "float " << k;
}

// A transform keeps its three axes in m[0] to m[8] and its origin in m[9] to m[11].
std::array<float, 3> origin_of(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }

const qb::Transform kIdentity;
// Sine and cosine of 45 degrees. A quaternion holds half its angle, so {0, 0, kHalf, kHalf} is a
// quarter turn about z.
const float kHalf = std::sqrt(0.5f);

// Two channels: "Body" at rest (5, 0, 0) and "Arm" under it at rest (1, 0, 0).
qb::AnimBank two_channel_bank() {
    qb::AnimBank bank;
    bank.name = "fighter";
    // Quaternions are stored x, y, z, w, so {0, 0, 0, 1} is no turn. Parent 0xFFFF means none, and
    // the arm's parent 0 is the body's index.
    bank.channels = {{"Body", 0xFFFF, {5, 0, 0}, {0, 0, 0, 1}}, {"Arm", 0, {1, 0, 0}, {0, 0, 0, 1}}};
    qb::AnimSequence walk;
    walk.name = "Walk";
    // One stream for channel 1, the arm, whose x equals the time from 0 to 10. At time 5 the arm
    // is at 5 under the body, so at 10 in the whole pose, where its rest position would give 6.
    // Without rotation keys it keeps its rest rotation.
    walk.streams.push_back({1, {{0, 0, 0, 0}, {10, 10, 0, 0}}, {}});
    bank.sequences.push_back(walk);
    return bank;
}

// ---- banks ------------------------------------------------------------------

TEST(AnimBank, ReadsWhatWasStored) {
    testkit::SequenceGroup fixture;
    fixture.bank = testkit::make_bank(3, 4, true);
    // The length is given because a string made from the literal alone would stop at the first
    // zero and store no padding.
    fixture.bank.name = std::string("bank\0\0", 6);  // trailing zero bytes are dropped
    fixture.bank.channels[1].name = std::string("Bone1\0", 6);
    const qb::AnimBank bank = read_bank(fixture);

    EXPECT_EQ(bank.name, "bank");
    ASSERT_EQ(bank.sequences.size(), 1u);
    EXPECT_EQ(bank.sequences[0].name, "Walk");
    ASSERT_EQ(bank.sequences[0].streams.size(), 3u);
    const auto& stream = bank.sequences[0].streams[2];
    EXPECT_EQ(stream.channel, 2);
    EXPECT_EQ(stream.positions, fixture.bank.sequences[0].streams[2].positions);
    EXPECT_EQ(stream.rotations, fixture.bank.sequences[0].streams[2].rotations);
    ASSERT_EQ(bank.channels.size(), 3u);
    EXPECT_EQ(bank.channels[1].name, "Bone1");
    EXPECT_EQ(bank.channels[2].parent, 1);
    EXPECT_EQ(bank.channels[2].position, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(bank.channels[2].rotation, (std::array<float, 4>{0, 0, 0, 1}));
}

TEST(AnimBank, Lookups) {
    qb::AnimBank bank = two_channel_bank();
    // A second sequence of the same name: find must answer the first. Names are compared with
    // their case, and a channel that is not there gives 0xFFFFFFFF, not an error.
    bank.sequences.push_back(bank.sequences[0]);
    EXPECT_EQ(bank.find("Walk"), &bank.sequences[0]);
    EXPECT_EQ(bank.find("walk"), nullptr);
    EXPECT_EQ(bank.channel("Arm"), 1u);
    EXPECT_EQ(bank.channel("Leg"), 0xFFFFFFFFu);
}

TEST(AnimBank, RejectsOtherVersions) {
    // The neighbours on both sides of version 4, the one the reader takes.
    for (const std::uint8_t version : {3, 5}) {
        testkit::SequenceGroup fixture;
        fixture.version = version;
        expect_error<qb::FormatError>([&] { read_bank(fixture); },
                                      "AnimationSequenceGroup: unsupported version " + std::to_string(version));
    }
}

TEST(AnimBank, KeyChunkOfAnotherIdHasNoKeys) {
    testkit::SequenceGroup fixture;
    fixture.bank = two_channel_bank();
    // The stream itself stays in the sequence with its key lists empty, and the pose must then use
    // the channel's rest position: 5 + 1 = 6, not the 10 that the keys would give at time 5.
    fixture.streams[{0, 0}].key_chunk = 2;
    const qb::AnimBank bank = read_bank(fixture);
    const auto& stream = bank.sequences[0].streams[0];
    EXPECT_TRUE(stream.positions.empty());
    EXPECT_TRUE(stream.rotations.empty());
    const auto pose = bank.pose(bank.sequences[0], 5, true);
    expect_near(origin_of(pose[1]), {6, 0, 0});  // the arm at rest under the body
}

// Stored counts are checked against the bytes they need before anything is
// sized: a hostile count gives the reader's error, not an allocation failure.
TEST(AnimBank, RejectsCountsLargerThanTheData) {
    testkit::SequenceGroup huge_sequences;
    // A sequence takes at least 8 bytes, 4 for the length of its name and 4 for its stream count.
    // The product is 2^34, which would wrap to 0 in 32 bits and pass the check.
    huge_sequences.sequence_count = 0x80000000;
    const auto bytes = huge_sequences.bytes();
    // the chunk head 2, an empty name block 4, the count 4
    expect_error<qb::FormatError>([&] { read_bank(huge_sequences); },
                                  qb::read_message(0x80000000ull * 8, 10, bytes.size()));

    testkit::SequenceGroup huge_channels;
    // The 36 bytes are the least a channel takes: name length 4, two single bytes, parent 2,
    // position 12 and rotation 16.
    huge_channels.channel_count = 0xFFFFFFFF;
    // 36 bytes a channel, from just past the count, which ends the data
    expect_error<qb::FormatError>([&] { read_bank(huge_channels); }, qb::read_message(0xFFFFFFFFull * 36, 14, 14));

    // Keys must lie inside their stream's chunk, even when the record goes on.
    testkit::SequenceGroup keys;
    // The keys start at 37: chunk head 2, "fighter" 4 + 7, sequence count 4, "Walk" 4 + 4, stream
    // count 4, channel 2, key chunk head 2, position count 4. Two keys of 16 bytes and the
    // rotation count of 4 then end the chunk at 73.
    keys.bank = two_channel_bank();
    // 16 bytes a position key; the stream's chunk ends at 73.
    keys.streams[{0, 0}].position_count = 3;
    // Three keys need 48 bytes and would end at 85. The channels stored after the chunk could
    // supply those bytes, so only a check against the chunk's own end catches this.
    expect_error<qb::FormatError>([&] { read_bank(keys); }, qb::read_message(3 * 16, 37, 73));
    // 0x10000000 times 16 is 2^32, which is 0 in 32 bits, so the size has to be worked out in 64
    // bits.
    keys.streams[{0, 0}].position_count = 0x10000000;
    expect_error<qb::FormatError>([&] { read_bank(keys); }, qb::read_message(0x10000000ull * 16, 37, 73));
}

TEST(AnimBank, ShortRecordRaisesTheReadError) {
    testkit::SequenceGroup fixture;
    fixture.bank = two_channel_bank();
    auto bytes = fixture.bytes();
    // The record ends with the w of the last channel's rotation. With three bytes gone one byte of
    // that float is left, so the failing read is the 4-byte one that starts at size - 1.
    bytes.erase(bytes.end() - 3, bytes.end());
    const qb::ObjectsFile file = one_object("AnimationSequenceGroup", bytes);
    expect_error<qb::FormatError>([&] { qb::read_anim_bank(file, file.objects[0]); },
                                  qb::read_message(4, bytes.size() - 1, bytes.size()));
}

// ---- sampling and poses -------------------------------------------------------

TEST(AnimBank, SamplesStreamsHoldingTheirEnds) {
    qb::AnimBank bank = two_channel_bank();
    auto& stream = bank.sequences[0].streams[0];
    // x jumps from 10 to 20 at time 10. Time 10 itself answers 10, the earlier key, while time 15
    // lies halfway from the later key to the last one and answers 25.
    stream.positions = {{0, 0, 0, 0}, {10, 10, 0, 0}, {10, 20, 0, 0}, {20, 30, 0, 0}};
    const struct {
        float time;
        float x;
    } cases[] = {
        {-5, 0},   // before the first key: the first
        {0, 0},    // at a key: that key
        {5, 5},    // between keys
        {10, 10},  // two keys of equal time: the earlier
        {15, 25},
        {20, 30},
        {99, 30},  // after the last key: the last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        qb::Transform out;
        ASSERT_TRUE(bank.local(bank.sequences[0], 1, c.time, out));
        expect_near(origin_of(out), {c.x, 0, 0});
    }

    stream.positions = {{3, 7, 8, 9}};  // a single key at every time
    for (const float time : {-1.0f, 3.0f, 100.0f}) {
        qb::Transform out;
        ASSERT_TRUE(bank.local(bank.sequences[0], 1, time, out));
        expect_near(origin_of(out), {7, 8, 9});
    }
}

// Both keys have length 2. Normalised they are no turn and a half turn about z, so time 5 of 10
// gives a quarter turn. With the position keys cleared, the position comes from the rest values.
TEST(AnimBank, RotationKeysAreSlerpedAndNormalised) {
    qb::AnimBank bank = two_channel_bank();
    auto& stream = bank.sequences[0].streams[0];
    stream.positions.clear();
    stream.rotations = {{0, 0, 0, 0, 2}, {10, 0, 0, 2, 0}};
    qb::Transform out;
    ASSERT_TRUE(bank.local(bank.sequences[0], 1, -1, out));
    expect_near(out, qb::transform_from({1, 0, 0}, {0, 0, 0, 1}));  // the rest position, the key normalised
    ASSERT_TRUE(bank.local(bank.sequences[0], 1, 5, out));
    expect_near(out, qb::transform_from({1, 0, 0}, {0, 0, kHalf, kHalf}));
}

TEST(AnimBank, LocalAnswersFalseWithoutChannelOrStream) {
    const qb::AnimBank bank = two_channel_bank();
    qb::Transform out;
    // A mark that must survive both calls: when local answers false it leaves the output as it
    // was, so a caller can fill in a default beforehand.
    out.m[0] = 42;
    EXPECT_FALSE(bank.local(bank.sequences[0], 2, 0, out));
    EXPECT_FALSE(bank.local(bank.sequences[0], 0, 0, out));  // no stream for the body
    EXPECT_EQ(out.m[0], 42);
}

// Two streams drive the arm, and the two methods choose differently. At time 0 local takes the
// first, with the origin (0, 0, 0), while pose takes the last, whose (0, 7, 0) under the body at
// (5, 0, 0) gives (5, 7, 0).
TEST(AnimBank, FirstStreamForLocalLastForPose) {
    qb::AnimBank bank = two_channel_bank();
    bank.sequences[0].streams.push_back({1, {{0, 0, 7, 0}}, {}});
    qb::Transform out;
    ASSERT_TRUE(bank.local(bank.sequences[0], 1, 0, out));
    expect_near(origin_of(out), {0, 0, 0});
    const auto pose = bank.pose(bank.sequences[0], 0, true);
    expect_near(origin_of(pose[1]), {5, 7, 0});
}

TEST(AnimBank, PoseKeepsOrDropsTheBody) {
    qb::AnimBank bank = two_channel_bank();
    bank.channels[0].rotation = {0, 0, kHalf, kHalf};  // the body turned a quarter about z

    // The last argument says whether the body's own placement stays in the pose. Kept, the body
    // turns the arm's (5, 0, 0) to (0, 5, 0) and moves it by 5 along x.
    const auto kept = bank.pose(bank.sequences[0], 5, true);
    expect_near(kept[0], qb::transform_from({5, 0, 0}, {0, 0, kHalf, kHalf}));
    expect_near(origin_of(kept[1]), {5, 5, 0});  // the arm's (5, 0, 0) turned and moved

    // Dropped, the body becomes the identity and the arm stands at its own (5, 0, 0). Its children
    // are placed from that identity, so the body's turn is gone from them too.
    const auto dropped = bank.pose(bank.sequences[0], 5, false);
    expect_near(dropped[0], kIdentity);
    expect_near(origin_of(dropped[1]), {5, 0, 0});
}

TEST(AnimBank, RootsAndParentCycles) {
    qb::AnimBank bank;
    qb::AnimSequence idle;
    bank.channels = {
        {"A", 0xFFFF, {1, 0, 0}, {0, 0, 0, 1}},  // no parent
        {"B", 5, {0, 2, 0}, {0, 0, 0, 1}},       // parent equal to the channel count: a root
        {"C", 3, {0, 0, 3}, {0, 0, 0, 1}},       // C and D are each other's parents
        {"D", 2, {0, 0, 4}, {0, 0, 0, 1}},
        {"E", 0x8000, {9, 0, 0}, {0, 0, 0, 1}},  // negative as a signed number: a root
    };
    // Set from the size, so the case still tests a parent just past the end when channels are
    // added to the table.
    bank.channels[1].parent = std::uint16_t(bank.channels.size());
    const auto pose = bank.pose(idle, 0, true);
    ASSERT_EQ(pose.size(), 5u);
    expect_near(origin_of(pose[0]), {1, 0, 0});
    expect_near(origin_of(pose[1]), {0, 2, 0});
    // No pass can start inside a cycle, so neither channel is placed and both stay the identity,
    // without an error or an endless loop.
    expect_near(pose[2], kIdentity);
    expect_near(pose[3], kIdentity);
    expect_near(origin_of(pose[4]), {9, 0, 0});
}

// Hand hangs from Arm and Arm from Root, each one step up y, so the hand is at 3. Placing channels
// in one run by index would reach the hand before its parent has a place.
TEST(AnimBank, ChildrenBeforeTheirParentsArePlaced) {
    qb::AnimBank bank;
    bank.channels = {{"Hand", 1, {0, 1, 0}, {0, 0, 0, 1}}, {"Arm", 2, {0, 1, 0}, {0, 0, 0, 1}},
                     {"Root", 0xFFFF, {0, 1, 0}, {0, 0, 0, 1}}};
    const auto pose = bank.pose(qb::AnimSequence{}, 0, true);
    expect_near(origin_of(pose[0]), {0, 3, 0});
    EXPECT_TRUE(qb::AnimBank{}.pose(qb::AnimSequence{}, 0, true).empty());
}

// The pose by its rule: passes over the channels in index order, each placing
// every channel whose parent is placed, until a pass places nothing new.
std::vector<qb::Transform> pose_by_passes(const qb::AnimBank& bank) {
    const std::size_t n = bank.channels.size();
    // Without a channel "Body" this is 0xFFFFFFFF, which equals no index below, so no channel is
    // taken for the body.
    const std::size_t body = bank.channel("Body");
    std::vector<qb::Transform> pose(n);
    std::vector<bool> done(n, false);
    // A pass that goes on to the next has placed at least one channel, so n passes are enough for
    // n channels, even for a chain stored child first.
    for (std::size_t pass = 0; pass < n; ++pass) {
        bool placed = false;
        for (std::size_t c = 0; c < n; ++c) {
            const auto& channel = bank.channels[c];
            // The body counts as a root whatever its parent says. The other two tests cover
            // parents that are negative as signed 16-bit numbers and those past the end.
            const bool root = c == body || std::int16_t(channel.parent) < 0 || channel.parent >= n;
            // A root never looks at done[channel.parent], as its parent may lie outside the
            // vector. Channels in a cycle, or hanging from one, are skipped in each pass and keep
            // the identity.
            if (done[c] || (!root && !done[channel.parent])) continue;
            const qb::Transform own = qb::transform_from(channel.position, channel.rotation);
            // The parent's transform comes first and the channel's own is applied under it. The
            // tests compare these floats exactly, so the order of the products matters.
            pose[c] = root ? own : pose[channel.parent].then(own);
            done[c] = placed = true;
        }
        if (!placed) break;
    }
    return pose;
}

// Parents before or after their children, chains into cycles, self-parents,
// roots of every kind: the reader's walk places every channel as the passes do.
TEST(AnimBank, PoseEqualsThePassesOverTheChannels) {
    // A fixed seed, and plain remainders in place of the library's distributions, whose results
    // may differ between implementations, give the same banks on each run.
    std::mt19937 random(5);
    const struct {
        std::size_t n;
        // With 0 percent roots the body is the only one, so channels whose parents do not lead to
        // it end in cycles and stay unplaced.
        unsigned roots;  // in 100 channels, about
    } banks[] = {{1, 0}, {2, 0}, {7, 20}, {40, 20}, {300, 20}, {300, 2}, {300, 0}};
    for (const auto& [n, roots] : banks) {
        SCOPED_TRACE(testing::Message() << n << " channels, " << roots << "% roots");
        qb::AnimBank bank;
        for (std::size_t c = 0; c < n; ++c) {
            qb::AnimChannel channel;
            // One channel in the middle is always the body, so there is a root in each bank. In
            // the bank of one channel it is the body, with itself as its parent.
            channel.name = c == n / 2 ? "Body" : "Bone";
            const auto pick = random() % 100;
            // The random parent may be the channel itself, come later in the list or close a
            // cycle. Root channels get 0xFFFF for an odd pick and the channel count for an even
            // one, so both kinds of root occur.
            channel.parent = pick >= roots ? std::uint16_t(random() % n) : pick % 2 ? 0xFFFF : std::uint16_t(n);
            channel.position = {float(c), float(random() % 7), 1};
            // The angle is half the turn, from 0 to 1.98, and its sine and cosine make a
            // quaternion of length 1 about x.
            const float angle = float(random() % 100) / 50;
            channel.rotation = {std::sin(angle), 0, 0, std::cos(angle)};
            bank.channels.push_back(channel);
        }
        const auto expected = pose_by_passes(bank);
        const auto pose = bank.pose(qb::AnimSequence{}, 0, true);
        ASSERT_EQ(pose.size(), n);
        // Compared without a tolerance: both ways must multiply the same transforms in the same
        // order, so the floats agree to the last bit.
        for (std::size_t c = 0; c < n; ++c) EXPECT_EQ(pose[c].m, expected[c].m) << "channel " << c;
    }

    // A chain stored child first: the last channel is the root.
    qb::AnimBank chain;
    // Channel c hangs from c + 1, so the passes place a single channel each time and need all 2000
    // of them. Each link adds 1 along x, which puts channel 0 at 2000.
    for (std::uint16_t c = 0; c < 2000; ++c) chain.channels.push_back({"Bone", std::uint16_t(c + 1), {1, 0, 0}, {0, 0, 0, 1}});
    chain.channels.back().parent = 0xFFFF;
    const auto pose = chain.pose(qb::AnimSequence{}, 0, true);
    expect_near(origin_of(pose[0]), {2000, 0, 0});
    EXPECT_EQ(pose[0].m, pose_by_passes(chain)[0].m);
}

TEST(AnimBank, StreamsOfMissingChannelsAreIgnored) {
    qb::AnimBank bank = two_channel_bank();
    // The bank has two channels, so 9 names none. The stream must not write outside the pose, and
    // the arm, now without a stream, rests at 5 + 1 = 6.
    bank.sequences[0].streams[0].channel = 9;
    const auto pose = bank.pose(bank.sequences[0], 5, true);
    expect_near(origin_of(pose[1]), {6, 0, 0});
}

// ---- slerp and blending -----------------------------------------------------------

TEST(Slerp, TakesTheShorterArcAndNormalises) {
    // q and minus_q are the same rotation with opposite signs. Taking the shorter arc flips the
    // first one, so there is no way left to go and each t gives minus_q.
    const std::array<float, 4> q{0.2f, 0.4f, 0.4f, 0.8f};
    const std::array<float, 4> minus_q{-0.2f, -0.4f, -0.4f, -0.8f};
    for (const float t : {0.0f, 0.3f, 1.0f}) expect_near(qb::slerp_quat(q, minus_q, t), minus_q);
    expect_near(qb::slerp_quat({0, 0, 0, 2}, {0, 0, 0, 2}, 0.5f), {0, 0, 0, 1});
    expect_near(qb::slerp_quat({0, 0, 0, 1}, {0, 0, 1, 0}, 0.5f), {0, 0, kHalf, kHalf});
    // t is not held to 1. The two quaternions are 90 degrees apart, so 1.5 goes on to 135 degrees,
    // where the sine is kHalf and the cosine -kHalf.
    expect_near(qb::slerp_quat({0, 0, 0, 1}, {0, 0, 1, 0}, 1.5f), {0, 0, kHalf, -kHalf});
}

TEST(BlendPoses, InterpolatesAxesAndReorthonormalises) {
    qb::Transform from;
    // The axes are (2, 0, 0), (1, 3, 0) and (0, 0, 9). Made square and of length 1 they are the
    // identity's, and the origin (1, 2, 3) is kept, as the blend at 0 shows.
    from.m = {2, 0, 0, 1, 3, 0, 0, 0, 9, 1, 2, 3};  // scaled and sheared
    qb::Transform to = qb::transform_from({11, 2, 3}, {0, 0, kHalf, kHalf});

    const auto at0 = qb::blend_poses({from}, {to}, 0);
    expect_near(at0[0], qb::Transform{{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}});

    // Halfway to a quarter turn is 45 degrees, so the quaternion takes the sine and cosine of 22.5
    // degrees, 0.3926991 in radians. The origin is halved as well, from 11, 2, 3 to 5.5, 1, 1.5.
    const auto half = qb::blend_poses({kIdentity}, {to}, 0.5f);
    expect_near(half[0], qb::transform_from({5.5f, 1, 1.5f}, {0, 0, std::sin(0.3926991f), std::cos(0.3926991f)}));

    // The second pose has one transform more than the first, so there is nothing to blend it with.
    // The scale of 3 shows that it is passed on without being made orthonormal.
    qb::Transform tail = qb::transform_from({7, 7, 7}, {0, 0, 0, 1});
    tail.m[0] = 3;  // kept as it is
    const auto longer = qb::blend_poses({from}, {to, tail}, 1);
    ASSERT_EQ(longer.size(), 2u);
    EXPECT_EQ(longer[1].m, tail.m);
}

// ---- skins ------------------------------------------------------------------------------

qb::Transform placement(float x) {
    // x tells the bones apart. The scale in m[4] would be lost if a reader rebuilt the bind
    // placement as a pure rotation, so it shows that the floats are kept as stored.
    qb::Transform t = qb::transform_from({x, 0, 0}, {0, 0, 0, 1});
    t.m[4] = 2;
    return t;
}

// A skin file: the deform info (object 0), a mesh (object 1) whose children
// are weight channels, and the bone objects named by the links.
struct SkinFile {
    // Declared before info and mesh, whose initialisers add to it. They take the indices 0 and 1
    // in that order, so the next object a test adds is 2, which the tests' Ref::local(2) relies
    // on.
    testkit::ObjectsBuilder b;
    testkit::ObjectsBuilder::Object info;
    testkit::ObjectsBuilder::Object mesh;

    explicit SkinFile(const testkit::DeformInfo& fixture, const std::vector<std::optional<testkit::Ref>>& links)
        : info(b.add("deform", "ActorDeformInfo").contents(fixture.bytes()).links(testkit::deform_links(links))),
          mesh(b.add("body", "Mesh\\Standard")) {}

    // Adds a weight channel under the mesh. Bone actors must be added before the first call, or
    // the indices used in the links would name channels. The id is that of the chunk holding the
    // weights.
    void weights(std::string_view name, const testkit::Bytes& bytes, std::uint8_t id = 1) {
        auto channel = b.add(name, "DataChannel\\UnitFloats")
                           .contents(testkit::weight_channel(bytes, 1, std::nullopt, id));
        // The list grows with each call and the mesh is given the whole of it, in the order of the
        // calls, which decides the winner between channels of one name.
        children.push_back(channel.index());
        mesh.children(children);
    }

    std::vector<qb::SkinBone> read() const {
        const qb::ObjectsFile file = b.open();
        return qb::read_skin(file, file.objects[info.index()], file, mesh.index());
    }

    std::vector<std::uint32_t> children;
};

TEST(Skin, JoinsBonesNamesAndWeights) {
    const auto fixture = testkit::DeformInfo().bones({placement(1), placement(2), placement(3)});
    // Bone 0 links to object 2, "Hip", and bone 2 to object 3, "Knee", the two actors added next.
    // Weights are then found by the name "Deform" + bone + "VertexData".
    SkinFile skin(fixture, {testkit::Ref::local(2), testkit::Ref::pool(0), testkit::Ref::local(3)});
    skin.b.add("Hip", "Actor");
    skin.b.add("Knee", "Actor");
    skin.weights("DeformHipVertexData", {1, 2, 3});
    skin.weights("DeformKneeVertexData", {9});
    skin.weights("DeformKneeVertexData", {4, 5});  // the later channel wins
    skin.weights("DeformVertexData", {7});         // the unnamed bone's
    skin.weights("DeformHipVertexData", {6}, 2);   // another version leaves the weights as they were

    const auto bones = skin.read();
    ASSERT_EQ(bones.size(), 3u);
    EXPECT_EQ(bones[0].name, "Hip");
    EXPECT_EQ(bones[0].bind.m, placement(1).m);
    EXPECT_EQ(bones[0].weights, (testkit::Bytes{1, 2, 3}));
    EXPECT_EQ(bones[1].name, "");  // a pool reference names no bone
    EXPECT_EQ(bones[1].weights, (testkit::Bytes{7}));
    EXPECT_EQ(bones[2].name, "Knee");
    EXPECT_EQ(bones[2].weights, (testkit::Bytes{4, 5}));
}

// Bones of one name share their channel; a channel named for no bone is not read.
TEST(Skin, BonesOfOneNameShareTheirChannel) {
    const auto fixture = testkit::DeformInfo().bones({placement(1), placement(2), placement(3)});
    // Bones 0 and 2 both link to "Hip", so both get its weights. "Knee" has no channel, which
    // leaves its weights empty and is no error.
    SkinFile skin(fixture, {testkit::Ref::local(2), testkit::Ref::local(3), testkit::Ref::local(2)});
    skin.b.add("Hip", "Actor");
    skin.b.add("Knee", "Actor");
    skin.weights("DeformHipVertexData", {1, 2});
    // Read, this channel would raise: it claims 1000 bytes and holds one.
    const auto elbow = skin.b.add("DeformElbowVertexData", "DataChannel\\UnitFloats")
                           .contents(testkit::weight_channel({9}, 1, 1000));
    // Attached by hand, since weights() has no way to pass a false count. The list in the helper
    // is extended too, so that the mesh keeps its first channel.
    skin.children.push_back(elbow.index());
    skin.mesh.children(skin.children);
    const auto bones = skin.read();
    ASSERT_EQ(bones.size(), 3u);
    EXPECT_EQ(bones[0].weights, (testkit::Bytes{1, 2}));
    EXPECT_TRUE(bones[1].weights.empty());
    EXPECT_EQ(bones[2].weights, (testkit::Bytes{1, 2}));
}

// The bone list may end at a zero marker or simply where its chunk ends. Extra bytes in a bone's
// chunk must be skipped, or the second bone would be read from the wrong place, which its bind
// placement would show.
TEST(Skin, BoneLists) {
    const struct {
        const char* name;
        testkit::DeformInfo fixture;
        std::size_t bones;
    } cases[] = {
        {"ended by the chunk", testkit::DeformInfo().bones({placement(1), placement(2)}).terminate(false), 2},
        {"a zero marker first", testkit::DeformInfo(), 0},
        {"longer bone chunks", testkit::DeformInfo().bones({placement(1), placement(2)}).bone_extra({1, 2, 3, 4, 5}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bones = SkinFile(c.fixture, {}).read();
        ASSERT_EQ(bones.size(), c.bones);
        if (c.bones == 2) {
            EXPECT_EQ(bones[1].bind.m, placement(2).m);
        }
    }
}

TEST(Skin, RejectsOtherVersionsAndHostileChannels) {
    expect_error<qb::FormatError>([] { SkinFile(testkit::DeformInfo().version(2), {}).read(); }, "ActorDeformInfo: unsupported version 2");

    // Stride times count is taken in 64 bits (2^32 here, 0 in 32 bits) and
    // checked against the data.
    SkinFile skin(testkit::DeformInfo().bones({placement(1)}), {});
    // The one bone has no link and so no name, which makes "DeformVertexData" its channel. Under
    // any other name the channel would not be read and no error raised.
    skin.b.add("DeformVertexData", "DataChannel\\UnitFloats")
        .contents(testkit::weight_channel({1, 2}, 0x10000, 0x10000));
    skin.mesh.children({skin.b.object(2)});
    // The claimed size is 2^32, while the data holds just the two bytes from 27 to 29.
    expect_error<qb::FormatError>([&] { skin.read(); }, qb::read_message(0x10000ull * 0x10000, 27, 29));
}

// ---- paths ------------------------------------------------------------------------------

qb::AnimPath sample_path() {
    qb::AnimPath path;
    // Each key is a time and a point. The three stretches run 10 along x in time 1, 10 along y in
    // time 1 and 20 along z in time 2, so the path moves at speed 10 throughout.
    path.positions = {{0, 0, 0, 0}, {1, 10, 0, 0}, {2, 10, 10, 0}, {4, 10, 10, 20}};
    // A half turn about z spread over the times 0 to 2.
    path.rotations = {{0, 0, 0, 0, 1}, {2, 0, 0, 1, 0}};
    return path;
}

TEST(AnimPath, ReadsKeysAndEmptyVersions) {
    const qb::AnimPath stored = sample_path();
    const qb::AnimPath path = read_path(testkit::StreamPlayer().path(stored));
    EXPECT_EQ(path.positions, stored.positions);
    EXPECT_EQ(path.rotations, stored.rotations);

    // An unknown version of either chunk gives an empty path here, where a bank or a skin of
    // another version raises an error.
    for (const auto& fixture : {testkit::StreamPlayer().outer(2).path(stored), testkit::StreamPlayer().inner(0).path(stored)}) {
        const qb::AnimPath empty = read_path(fixture);
        EXPECT_TRUE(empty.positions.empty());
        EXPECT_TRUE(empty.rotations.empty());
    }
}

// 0x80000000 is negative as a signed number and reads as no keys, while 0x7FFFFFFF, the largest
// positive count, is checked. From 84 to 124 there are 40 bytes, the two rotation keys really
// stored.
TEST(AnimPath, CountsNegativeAsNoneAndCheckedAgainstTheData) {
    const qb::AnimPath negative = read_path(testkit::StreamPlayer().path(sample_path()).position_count(0x80000000));
    EXPECT_TRUE(negative.positions.empty());
    // 20 bytes a rotation key
    expect_error<qb::FormatError>(
        [&] { read_path(testkit::StreamPlayer().path(sample_path()).rotation_count(0x7FFFFFFF)); },
        qb::read_message(0x7FFFFFFFull * 20, 84, 124));
}

// The segment is the index of the key that ends the stretch, or 0 before the first key. Past the
// end the last stretch goes on: time 5 is 1.5 times the way from 2 to 4, so z is 30. Time 0
// already belongs to segment 1.
TEST(AnimPath, Positions) {
    const qb::AnimPath path = sample_path();
    const struct {
        float time;
        std::array<float, 3> position;
        std::uint64_t segment;
    } cases[] = {
        {0.5f, {5, 0, 0}, 1}, {3, {10, 10, 10}, 3}, {5, {10, 10, 30}, 3}, {-1, {0, 0, 0}, 0}, {0, {0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        std::array<float, 3> out;
        // A value no case expects, so a call that fails to write the segment is noticed.
        std::uint64_t segment = 99;
        ASSERT_TRUE(path.position(c.time, out, &segment));
        expect_near(out, c.position);
        EXPECT_EQ(segment, c.segment);
    }
    std::array<float, 3> out;
    EXPECT_TRUE(path.position(1, out, nullptr));
    EXPECT_FALSE(qb::AnimPath{}.position(1, out, nullptr));
}

TEST(AnimPath, Rotations) {
    const qb::AnimPath path = sample_path();
    std::array<float, 4> out;
    ASSERT_TRUE(path.rotation(1, out));
    expect_near(out, {0, 0, kHalf, kHalf});
    // Time 3 is 1.5 times the way from 0 to 2, so the half turn becomes one and a half half-turns.
    ASSERT_TRUE(path.rotation(3, out));  // the turn goes on past the last key
    expect_near(out, {0, 0, kHalf, -kHalf});

    qb::AnimPath unnormalised;
    unnormalised.rotations = {{0, 0, 0, 0, 2}};
    ASSERT_TRUE(unnormalised.rotation(5, out));
    EXPECT_EQ(out, (std::array<float, 4>{0, 0, 0, 2}));  // a lone key as stored
    EXPECT_FALSE(qb::AnimPath{}.rotation(0, out));
}

// Negative distances walk back along the path from time 3, where z is 10. For -25, 10 units lead
// back to time 2, 10 more to time 1 and the last 5 to 0.5. A walk longer than the path stops at 0.
// The distances 0 and 5 both give 1.
TEST(AnimPath, TimeForDistance) {
    const qb::AnimPath path = sample_path();
    const struct {
        float distance;
        float time;
    } cases[] = {{-15, 1.5f}, {-25, 0.5f}, {-10, 2}, {-100, 0}, {0, 1}, {5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_NEAR(path.time_for_distance(c.distance, 3), c.time, 1e-5f);
    }
    EXPECT_EQ(path.time_for_distance(-1, -1), 0);  // before the path starts

    qb::AnimPath single;
    single.positions = {{1, 5, 5, 5}};
    std::array<float, 3> out;
    for (const float time : {-3.0f, 1.0f, 8.0f}) {
        ASSERT_TRUE(single.position(time, out, nullptr));
        EXPECT_EQ(out, (std::array<float, 3>{5, 5, 5}));
    }
    // One key has no stretch to walk along, so the answer is 0.
    EXPECT_EQ(single.time_for_distance(-1, 2), 0);
}

// Keys of equal time give the fraction 0 instead of a division by zero.
TEST(AnimPath, EqualKeyTimes) {
    qb::AnimPath path;
    path.positions = {{0, 0, 0, 0}, {1, 10, 0, 0}, {1, 20, 0, 0}};  // the last two at one time
    std::array<float, 3> position;
    std::uint64_t segment = 0;
    // Past the end the last stretch is used, here from key 1 to key 2 with no duration. The
    // fraction 0 picks its first key, so x is 10 and not 20.
    ASSERT_TRUE(path.position(5, position, &segment));
    EXPECT_EQ(position, (std::array<float, 3>{10, 0, 0}));
    EXPECT_EQ(segment, 2u);
    // The walk starts at x = 10, the first key of the stretch without duration. Five units back
    // along the first stretch, 10 long in time 1, is time 0.5.
    EXPECT_NEAR(path.time_for_distance(-5, 5), 0.5f, 1e-6f);

    qb::AnimPath still;
    // Here the only stretch has no duration, so positions and rotations both answer their first
    // key.
    still.positions = {{0, 0, 0, 0}, {0, 5, 0, 0}};
    still.rotations = {{0, 0, 0, 0, 1}, {0, 0, 0, 1, 0}};
    ASSERT_TRUE(still.position(0, position, nullptr));
    EXPECT_EQ(position, (std::array<float, 3>{0, 0, 0}));
    std::array<float, 4> rotation;
    ASSERT_TRUE(still.rotation(0, rotation));
    expect_near(rotation, {0, 0, 0, 1});
    EXPECT_EQ(still.time_for_distance(-1, 0), 0);
}

}  // namespace

// ---- stored layouts, spelled field by field -----------------------------------

using testkit::FieldWriter;

TEST(AnimBank, StoredFieldByField) {
    FieldWriter w;
    // The chunk's id, 4, is the version. Names are blocks with their length in front, and the
    // zeros that pad them must be gone after reading.
    w.chunk(4, [](FieldWriter& w) {
        w.block(std::string("moves\0", 6)).u32(1);
        w.block(std::string("Walk\0\0", 6)).u32(1);
        // Keys of a stream: a position count with time and x, y, z for each, then a rotation count
        // with time and x, y, z, w. All key values differ from the defaults, so swapped fields
        // would show.
        w.u16(1).chunk(1, [](FieldWriter& w) {
            w.u32(1).floats({0.5f, 1, 2, 3});
            w.u32(1).floats({0.5f, 0, 0, 1, 0});
        });
        w.u32(2);
        // The 7 and 8 stand between the name and the parent. They must be stepped over, or the
        // parent and all that follows would be read from the wrong bytes.
        w.block("Body").u8(7).u8(8).u16(0xFFFF).floats({4, 5, 6}).floats({0, 0, 0, 1});
        w.block(std::string("Arm\0", 4)).u8(7).u8(8).u16(0).floats({7, 8, 9}).floats({0, 1, 0, 0});
    });
    w.u32(0xDEADBEEF);  // after the chunk: not read
    const qb::ObjectsFile file = one_object("AnimationSequenceGroup", w.take());
    const qb::AnimBank bank = qb::read_anim_bank(file, file.objects[0]);
    EXPECT_EQ(bank.name, "moves");
    ASSERT_EQ(bank.sequences.size(), 1u);
    EXPECT_EQ(bank.sequences[0].name, "Walk");
    ASSERT_EQ(bank.sequences[0].streams.size(), 1u);
    const auto& stream = bank.sequences[0].streams[0];
    EXPECT_EQ(stream.channel, 1u);
    EXPECT_EQ(stream.positions, (std::vector<qb::PositionKey>{{0.5f, 1, 2, 3}}));
    EXPECT_EQ(stream.rotations, (std::vector<qb::RotationKey>{{0.5f, 0, 0, 1, 0}}));
    ASSERT_EQ(bank.channels.size(), 2u);
    EXPECT_EQ(bank.channels[0].name, "Body");
    EXPECT_EQ(bank.channels[0].parent, 0xFFFFu);
    EXPECT_EQ(bank.channels[1].name, "Arm");
    EXPECT_EQ(bank.channels[1].parent, 0u);
    EXPECT_EQ(bank.channels[1].position, (std::array<float, 3>{7, 8, 9}));
    EXPECT_EQ(bank.channels[1].rotation, (std::array<float, 4>{0, 1, 0, 0}));
}

TEST(Skin, StoredFieldByField) {
    testkit::ObjectsBuilder b;
    auto arm = b.add("Arm", "Actor");
    FieldWriter contents;
    // Each bone is a marker 1 and a chunk of its own, and a marker 0 ends the list. The origin is
    // stored before the axes but kept after them, so 10, 11, 12 and 1 to 9 come back as 1 to 12.
    // The trailing 99 is extra data in the bone's chunk.
    contents.chunk(3, [](FieldWriter& w) {
        w.block("deform");
        w.u8(1).chunk(1, [](FieldWriter& w) { w.floats({10, 11, 12}).floats({1, 2, 3, 4, 5, 6, 7, 8, 9}).u32(99); });
        w.u8(1).chunk(1, [](FieldWriter& w) { w.floats({20, 21, 22}).floats({1, 0, 0, 0, 1, 0, 0, 0, 1}); });
        w.u8(0);
    });
    FieldWriter links;
    links.chunk(0, [](FieldWriter& w) { w.u32(5); });
    // One chunk for each bone, in the order of the bones: 1 and a reference, or 0 for a bone
    // without a link, which stays nameless.
    links.chunk(1, [&](FieldWriter& w) {
        w.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(testkit::Ref::local(arm.index()).bytes); });
        w.chunk(1, [](FieldWriter& w) { w.u8(0); });
    });
    auto info = b.add("deform", "ActorDeformInfo").contents(contents.take()).links(links.take());
    FieldWriter channel;
    channel.chunk(2, [](FieldWriter& w) { w.block("").block("ColorRGB"); });
    // Stride and count are both 2, so the four bytes that follow are the weights.
    channel.chunk(1, [](FieldWriter& w) { w.u32(2).u32(2).bytes(testkit::Bytes{9, 8, 7, 6}); });
    auto weights = b.add("DeformArmVertexData", "DataChannel\\UnitFloats").contents(channel.take());
    auto mesh = b.add("body", "Mesh\\Standard").children({weights});
    const qb::ObjectsFile file = b.open();
    const auto bones = qb::read_skin(file, file.objects[info.index()], file, mesh.index());
    ASSERT_EQ(bones.size(), 2u);
    EXPECT_EQ(bones[0].name, "Arm");
    EXPECT_EQ(bones[0].bind.m, (std::array<float, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(bones[0].weights, (std::vector<std::uint8_t>{9, 8, 7, 6}));
    // The second bone has no name and the mesh no "DeformVertexData" channel, so its weights stay
    // empty.
    EXPECT_EQ(bones[1].name, "");
    EXPECT_EQ(bones[1].bind.m[9], 20.0f);
    EXPECT_TRUE(bones[1].weights.empty());
}

TEST(AnimPath, StoredFieldByField) {
    FieldWriter w;
    // Two chunks in a row, not one inside the other: the first holds the name, the second the
    // keys, as a position count and keys followed by a rotation count and keys.
    w.chunk(1, [](FieldWriter& w) { w.block("path"); });
    w.chunk(1, [](FieldWriter& w) {
        w.u32(2).floats({0, 1, 2, 3}).floats({1, 4, 5, 6});
        w.u32(1).floats({0.5f, 0, 0, 0, 1});
    });
    const qb::ObjectsFile file = one_object("AnimationStreamPlayer", w.take());
    const qb::AnimPath path = qb::read_anim_path(file, file.objects[0]);
    EXPECT_EQ(path.positions, (std::vector<qb::PositionKey>{{0, 1, 2, 3}, {1, 4, 5, 6}}));
    EXPECT_EQ(path.rotations, (std::vector<qb::RotationKey>{{0.5f, 0, 0, 0, 1}}));
}
