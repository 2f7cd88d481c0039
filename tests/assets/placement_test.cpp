// Placements and actors: the arithmetic of qb::Transform, the Actor reader and
// the meshes an actor shows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "assets/scene.h"
#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::Ref;

// Fills all twelve floats in stored order: m[0..2], m[3..5] and m[6..8] are where the x, y and z
// axes land, and m[9..11] is the translation. The expected values below rely on this order.
qb::Transform make(std::array<float, 12> m) {
    qb::Transform t;
    t.m = m;
    return t;
}

// Turned 90 degrees about z (x to y) and moved.
const qb::Transform kTurned = make({0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 5, 5});
// Twelve different values, so a swapped row, column or translation changes the result. It is no
// pure rotation, which also shows that composing doesn't assume one.
const qb::Transform kSkewed = make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});

// Reference mapping kept apart from the engine's own code: the point is a row vector multiplied by
// the three axis rows, then the translation is added. With kTurned, (1,0,0) becomes (0,1,0) +
// (5,5,5) = (5,6,5).
std::array<float, 3> map_point(const qb::Transform& t, std::array<float, 3> p) {
    const auto& m = t.m;
    return {p[0] * m[0] + p[1] * m[3] + p[2] * m[6] + m[9], p[0] * m[1] + p[1] * m[4] + p[2] * m[7] + m[10],
            p[0] * m[2] + p[1] * m[5] + p[2] * m[8] + m[11]};
}

}  // namespace

// A default-constructed Transform has to be the identity for this to hold. Comparing with exact
// equality is fine, since multiplying by one and adding zero doesn't round these values.
TEST(Placement, ThenWithIdentityInEitherOrder) {
    EXPECT_EQ(qb::Transform{}.then(kSkewed).m, kSkewed.m);
    EXPECT_EQ(kSkewed.then(qb::Transform{}).m, kSkewed.m);
}

TEST(Placement, ThenMapsThroughTheArgumentFirst) {
    const qb::Transform shift = make({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0});
    // Shift first, then turn: (0,0,0) -> (1,0,0) -> (0,1,0) + (5,5,5).
    EXPECT_EQ(map_point(kTurned.then(shift), {0, 0, 0}), (std::array<float, 3>{5, 6, 5}));
    // Turn first, then shift.
    EXPECT_EQ(map_point(shift.then(kTurned), {0, 0, 0}), (std::array<float, 3>{6, 5, 5}));
    // The general case behind the two above. kTurned takes this point to (8,7,12) and kSkewed
    // takes that to (130,158,186). All steps are small whole numbers, which floats hold exactly,
    // so the two routes can be compared without a tolerance.
    const std::array<float, 3> p{2, -3, 7};
    EXPECT_EQ(map_point(kSkewed.then(kTurned), p), map_point(kSkewed, map_point(kTurned, p)));
}

TEST(Placement, ThenRoundsAsTheSumsFromTheLeft) {
    // Placements are composed on every step: the result is the sum of the
    // products taken from the left, the translation added last, to the bit
    // (a different order or a fused multiply-add rounds differently).
    std::uint32_t seed = 12345;
    // A fixed seed and unsigned wrap-around give the same sequence on each run, so a failing round
    // can be repeated. The factor of 1 to 8 varies the magnitude, and values stay within about 149
    // of zero on both sides.
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        const float unit = float((seed >> 8) & 0xFFFF) / 65536.0f;
        return (unit - 0.5f) * float(1 + (seed & 7)) * 37.3f;
    };
    for (int round = 0; round < 200; ++round) {
        qb::Transform a, b;
        for (float& v : a.m) v = next();
        for (float& v : b.m) v = next();
        // The first round plants zeros of both signs. Products with b's zero row can then be -0.0
        // or +0.0, so the sign of a zero sum depends on which terms were added.
        if (round == 0) a.m[4] = -0.0f, b.m[3] = b.m[4] = b.m[5] = 0.0f;
        std::array<float, 12> expected{};
        // Axes 0 to 2 are b's rotation rows and axis 3 is b's translation, each sent through a's
        // rotation.
        for (int axis = 0; axis < 4; ++axis)
            for (int c = 0; c < 3; ++c) {
                float v = b.m[3 * axis] * a.m[c] + b.m[3 * axis + 1] * a.m[3 + c];
                v = v + b.m[3 * axis + 2] * a.m[6 + c];
                // Only the translation row gets a's translation. The other rows must not even have
                // 0.0f added, because -0.0f + 0.0f is +0.0f and the bits would differ.
                expected[3 * axis + c] = axis == 3 ? v + a.m[9 + c] : v;
            }
        const qb::Transform got = a.then(b);
        // Bits are compared because float equality treats -0.0f and +0.0f as equal and would miss
        // a changed sign.
        for (std::size_t i = 0; i < 12; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.m[i]), std::bit_cast<std::uint32_t>(expected[i]))
                << "round " << round << ", float " << i;
    }
}

// The two flags after the child are inherit position and inherit rotation, in that order. The four
// combinations are checked one by one, then the same rule is checked through ActorInfo::placed.
TEST(Placement, PlaceUnderByInheritFlags) {
    const qb::Transform child = make({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0});
    // Both: the parent composed with the child.
    EXPECT_EQ(qb::place_under(kTurned, child, true, true).m, kTurned.then(child).m);
    // Neither: the child as it is.
    EXPECT_EQ(qb::place_under(kTurned, kSkewed, false, false).m, kSkewed.m);
    // Position only: the child's rotation, the translations added.
    const qb::Transform moved = qb::place_under(kTurned, kSkewed, true, false);
    // Only the last three floats change: 10, 11, 12 plus the parent's 5, 5, 5 gives 15, 16, 17.
    // The child's translation is not turned by the parent here.
    EXPECT_EQ(moved.m, make({1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17}).m);
    // Rotation only: turned, but the parent's translation is not added.
    const qb::Transform turned = qb::place_under(kTurned, child, false, true);
    // The child's own offset (1,0,0) is still turned to (0,1,0). With the parent's translation it
    // would have been (5,6,5).
    EXPECT_EQ(map_point(turned, {0, 0, 0}), (std::array<float, 3>{0, 1, 0}));
    qb::ActorInfo actor;
    actor.transform = child;
    // Only the position flag is cleared, so this also relies on inherit_rotation being true by
    // default.
    actor.inherit_position = false;
    EXPECT_EQ(actor.placed(kTurned).m, turned.m);
}

TEST(Placement, TransformFromQuaternion) {
    EXPECT_EQ(qb::transform_from({1, 2, 3}, {0, 0, 0, 1}).m, make({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}).m);
    // Sine and cosine of 45 degrees, half the turn. With the quaternion stored as x, y, z, w,
    // (0,0,h,h) turns by 90 degrees about z and takes x to y. The root is rounded, hence the
    // tolerance below.
    const float h = std::sqrt(0.5f);
    const qb::Transform quarter = qb::transform_from({0, 0, 0}, {0, 0, h, h});
    const auto x = map_point(quarter, {1, 0, 0});
    EXPECT_NEAR(x[0], 0, 1e-6);
    EXPECT_NEAR(x[1], 1, 1e-6);
    EXPECT_NEAR(x[2], 0, 1e-6);
    // Not normalised: a quaternion of length 2 scales as stored.
    EXPECT_EQ(qb::transform_from({0, 0, 0}, {0, 0, 0, 2}).m[0], 1.0f);
}

// The rotation matrix of unit quaternions as an independent program computes
// it: python3 builds it from the axis-angle form (Rodrigues' formula), not
// from the quaternion product the engine uses.
TEST(Placement, TransformFromAgreesWithRodrigues) {
    // Without python3 the test ends here and compares nothing.
    if (!testkit::require_tool("python3")) return;
    // Each output line holds 13 numbers: the quaternion as x, y, z, w, then the images of the x, y
    // and z axes, which is the order of m[0..8]. Nine significant digits are enough to restore a
    // float exactly.
    const char* script = R"(
import math
cases = [((1, 2, 3), 0.7), ((0, 0, 1), 2.5), ((-3, 1, 0.5), -1.2), ((0.2, -0.9, 0.4), 3.0)]
for axis, angle in cases:
    n = math.sqrt(sum(a * a for a in axis)); k = [a / n for a in axis]
    s = math.sin(angle / 2)
    q = (k[0] * s, k[1] * s, k[2] * s, math.cos(angle / 2))
    c, sn = math.cos(angle), math.sin(angle)
    def rot(v):
        d = sum(k[i] * v[i] for i in range(3))
        cr = (k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0])
        return [v[i] * c + cr[i] * sn + k[i] * d * (1 - c) for i in range(3)]
    cols = rot((1, 0, 0)) + rot((0, 1, 0)) + rot((0, 0, 1))
    print(' '.join('%.9g' % x for x in list(q) + cols))
)";
    testkit::TempDir dir;
    const auto script_path = dir.write("rodrigues.py", script);
    const auto out_path = dir / "out.txt";
    const std::string command = "python3 " + script_path.string() + " > " + out_path.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto text = testkit::read_file(out_path);
    std::istringstream lines(std::string(text.begin(), text.end()));
    int rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
        std::istringstream in(line);
        std::array<float, 4> q;
        std::array<float, 9> expected;
        for (float& v : q) in >> v;
        for (float& v : expected) in >> v;
        const qb::Transform t = qb::transform_from({0, 0, 0}, q);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(t.m[i], expected[i], 2e-6) << line << " float " << i;
    }
    // The loop checks nothing if the output is empty, so the count confirms that all four cases
    // were compared.
    EXPECT_EQ(rows, 4);
}

TEST(Actor, ReadsEveryField) {
    // Inherit rotation isn't set here, so the check for it below covers the builder's default. The
    // three flag bits add up to 0x10C.
    const auto stored = testkit::Actor().version(5).text("Crate").transform(kSkewed).inherit_position(false)
                            .visible(false).dynamic(1).flags(0x8 | 0x4 | 0x100);
    testkit::ObjectsBuilder b;
    b.add("Crate", "Actor\\Prop").contents(stored.bytes());
    const qb::ObjectsFile file = b.open();
    const qb::ActorInfo actor = qb::read_actor(file, file.objects[0]);
    EXPECT_EQ(actor.text, "Crate");
    EXPECT_EQ(actor.transform.m, kSkewed.m);
    EXPECT_FALSE(actor.inherit_position);
    EXPECT_TRUE(actor.inherit_rotation);
    EXPECT_FALSE(actor.visible);
    EXPECT_EQ(actor.dynamic, 1u);
    EXPECT_EQ(actor.flags, 0x10Cu);
}

// The stored layout spelled field by field: translation before rotation, a
// byte between the inherit flags and the visible flag, then the fields of
// later versions.
TEST(Actor, StoredFieldByField) {
    // Expected values by version: dynamic is stored from version 4 and flags from version 5.
    // Before that the reader has to supply 2 and 6, which differ from the stored 1 and 0x10C.
    const struct {
        std::uint8_t version;
        std::uint32_t dynamic, flags;
    } cases[] = {{3, 2, 6}, {4, 1, 6}, {5, 1, 0x10C}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        testkit::FieldWriter w;
        w.chunk(c.version, [&](testkit::FieldWriter& w) {
            // The length is given because the string would otherwise end at its zero byte. The
            // reader drops that zero again. The translation 10, 11, 12 is written first but ends
            // up in m[9..11].
            w.block(std::string("Crate\0", 6)).floats({10, 11, 12}).floats({1, 2, 3, 4, 5, 6, 7, 8, 9});
            // The 7 shows that a flag byte other than 1 also counts as true. The unused byte is 1
            // while visible is 0, so reading the wrong one of the two would fail the test.
            w.u8(0).u8(7).u8(1).u8(0);  // inherit position, inherit rotation, unused, visible
            if (c.version >= 4) w.u32(1);
            if (c.version >= 5) w.u32(0x10C);
        });
        testkit::ObjectsBuilder b;
        b.add("Crate", "Actor\\Prop").contents(w.take());
        const qb::ObjectsFile file = b.open();
        const qb::ActorInfo actor = qb::read_actor(file, file.objects[0]);
        EXPECT_EQ(actor.text, "Crate");
        EXPECT_EQ(actor.transform.m, kSkewed.m);
        EXPECT_FALSE(actor.inherit_position);
        EXPECT_TRUE(actor.inherit_rotation);
        EXPECT_FALSE(actor.visible);
        EXPECT_EQ(actor.dynamic, c.dynamic);
        EXPECT_EQ(actor.flags, c.flags);
    }
}

// Components: a first chunk skipped whole, then a chunk of id 1 to 3 of
// entries of a marker byte and a reference, a zero marker ending them.
TEST(Actor, ComponentsFieldByField) {
    testkit::ObjectsBuilder b;
    auto box = b.add("Box", "Mesh\\Standard");
    auto ball = b.add("Ball", "Mesh\\Standard");
    testkit::FieldWriter links;
    // This chunk holds a well-formed entry for the box, so reading it by mistake would put an
    // extra mesh at the front of the result.
    links.chunk(1, [&](testkit::FieldWriter& w) { w.u8(1).bytes(Ref::local(box.index()).bytes); });
    links.chunk(3, [&](testkit::FieldWriter& w) {
        // Marker 9 is accepted like marker 1, so any non-zero marker seems to introduce an entry,
        // and entries keep their stored order.
        w.u8(1).bytes(Ref::local(ball.index()).bytes).u8(9).bytes(Ref::local(box.index()).bytes);
        // The ball after the zero marker must not appear a second time, although the chunk still
        // has bytes left.
        w.u8(0).u8(1).bytes(Ref::local(ball.index()).bytes);
    });
    auto actor = b.add("Prop", "Actor").links(links.take());
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("arena", b);
    EXPECT_EQ(qb::actor_meshes(world, {&file, actor.index()}, false),
              (std::vector<qb::ObjectRef>{{&file, ball.index()}, {&file, box.index()}}));
}

// The builder is given dynamic 0 and flags 2, which differ from the defaults 2 and 6, so each
// result tells whether the value was read or defaulted. Versions 2 and 7 are the outer ones
// accepted here.
TEST(Actor, OlderVersionsKeepDefaults) {
    const struct {
        std::uint8_t version;
        std::uint32_t dynamic, flags;
    } cases[] = {{2, 2, 6}, {3, 2, 6}, {4, 0, 6}, {5, 0, 2}, {7, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        testkit::ObjectsBuilder b;
        b.add("a", "Actor").contents(testkit::Actor().version(c.version).dynamic(0).flags(2).bytes());
        const qb::ObjectsFile file = b.open();
        const qb::ActorInfo actor = qb::read_actor(file, file.objects[0]);
        EXPECT_EQ(actor.dynamic, c.dynamic);
        EXPECT_EQ(actor.flags, c.flags);
    }
}

TEST(Actor, TextLosesTrailingZeros) {
    const struct {
        // Only zeros at the end are removed: text made up of zeros becomes empty, while a zero
        // between two letters stays. Explicit lengths keep the zeros in the literals.
        std::string stored, text;
    } cases[] = {{std::string("ab\0\0\0", 5), "ab"}, {std::string("\0\0", 2), ""}, {std::string("a\0b", 3), std::string("a\0b", 3)}};
    for (const auto& c : cases) {
        testkit::ObjectsBuilder b;
        b.add("a", "Actor").contents(testkit::Actor().text(c.stored).bytes());
        const qb::ObjectsFile file = b.open();
        EXPECT_EQ(qb::read_actor(file, file.objects[0]).text, c.text);
    }
}

// Versions 1 and 8 lie just outside the range of 2 to 7 that the reader accepts. The cut contents
// have six bytes, so the four-byte read after the text starts at the very end and must throw.
TEST(Actor, RejectsMalformed) {
    const struct {
        const char* name;
        testkit::Bytes contents;
        std::string message;
    } cases[] = {
        {"version 1", testkit::Actor().version(1).bytes(), "Actor: unsupported version 1"},
        {"version 8", testkit::Actor().version(8).bytes(), "Actor: unsupported version 8"},
        {"cut after the text", testkit::bytes({5, 4, 0, 0, 0, 0}), "Contents: read of 4 bytes at 6 exceeds size 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ObjectsBuilder b;
        b.add("a", "Actor").contents(c.contents);
        const qb::ObjectsFile file = b.open();
        testkit::expect_error<qb::FormatError>([&] { qb::read_actor(file, file.objects[0]); }, c.message);
    }
}

TEST(Actor, MeshesFromChildrenAndComponents) {
    testkit::ObjectsBuilder b;
    auto actor = b.add("Prop", "Actor");
    auto child_mesh = b.add("child", "Mesh\\Standard");
    auto component = b.add("component", "Mesh\\Standard");
    // A class below Mesh\Standard isn't taken as a mesh: the class has to match in full.
    auto derived = b.add("derived", "Mesh\\Standard\\Special");
    auto image = b.add("image", "Image\\Standard");
    auto grandchild = b.add("grandchild", "Mesh\\Standard");
    auto folder = b.add("folder", "Folder");
    // The folder is a child of the actor and holds a mesh, which shows that only direct children
    // are looked at.
    folder.children({grandchild});
    actor.children({child_mesh, image, folder, component});
    // Index 99 is past the seven objects of this file, and the last reference points to nothing.
    // Both are passed over without an error and the entries around them still count.
    actor.links(testkit::components({Ref::local(component.index()), Ref::local(derived.index()), Ref::local(99),
                                     Ref::local(child_mesh.index()), Ref::none()}));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("arena", b);

    const auto meshes = qb::actor_meshes(world, {&file, actor.index()}, true);
    std::vector<std::uint32_t> indices;
    for (const auto& m : meshes) indices.push_back(m.index);
    // Children first, then components; duplicates stay; unresolved and other classes are skipped.
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{child_mesh.index(), component.index(), component.index(),
                                                   child_mesh.index()}));
    // With the last argument false the children are left out, so only the component and child_mesh
    // remain from the links. The size is asserted first because the next line indexes the result.
    const auto components_only = qb::actor_meshes(world, {&file, actor.index()}, false);
    ASSERT_EQ(components_only.size(), 2u);
    EXPECT_EQ(components_only[0].index, component.index());
}

TEST(Actor, ComponentListShapes) {
    testkit::ObjectsBuilder b;
    auto mesh = b.add("m", "Mesh\\Standard");
    const std::vector<Ref> one{Ref::local(mesh.index())};
    const struct {
        const char* name;
        testkit::Bytes links;
        std::size_t meshes;
    } cases[] = {
        {"empty links", {}, 0},
        {"only the first chunk", testkit::chunk(0, {}), 0},
        {"list of id 4", testkit::components(one, 4), 0},
        {"list of id 3", testkit::components(one, 3), 1},
        {"zero marker first", testkit::components({}, 1, true), 0},
        {"no zero marker", testkit::components({Ref::local(mesh.index()), Ref::local(mesh.index())}, 2, false), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy holding just the mesh at index 0, so the actor added next
        // is always object 1 and the references built above stay valid.
        testkit::ObjectsBuilder copy = b;
        copy.add("a", "Actor").links(c.links);
        testkit::DataWorld world;
        const qb::ObjectsFile& file = world.add("f", copy);
        // The actor has no children, so even with children included the count comes from the links
        // alone.
        EXPECT_EQ(qb::actor_meshes(world, {&file, 1}, true).size(), c.meshes);
    }
}
