// Descriptions seen from the sessions: cast membership (with its read-once
// trace in a child process), random fighter models, master requirements and
// fighter resources through the fighter factory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/session/session_life.h"
#include "game/world/game_object.h"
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
#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/session_builders.h"
#include "testkit/temp_dir.h"

namespace {

using game::GameObject;
using testkit::ObjectsBuilder;
using testkit::Ref;

// Lays out the links as two chunks back to back: an empty one, then the one with the list of
// casts. The empty chunk has to be there, as the casts are looked for in the second.
testkit::Bytes description_links(const std::vector<Ref>& casts) {
    testkit::Bytes links = testkit::chunk(1, {});
    const testkit::Bytes second = testkit::chunk(6, testkit::ref_run(casts, true));
    links.insert(links.end(), second.begin(), second.end());
    return links;
}

// Uses the same two-part layout for a model's contents. The second chunk holds the 16 bytes of the
// fighter's guid, which is what ties a model to its fighter.
testkit::Bytes model_contents(const qb::Guid& fighter) {
    testkit::Bytes contents = testkit::chunk(1, {});
    const testkit::Bytes second = testkit::chunk(1, qb::ByteView(fighter.bytes.data(), 16));
    contents.insert(contents.end(), second.begin(), second.end());
    return contents;
}

// Casts C and Other; description D in C; fighter F with one model and
// fighter G with three; a master requiring C, modifiers in C or not.
testkit::WorldFiles files() {
    // An object is added before the ones that refer to it, because its index or guid must be known
    // by then: C before D, Bot before F, and both fighters before their models.
    ObjectsBuilder b;
    testkit::add_registry_interface(b, testkit::session_test_natives());
    const auto c = b.add("C", "Description\\Cast");
    b.add("Other", "Description\\Cast");
    b.add("D", "Description\\SessionModifier").links(description_links({Ref::local(c.index())}));
    const auto bot = b.add("Bot", "Actor\\Creature\\QRV2Fighter");
    // The guid of Bot in F's contents is what leads the factory test from the fighter F to a
    // resource named Bot.
    const auto f = b.add("F", "Description\\Creature\\Fighter").contents(testkit::passive_scan_entry(bot.guid()));
    const auto g = b.add("G", "Description\\Creature\\Fighter");
    b.add("FModel", "Description\\FighterModelDescription").contents(model_contents(f.guid()));
    // The order matters: the test of the random choice takes the drawn index as the digit in the
    // model's name.
    for (const char* name : {"G0", "G1", "G2"})
        b.add(name, "Description\\FighterModelDescription").contents(model_contents(g.guid()));
    const testkit::Bytes empty = testkit::chunk(1, {});
    auto master = b.add("Master", "Description\\SessionMaster");
    // The master's required casts sit in the third chunk, so two empty ones go before it.
    testkit::Bytes master_links = empty;
    for (const testkit::Bytes& more : {empty, testkit::chunk(1, testkit::ref_run({Ref::local(c.index())}))})
        master_links.insert(master_links.end(), more.begin(), more.end());
    master.links(master_links);
    // Member casts: the second part of the second links chunk.
    testkit::Bytes member_links = empty;
    testkit::Bytes parts = testkit::ref_run({}, true);
    const testkit::Bytes casts = testkit::ref_run({Ref::local(c.index())});
    parts.insert(parts.end(), casts.begin(), casts.end());
    const testkit::Bytes second = testkit::chunk(1, parts);
    member_links.insert(member_links.end(), second.begin(), second.end());
    b.add("InC", "SessionModifier\\Test").links(member_links);
    // Has no links at all, and so stands for a modifier that provides no cast.
    b.add("Outsider", "SessionModifier\\Test");
    return {{"Game", b.bytes()}};
}

struct SessionDescriptions : testing::Test {
    testkit::GameWorld world{files()};
    game::World& w = *world;

    // Looks the record up by class and name and returns the world's object for it, so the tests
    // work on loaded data and not on objects made at run time.
    GameObject* data_object(const char* cls, const char* name) { return w.global_object(w.data.find(cls, name)); }

    // Calls a native by its full key and returns its result as a plain number, an object handle or
    // a truth value. A null self is passed as handle 0. Whether there is an argument is a flag of
    // its own because 0 is itself an argument to test, as in the call of NewResource with a null
    // guid.
    std::uint32_t call(const std::string& key, const GameObject* self, std::uint32_t arg = 0, bool with_arg = false) {
        testkit::ScriptFrame f(w, key);
        f.self(self ? self->handle : 0);
        if (with_arg) f.arg_u32(0, arg);
        f.call();
        return f.result_u32();
    }
};

TEST_F(SessionDescriptions, MembershipComparesTheListedCasts) {
    GameObject* d = data_object("Description\\SessionModifier", "D");
    GameObject* c = data_object("Description\\Cast", "C");
    GameObject* other = data_object("Description\\Cast", "Other");
    EXPECT_EQ(call("CDescription::bool IsMemberOf(class CCast)", d, c->handle, true), 1u);
    EXPECT_EQ(call("CDescription::bool IsMemberOf(class CCast)", d, other->handle, true), 0u);
    // An object made at run time has no record and so no list of casts; the answer must be no,
    // without an error.
    GameObject* made = w.create_child(nullptr, "Made", "Description");
    EXPECT_EQ(call("CDescription::bool IsMemberOf(class CCast)", made, c->handle, true), 0u);
}

// F has a single model, so nothing needs choosing, yet the call must still use up one random
// number. With the same seed, the draw after the call has to equal the second draw of a fresh
// sequence; if the call skipped its draw, later random results would shift.
TEST_F(SessionDescriptions, OneModelIsAlwaysChosenAndTheGeneratorAdvances) {
    GameObject* f = data_object("Description\\Creature\\Fighter", "F");
    game::crt_srand(w, 5);
    const std::uint32_t got = call("CFighterDescription::class CDescription GetRandomFighterModelDescription()", f);
    EXPECT_EQ(w.object(got)->name, "FModel");
    const int after = game::crt_rand(w);
    game::crt_srand(w, 5);
    game::crt_rand(w);
    EXPECT_EQ(game::crt_rand(w), after);
}

TEST_F(SessionDescriptions, ModelsAreChosenByTheFirstDraw) {
    GameObject* g = data_object("Description\\Creature\\Fighter", "G");
    game::crt_srand(w, 11);
    // Draws the number that the call will see, then seeds again so that the call starts from the
    // same point.
    const int r = game::crt_rand(w);
    game::crt_srand(w, 11);
    const std::uint32_t got = call("CFighterDescription::class CDescription GetRandomFighterModelDescription()", g);
    // Scales a 15-bit draw to the three models: 16384 times 3 is 49152, which shifted right by 15
    // gives 1, and the largest draw, 32767, gives 2. The index therefore stays below 3.
    EXPECT_EQ(w.object(got)->name, "G" + std::to_string((r * 3) >> 15));
    // A cast is no fighter and no model names it, so the result is handle 0.
    GameObject* none = data_object("Description\\Cast", "C");
    EXPECT_EQ(call("CFighterDescription::class CDescription GetRandomFighterModelDescription()", none), 0u);
}

TEST_F(SessionDescriptions, AFighterResourceComesFromTheFactory) {
    // The factory is set up on the world before the first call and keeps the name of each resource
    // it is asked for.
    testkit::TestFighterFactory factory(w);
    GameObject* f = data_object("Description\\Creature\\Fighter", "F");
    const std::uint32_t made = call("CFighterDescription::class CObject NewResource(class CGUID)", f, 0, true);
    EXPECT_EQ(factory.made, (std::vector<std::string>{"Bot"}));
    EXPECT_EQ(w.object(made)->name, "Bot");
    // The three calls pass no guid object, a newly made guid object, and no argument at all
    // through the base class's method. Each must reach the factory, hence the count of 3.
    const std::uint32_t zero = w.make_instance("CObject::CGUID", 0);
    call("CFighterDescription::class CObject NewResource(class CGUID)", f, zero, true);
    call("CDescription::class CObject NewResource()", f);
    EXPECT_EQ(factory.made.size(), 3u);
}

TEST_F(SessionDescriptions, TheUserClientIsUserControlled) {
    game::start_session(w, {});
    game::SessionClient* user = game::add_client(w, true, "User");
    EXPECT_TRUE(user->user_controlled);
    EXPECT_EQ(user->player_name, "User");
}

// Goes from met to unmet and back. Without a master description nothing is required; Master then
// asks for C, which no modifier provides; Outsider has no casts and does not help; InC lists C and
// completes the set. The modifiers are pushed straight into the list, since only their casts
// matter here.
TEST_F(SessionDescriptions, RequirementsNeedEveryCastProvided) {
    game::SessionState* s = game::start_session(w, {});
    EXPECT_TRUE(game::master_requirements_met(w, *s)) << "no master description";
    s->master_description = data_object("Description\\SessionMaster", "Master");
    EXPECT_FALSE(game::master_requirements_met(w, *s));
    GameObject* outsider = data_object("SessionModifier\\Test", "Outsider");
    s->modifiers.push_back(outsider);
    EXPECT_FALSE(game::master_requirements_met(w, *s));
    s->modifiers.push_back(data_object("SessionModifier\\Test", "InC"));
    EXPECT_TRUE(game::master_requirements_met(w, *s));
}

// --- the read-once cast trace ---

TEST(SessionCastTraceChild, DISABLED_Run) {
    // This body is meant for the child process started by the test below; as a disabled test it
    // stays out of ordinary runs. The trace switch is read only once in a process, so it has to be
    // in the environment before the first membership test.
    testkit::GameWorld world(files());
    game::World& w = *world;
    GameObject* d = w.global_object(w.data.find("Description\\SessionModifier", "D"));
    GameObject* c = w.global_object(w.data.find("Description\\Cast", "C"));
    GameObject* made = w.create_child(nullptr, "Made", "Description");
    // D lists the cast and Made does not, which gives the trace lines ending in 1 and 0. Made has
    // no record behind it and is printed as a dash.
    for (GameObject* self : {d, made}) {
        testkit::ScriptFrame f(w, "CDescription::bool IsMemberOf(class CCast)");
        f.self(self->handle).arg_u32(0, c->handle).call();
    }
    // A null cast must be answered and traced too, as the last line, with null in place of a name.
    testkit::ScriptFrame f(w, "CDescription::bool IsMemberOf(class CCast)");
    f.self(d->handle).arg_u32(0, 0).call();
}

TEST(SessionCastTrace, PrintsEachTestRead) {
    // Compares the whole output, so the order of the lines must be the order of the calls, with
    // one line for each.
    EXPECT_EQ(testkit::run_child_test("TARNEK_DEBUG_CASTS=1", "SessionCastTraceChild"),
              "[cast] D in C: 1\n[cast] - in C: 0\n[cast] D in null: 0\n");
}

}  // namespace
