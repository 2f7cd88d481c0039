// The description block of the script group: unlocks, notifications,
// master objects and the pointer queries.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "game/world/descriptions.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "script_natives_fixture.h"
#include "testkit/fake_ports.h"

namespace {

using game::GameObject;
using script_natives_test::ScriptNatives;

// Drives the description natives by their script keys and checks lock states, recorded
// notifications and returned handles. The world starts from one data file with three objects, and
// the fixture picks them up by index 0, 1 and 2, so the order of the object calls matters. Unlocks
// stay in force for the rest of a test, so later steps build on earlier ones. Random draws are
// checked by seeding first and comparing the next value drawn afterwards.
testkit::WorldFiles description_files() {
    testkit::DescriptionHeader locked;
    locked.locked = true;
    testkit::DescriptionHeader environment;
    // These two numbers come back in the Queries test as the minimum and maximum of recommended
    // players.
    environment.class_chunk = testkit::environment_chunk(2, 6);
    testkit::SampleData d;
    d.object("Arena", "Description").contents(locked.bytes());
    d.object("Open", "Description").contents(testkit::DescriptionHeader{}.bytes());
    d.object("Desert", "Description\\Environment").contents(environment.bytes());
    return {{"D", d.bytes()}};
}

struct DescriptionNatives : ScriptNatives {
    DescriptionNatives() : ScriptNatives(description_files()) {}
    // Members initialise in declaration order, so this pointer must stay above the three objects
    // that are looked up through it.
    const qb::ObjectsFile* file = w.data.file("D");
    GameObject* arena = w.global_object({file, 0});
    GameObject* open = w.global_object({file, 1});
    GameObject* desert = w.global_object({file, 2});
    std::vector<std::pair<std::string, std::string>>& notes = testkit::fake_ui(w).notifications;

    // Serves keys with and without a parameter: arg is written only when the frame lists
    // parameters, and a null self becomes handle 0. A text has to be passed as its address in
    // script memory, and a key with two parameters needs a frame of its own.
    std::uint32_t call(const char* key, const GameObject* self, std::uint32_t arg = 0) {
        testkit::ScriptFrame f = frame(key);
        f.self(self ? self->handle : 0);
        if (!f.params().empty()) f.arg_u32(0, arg);
        return f.call().result_u32();
    }
    // Asks the world by file and index instead of through a native, so that one particular id can
    // be tested. It therefore suits objects that come from the data file.
    bool locked(const GameObject* o, std::uint32_t id) { return game::description_locked(w, {o->file, o->index}, id); }
};

TEST_F(DescriptionNatives, SinglePlayerMatchIdsWrap) {
    // The id is 65635 + n in 32 bits. With n = 1 that is 65636, while 4294967295 acts as -1 and
    // wraps to 65634.
    const struct {
        std::uint32_t n, id;
    } cases[] = {{0, 65635}, {1, 65636}, {4294967295u, 65634}};
    for (const auto& c : cases) {
        EXPECT_TRUE(locked(open, c.id));
        call("CDescription::UnlockSinglePlayerMatch(dword)", open, c.n);
        EXPECT_FALSE(locked(open, c.id)) << c.n;
    }
}

TEST_F(DescriptionNatives, StatUnlocksDrawTwentyTwoTimesWhateverTheCount) {
    game::crt_srand(w, 1);
    std::vector<int> draws;
    // Indices 0 to 21 are the 22 values the native uses up, and draws[22] is the one that must
    // follow.
    for (int i = 0; i < 23; ++i) draws.push_back(game::crt_rand(w));
    // These are the well-known first values of the Microsoft C runtime's rand after seed 1, so the
    // generator is pinned before the draws are counted.
    EXPECT_EQ((std::vector<int>{draws[0], draws[1], draws[2]}), (std::vector<int>{41, 18467, 6334}));

    game::crt_srand(w, 1);
    // A count of 0 unlocks nothing, which the loop over ids 100 to 121 confirms, yet the generator
    // still moves on by 22.
    call("CPilotDescription::UnlockStatDescriptions(int)", arena, 0);
    EXPECT_EQ(game::crt_rand(w), draws[22]);
    for (std::uint32_t id = 100; id < 122; ++id) EXPECT_TRUE(locked(arena, id)) << id;

    call("CPilotDescription::UnlockStatDescriptions(int)", arena, 3);
    int unlocked = 0;
    for (std::uint32_t id = 100; id < 122; ++id) unlocked += locked(arena, id) ? 0 : 1;
    // Exactly 3 relies on the previous call having left all 22 ids locked.
    EXPECT_EQ(unlocked, 3);
    // A count above 22 unlocks the whole range and stops there: the neighbours 99 and 122 stay
    // locked.
    call("CPilotDescription::UnlockStatDescriptions(int)", arena, 30);
    for (std::uint32_t id = 100; id < 122; ++id) EXPECT_FALSE(locked(arena, id)) << id;
    EXPECT_TRUE(locked(arena, 99));
    EXPECT_TRUE(locked(arena, 122));

    // A run-time object has no source: no draws.
    game::crt_srand(w, 1);
    call("CPilotDescription::UnlockStatDescriptions(int)", make("Pilot"), 5);
    EXPECT_EQ(game::crt_rand(w), 41);
}

TEST_F(DescriptionNatives, UnlockAndNotify) {
    call("CDescription::UnlockAndNotify(string)", open, w.string(""));
    EXPECT_TRUE(notes.empty()) << "not locked by default";
    EXPECT_EQ(call("CDescription::bool IsLocked()", arena), 1u);
    frame("CDescription::UnlockAndNotify(string)").self(arena->handle).arg_string(0, "").call();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (std::pair<std::string, std::string>{"Feature Unlocked", "Arena will now be available."}));
    // The call that sent the note also cleared the lock, which is why the next one stays silent.
    EXPECT_EQ(call("CDescription::bool IsLocked()", arena), 0u);
    frame("CDescription::UnlockAndNotify(string)").self(arena->handle).arg_string(0, "again").call();
    EXPECT_EQ(notes.size(), 1u) << "already unlocked";

    frame("CObject::NotifyUser(string,string)").arg_string(0, "T").arg_string(1, "M").call();
    EXPECT_EQ(notes.back(), (std::pair<std::string, std::string>{"T", "M"}));
}

TEST_F(DescriptionNatives, Queries) {
    EXPECT_EQ(call("CDescription::bool IsUserSelectable()", nullptr), 1u);
    EXPECT_EQ(call("CDescription::bool IsUserLocked()", open), 0u);
    call("CDescription::Unlock(dword)", open, 65535);
    // Unlocking id 65535 turns this answer from 0 to 1 while IsLocked stays 0, so the two queries
    // must not be merged.
    EXPECT_EQ(call("CDescription::bool IsUserLocked()", open), 1u);
    EXPECT_EQ(call("CDescription::bool IsLocked()", open), 0u);
    call("CDescription::Unlock()", arena);
    EXPECT_EQ(call("CDescription::bool IsLocked()", arena), 0u);
    EXPECT_EQ(call("CDescription::bool IsLocked()", make("RunTime")), 0u);
    EXPECT_EQ(call("CEnvironmentDescription::int MinimumRecommendedPlayers()", desert), 2u);
    EXPECT_EQ(call("CEnvironmentDescription::int MaximumRecommendedPlayers()", desert), 6u);
    EXPECT_EQ(call("CEnvironmentDescription::int MaximumRecommendedPlayers()", nullptr), 0u);
    w.mouse_x = 1.5f;
    w.mouse_y = -0.25f;
    EXPECT_EQ(frame("CObject::float MouseScreenPositionX()").call().result_f32(), 1.5f);
    EXPECT_EQ(frame("CObject::float MouseScreenPositionY()").call().result_f32(), -0.25f);
    // 1.3333334 is 4/3 rounded to a float, which makes the exact comparison possible.
    EXPECT_EQ(frame("CObject::float ScreenAspectRatio()").call().result_f32(), 1.3333334f);
}

TEST_F(DescriptionNatives, FindMasterObject) {
    const std::uint32_t g = v.guid(file->objects[1].guid.bytes);
    const std::uint32_t first = call("CObject::class CObject FindMasterObject(class CGUID)", nullptr, g);
    EXPECT_EQ(first, open->handle);
    EXPECT_EQ(call("CObject::class CObject FindMasterObject(class CGUID)", nullptr, g), first);
    // A GUID that matches no entry gives handle 0, and so does a null GUID.
    EXPECT_EQ(call("CObject::class CObject FindMasterObject(class CGUID)", nullptr, v.guid(testkit::guid_of(0xEE))), 0u);
    EXPECT_EQ(call("CObject::class CObject FindMasterObject(class CGUID)", nullptr, 0), 0u);
}

TEST_F(DescriptionNatives, GuidOfADataObjectIsItsEntrysGuid) {
    const std::uint32_t g = call("CObject::class CGUID GUID()", open);
    EXPECT_EQ(v.guid_at(g), file->objects[1].guid.bytes);
    EXPECT_EQ(call("CObject::CGUID::bool IsSet()", nullptr), 0u);
    // Here self is the address of the GUID and not a game object, so the call helper can't be
    // used.
    EXPECT_EQ(frame("CObject::CGUID::bool IsSet()").self(g).call().result_u32(), 1u);
    // The GUID finds the object again.
    EXPECT_EQ(call("CObject::class CObject FindMasterObject(class CGUID)", nullptr, g), open->handle);
}

}  // namespace
