/*
 * Checks how a faction's colour is read from the chunks in an object's contents. Each check puts
 * bytes into a one-object file, adds it to a fresh world and asks for the colour by object index.
 * A missing colour comes back as an empty optional, not as an error.
 */
#include "assets/faction.h"

#include <gtest/gtest.h>

#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/objects_builder.h"

namespace {

using testkit::Bytes;
using Rgb = std::array<float, 3>;

// The fourth value differs from the rest, and the expected results leave it out. All four are
// exact in binary, so plain equality works.
constexpr std::array<float, 4> kStored{0.75f, 0.5f, 0.25f, 0.125f};

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) authoring::append(out, p);
    return out;
}

// Needs dropped <= bytes.size(), or the unsigned subtraction wraps.
Bytes cut(Bytes bytes, std::size_t dropped) {
    bytes.resize(bytes.size() - dropped);
    return bytes;
}

TEST(FactionColour, TheLastWholeChunkDecides) {
    const Bytes colour = testkit::chunk(1, testkit::embedded_color(kStored));
    const Bytes other = testkit::chunk(2, testkit::bytes({0, 0, 0, 0}));
    // One stray byte after the colour is ignored, but two bytes start a chunk head that cannot be
    // finished, and then the colour before them is lost too.
    const struct {
        const char* name;
        Bytes contents;
        std::optional<Rgb> expected;
    } cases[] = {
        {"after a leading chunk", joined({other, colour}), Rgb{0.75f, 0.5f, 0.25f}},
        {"the only chunk", colour, Rgb{0.75f, 0.5f, 0.25f}},
        {"another id last", joined({colour, other}), std::nullopt},
        {"a chunk reaching past the contents ends the walk", joined({other, colour, cut(other, 2)}),
         Rgb{0.75f, 0.5f, 0.25f}},
        {"one byte after the colour is no chunk", joined({colour, testkit::bytes({2})}), Rgb{0.75f, 0.5f, 0.25f}},
        {"the colour cut short", testkit::chunk(1, cut(testkit::embedded_color(kStored), 3)), std::nullopt},
        {"a head cut short", joined({colour, testkit::bytes({2, 0xFF})}), std::nullopt},
        {"no contents", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ObjectsBuilder b;
        b.add("Faction", "Faction").contents(c.contents);
        testkit::DataWorld world;
        const qb::ObjectsFile& file = world.add("factions", b);
        EXPECT_EQ(qb::read_faction_colour(file, 0), c.expected);
    }
}

TEST(FactionColour, NoObjectNoColour) {
    testkit::ObjectsBuilder b;
    b.add("Faction", "Faction").contents(testkit::chunk(1, testkit::embedded_color(kStored)));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("factions", b);
    // Index 0 shows that the file holds a colour, so the empty result at 1 comes from the index
    // alone.
    EXPECT_TRUE(qb::read_faction_colour(file, 0));
    EXPECT_FALSE(qb::read_faction_colour(file, 1));
}

}  // namespace
