// The records that steer states: a state manager's settings (its chunk-1
// versions, the network chunk and its limits) and a creature's flags (the
// rate chunk's versions 2 to 4).
#include "game/record/state_settings.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

namespace {

using game::CreatureFlags;
using game::ManagerSettings;
using testkit::StateManagerRecord;

// One row of the table: the record to write and the settings to read back. Fields that a row
// leaves out of expected keep the defaults of ManagerSettings, so an expected value of {} asks for
// the defaults.
struct ManagerCase {
    const char* name;
    StateManagerRecord record;
    bool cut = false;  // the record loses its last 8 bytes
    ManagerSettings expected;
};

// Leaves the record's version alone, so the rows that call only this helper rely on the default
// version of StateManagerRecord.
StateManagerRecord v2(std::uint8_t client, std::uint8_t server, std::uint8_t recorded, std::uint8_t lag) {
    StateManagerRecord r;
    r.block = {1, 2, 3};
    r.client_sends = client;
    r.server_sends = server;
    r.recorded = recorded;
    r.lag_compensated = lag;
    // Nonzero on purpose: a reader that took one of these for a neighbouring field would turn an
    // expected false into true.
    r.fourth = r.fifth = r.seventh = 9;  // not read
    return r;
}

StateManagerRecord with_network(StateManagerRecord r, testkit::StateManagerNetwork n) {
    r.network = n;
    return r;
}

// Changes the number only and leaves the fields filled as v2 left them. That is how the version 1
// row can hold a lag byte of 1 and still expect lag_compensated to be false.
StateManagerRecord version(StateManagerRecord r, std::uint8_t v) {
    r.version = v;
    return r;
}

TEST(ManagerSettings, Records) {
    // The limits can be read off the network row: authority 9 becomes 3, send_class 7 becomes 4,
    // significance 2 stays, and preload 5 counts as true. In the cut row authority 2 is still
    // read, while preload, set to 1 in the record, comes back false.
    const ManagerCase cases[] = {
        {"version 2",
         v2(1, 0, 0, 1),
         false,
         {.client_sends = true, .server_sends = false, .recorded = false, .lag_compensated = true, .managed = true}},
        {"nothing sent or recorded",
         v2(0, 0, 0, 0),
         false,
         {.client_sends = false, .server_sends = false, .recorded = false, .managed = false}},
        {"version 1: recorded by default",
         version(v2(0, 0, 0, 1), 1),
         false,
         {.server_sends = false, .recorded = true, .lag_compensated = false, .managed = true}},
        {"another version: the defaults", version(v2(1, 0, 0, 1), 3), false, {}},
        {"the network chunk, limited",
         with_network(v2(0, 1, 1, 0), {.authority = 9, .significance = 2, .send_class = 7, .preload = 5}),
         false,
         {.authority = 3, .significance = 2, .send_class = 4, .preload = true}},
        {"a network chunk of another version", with_network(v2(0, 1, 1, 0), {.version = 2, .authority = 0}), false, {}},
        {"a network chunk cut short",
         with_network(v2(1, 1, 0, 0), {.authority = 2, .preload = 1}),
         true,
         {.client_sends = true, .recorded = false, .authority = 2, .preload = false}},
    };
    // All the records go into one data set before the world is built from it, each under an actor
    // named after its row, so that the name alone finds it again below.
    testkit::SampleData d;
    for (const ManagerCase& c : cases) {
        auto holder = d.actor(c.name);
        testkit::Bytes contents = c.record.bytes();
        // Shortens the record from its end, so the fields before the cut keep their places.
        if (c.cut) contents.resize(contents.size() - 8);
        d.object("StateManager", "StateManager", holder).contents(contents);
    }
    d.actor("Without");
    record_test::RecordWorld r(d);
    for (const ManagerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The call gets the holding actor and not the state manager, so finding the child is part
        // of what is tested.
        const ManagerSettings s = game::manager_flags(r.make(c.name, "Actor"));
        const ManagerSettings& e = c.expected;
        EXPECT_EQ(s.client_sends, e.client_sends);
        EXPECT_EQ(s.server_sends, e.server_sends);
        EXPECT_EQ(s.recorded, e.recorded);
        EXPECT_EQ(s.lag_compensated, e.lag_compensated);
        EXPECT_EQ(s.managed, e.managed);
        EXPECT_EQ(s.authority, e.authority);
        EXPECT_EQ(s.significance, e.significance);
        EXPECT_EQ(s.send_class, e.send_class);
        EXPECT_EQ(s.preload, e.preload);
    }
    const ManagerSettings none = game::manager_flags(r.make("Without", "Actor"));
    EXPECT_TRUE(none.managed && none.server_sends && none.recorded) << "no state manager: the defaults";
    // These objects are created in the world and have no record to read, yet the child must still
    // be found and the defaults given.
    game::GameObject* runtime = r.w().create_child(nullptr, "Live", "Actor");
    game::GameObject* child = r.w().create_child(runtime, "StateManager", "StateManager");
    EXPECT_EQ(game::state_manager_child(runtime), child);
    EXPECT_TRUE(game::manager_flags(runtime).managed) << "a state manager made at run time: the defaults";
}

TEST(CreatureFlags, RateChunkVersions) {
    auto creature = [](std::uint8_t version, testkit::CreatureStateFlags f) {
        testkit::CreatureRecord r;
        r.rate_version = version;
        r.state_flags = f;
        return r;
    };
    // Byte positions mean different bits in the two old versions. In version 3 the bytes 1, 0, 1,
    // 1 give 0x02, 0x08 and 0x10, together 0x1A; in version 2 the bytes 0, 1, 1, 1 give 0x0E, and
    // 1, 1, 0, 0 give 0x02 alone. In version 4 a capture_orientation of 2 reads as false, so that
    // switch is not a plain test for nonzero.
    const struct {
        const char* name;
        testkit::CreatureRecord record;
        CreatureFlags expected;
    } cases[] = {
        {"version 4",
         creature(4, {.delta_ticked = 5, .identity = 0x40, .capture_position = 1, .capture_orientation = 2}),
         {.identity = 0x40, .capture_position = true, .capture_orientation = false, .delta_ticked = 5}},
        {"version 3: four bytes, then the switches",
         creature(3, {.identity_bytes = {1, 0, 1, 1}, .capture_position = 0, .capture_orientation = 1}),
         {.identity = 0x02 | 0x08 | 0x10, .capture_position = false, .capture_orientation = true}},
        {"version 2: four bytes", creature(2, {.identity_bytes = {0, 1, 1, 1}}), {.identity = 0x02 | 0x04 | 0x08}},
        {"version 2: the first two bytes mean the same",
         creature(2, {.identity_bytes = {1, 1, 0, 0}}),
         {.identity = 0x02}},
        {"the rate alone: the defaults", testkit::CreatureRecord{}, {}},
        {"another version: the defaults", creature(5, {.delta_ticked = 5, .identity = 0x40}), {}},
    };
    testkit::SampleData d;
    for (const auto& c : cases) d.creature(c.name, c.record);
    record_test::RecordWorld r(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CreatureFlags f = game::creature_flags(r.make(c.name));
        EXPECT_EQ(f.identity, c.expected.identity);
        EXPECT_EQ(f.capture_position, c.expected.capture_position);
        EXPECT_EQ(f.capture_orientation, c.expected.capture_orientation);
        EXPECT_EQ(f.delta_ticked, c.expected.delta_ticked);
    }
    game::GameObject* runtime = r.w().create_child(nullptr, "Live", "Actor\\Creature");
    // 0x16 is 0x02, 0x04 and 0x10 together, written out here so that a changed default shows up.
    EXPECT_EQ(game::creature_flags(runtime).identity, 0x16u) << "made at run time";
    // The port answers delta ticks from the same flags.
    EXPECT_TRUE(r.w().replay->delta_ticked(r.make("version 4")));
    // This row's record names no delta_ticked, whereas the version 4 row stores 5, which the port
    // reports as true.
    EXPECT_FALSE(r.w().replay->delta_ticked(r.make("version 3: four bytes, then the switches")));
}

}  // namespace
