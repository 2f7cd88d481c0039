// The world as the script machine's host: instance blocks, interned texts,
// class paths of script class names, a brain's constant instances and
// global references, interfaces into other brains, and script messages.
#include <gtest/gtest.h>

#include <cstring>

#include "data/contents.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/expect.h"
#include "testkit/game_scripts.h"

namespace {

using game::NativeContext;

// Declares Note to the script compiler; the implementation is registered by the fixture's
// constructor. The list is built once and shared by the tests below.
const std::vector<std::string>& natives() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = testkit::registry_signatures();
        k.push_back("CObject::Note(int)");
        return k;
    }();
    return keys;
}

// Main idles; Add is exported, so other scripts reach it through an
// interface; Set is a state another script may switch the brain into.
constexpr const char* kHost = R"(class Host Actor
behavior Server
members
  int total;
end
state Main
  while (1)
    exEndFrame();
end
state Other
  Note(77);
  while (1)
    exEndFrame();
end
function Add exported
  param int x;
  rparam int r;
  total = total + x;
  Note(total);
  return total;
end
)";

// Holds a world with one compiled script class, Host, and collects the numbers its scripts pass to
// Note.
struct Host : testing::Test {
    static testkit::WorldFiles files() {
        testkit::ObjectsBuilder b;
        testkit::add_registry_interface(b, natives());
        testkit::add_script_class(b, kHost);
        return {{"Game", b.bytes()}};
    }

    Host() : world(files()), w(*world) {
        game::insert_native(w, "CObject::Note(int)",
                            [this](const NativeContext& c) { notes.push_back(c.arg<int>(0)); });
    }

    // Attaches a brain to a new object and starts it. Starting leaves the script waiting at the
    // end of frame in Main, which notes nothing, so the notes begin empty.
    game::Brain* brain(const std::string& name) {
        game::Brain* b = w.attach_brain(w.create(name, "Thing"), w.data.find("Class", "Host"), "Main");
        w.start_brain(b);
        return b;
    }

    // Copies the 16 bytes out of script memory, so the result stays valid whatever happens to the
    // block.
    std::array<float, 4> floats(std::uint32_t address) {
        std::array<float, 4> f;
        std::memcpy(f.data(), w.memory.ptr(address, 16), 16);
        return f;
    }

    std::uint32_t u32(std::uint32_t address) {
        std::uint32_t v;
        std::memcpy(&v, w.memory.ptr(address, 4), 4);
        return v;
    }

    // The world has to come before w, which is bound to it in the constructor.
    testkit::GameWorld world;
    game::World& w;
    std::vector<int> notes;
};

// --- instances and texts ---

TEST_F(Host, InstancesAreNamedBlocks) {
    // Every instance takes a block of 256 bytes, and the world remembers the class name by the
    // block's address.
    const std::uint32_t one = w.make_instance("CObject::CThing", 0);
    EXPECT_EQ(w.instances.at(one), "CObject::CThing");
    EXPECT_EQ(w.instances.count(one + 256), 0u) << "count 0 makes one block";
    // With a count of 3 the blocks lie side by side at +0, +256 and +512, each with its own name
    // entry. A color starts as four ones rather than zeros.
    const std::uint32_t three = w.make_instance("CObject::CColorRGBA", 3);
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(w.instances.at(three + 256 * k), "CObject::CColorRGBA");
        EXPECT_EQ(floats(three + 256 * k), (std::array<float, 4>{1, 1, 1, 1}));
    }
    // The last block ends exactly at the top of memory, so nothing beyond the three was taken.
    EXPECT_EQ(w.memory.top(), three + 3 * 256);
    const std::uint32_t attack = w.make_instance("CObject::CAttackInfo", 1);
    EXPECT_EQ(u32(attack), 0u);
}

TEST_F(Host, OversizedInstanceRequestChangesNothing) {
    const std::uint32_t top = w.memory.top();
    const std::size_t named = w.instances.size();
    // In 32 bits both sizes would wrap: 0x01000000 * 256 comes to 0, which would look like a
    // request that fits. The size has to be checked before anything is allocated or named.
    for (const unsigned count : {0x01000000u, 0xFFFFFFFFu}) {
        testkit::expect_error<vm::MemoryError>([&] { w.make_instance("CObject::CColorRGBA", count); },
                                               "vm: script address space exhausted");
    }
    EXPECT_EQ(w.memory.top(), top);
    EXPECT_EQ(w.instances.size(), named);
}

TEST_F(Host, LocalClosedAndDestroyedInstances) {
    game::Brain* b = brain("A");
    vm::Executor& ex = *b->executor;
    const std::uint32_t named = w.new_local_instance(ex, 0, 0);
    // A class index past the table still gives a usable block, only without a name.
    const std::uint32_t unnamed = w.new_local_instance(ex, 100000, named);
    EXPECT_EQ(w.instances.at(named), b->cls.compiled->classes.at(0).name);
    EXPECT_EQ(w.instances.count(unnamed), 0u);
    // Two instances in one allocation: the second lies 256 bytes on and is named as well.
    const std::uint32_t made = w.new_instance(ex, 0, 2);
    EXPECT_EQ(w.instances.at(made + 256), b->cls.compiled->classes.at(0).name);

    // Closing only queues the instance, so its name lasts until the queue is worked off;
    // destroying skips the queue.
    w.close_instance(ex, named);
    EXPECT_EQ(w.instances.count(named), 1u) << "kept until the next tick";
    w.destroy_instance(ex, made);
    EXPECT_EQ(w.instances.count(made), 0u) << "dropped at once";
    // Works off the queue directly, without running a whole tick.
    w.destroy_closed_instances();
    EXPECT_EQ(w.instances.count(named), 0u);
    EXPECT_TRUE(w.closed_instances.empty());
}

// What a frame made and the instances the engine hands over go back to
// script memory at a reclaim once no script word names them; a slot the
// script pointed at another block gives nothing back.
TEST_F(Host, FrameAndPassingBlocksGoBackOnceNothingNamesThem) {
    game::Brain* b = brain("A");
    vm::Executor& ex = *b->executor;
    // One word of script memory that plays the script's variable: whatever address it holds counts
    // as still in use.
    const std::uint32_t keeper = w.memory.alloc(8, 8);
    struct Case {
        const char* what;
        bool kept;
    };
    // The first three kinds run once with the keeper pointing at the block and once without. The
    // foreign block needs no kept run, since closing it frees nothing anyway.
    for (const Case& c : {Case{"closed frame block", false}, Case{"closed frame block", true},
                          Case{"destroyed local block", false}, Case{"destroyed local block", true},
                          Case{"passing instance", false}, Case{"passing instance", true},
                          Case{"closed foreign block", false}}) {
        SCOPED_TRACE(std::string(c.what) + (c.kept ? ", kept" : ""));
        const std::string what = c.what;
        const std::uint32_t foreign = w.make_instance("CObject::CThing", 1);
        std::uint32_t block = 0, len = 256;
        if (what == "closed frame block") {
            // Two instances make a single block of 512 bytes, and the reclaim has to return all of
            // it, not just the first 256.
            block = w.new_instance(ex, 0, 2);
            len = 512;
            w.close_instance(ex, block);
        } else if (what == "destroyed local block") {
            block = w.new_local_instance(ex, 0, 0);
            w.destroy_instance(ex, block);
        } else if (what == "passing instance") {
            block = w.make_passing_instance("CObject::CGUID");
        } else {
            // This block came from the world and not from a frame of the script, so closing it
            // must not hand its memory back.
            block = foreign;
            w.close_instance(ex, block);
        }
        // The kept address points 8 bytes into the block, so an address inside a block must hold
        // it as firmly as its start.
        const std::uint32_t name = c.kept ? block + 8 : 0;
        std::memcpy(w.memory.ptr(keeper, 4), &name, 4);
        const std::uint64_t before = w.memory.in_use();
        // The tick deals with the closed instances, and only the reclaim after it gives memory
        // back; the usage is taken before both.
        w.tick(20);
        w.reclaim_blocks();
        const bool foreign_slot = what == "closed foreign block";
        // Memory in use falls by the block's length, 512 for the closed frame block and 256 for
        // the other two, but not when the block is kept or foreign.
        EXPECT_EQ(w.memory.in_use(), foreign_slot || c.kept ? before : before - len);
        if (!c.kept) continue;
        // With the last address cleared, a second reclaim must free what the first one had to
        // leave.
        std::memset(w.memory.ptr(keeper, 4), 0, 4);
        w.reclaim_blocks();
        EXPECT_EQ(w.memory.in_use(), before - len) << "let go";
    }
}

TEST_F(Host, TextsAreInternedOnce) {
    // Equal texts share one address, so scripts can compare texts by address alone. Address 0
    // reads as an empty text.
    const std::uint32_t a = w.string("hello");
    EXPECT_EQ(w.string("hello"), a);
    EXPECT_NE(w.string("hello!"), a);
    EXPECT_EQ(w.read_string(a), "hello");
    EXPECT_EQ(w.read_string(0), "");
    EXPECT_EQ(w.string(""), w.string(""));
}

TEST_F(Host, ClassPathOfAScriptClassName) {
    struct Case {
        const char* name;
        const char* path;
    };
    // The CObject:: prefix and the leading C may each be missing. A name with the prefix but no
    // class after it, one without the colons, and an unknown class all give an empty path.
    for (const Case c : {Case{"CObject::CPilot", "Actor\\Creature\\Pilot"}, Case{"CPilot", "Actor\\Creature\\Pilot"},
                         Case{"CObject::Pilot", "Actor\\Creature\\Pilot"}, Case{"CActor", "Actor"},
                         Case{"Actor", "Actor"}, Case{"CObject::", ""}, Case{"CObject::CUnknown", ""},
                         Case{"CObjectCPilot", ""}, Case{"", ""}}) {
        EXPECT_EQ(w.class_path_of_handle(w.string(c.name)), c.path) << c.name;
    }
    EXPECT_EQ(w.class_path_of_handle(0), "");
}

TEST_F(Host, BehaviorPropertyIsAChildOfTheClass) {
    game::GameObject* robot = w.create("Robot", "Actor");
    // The seat's class lies below Pilot, which lies below Creature, so asking for either finds it.
    w.create_child(robot, "Seat", "Actor\\Creature\\Pilot\\Seated");
    EXPECT_TRUE(w.has_behavior_property(robot, w.string("CPilot")));
    EXPECT_FALSE(w.has_behavior_property(robot, w.string("CCreatureX")));
    EXPECT_TRUE(w.has_behavior_property(robot, w.string("CCreature"))) << "a child below the class counts";
    game::GameObject* box = w.create("Box", "Actor");
    // The box is an actor itself, but its only child is a folder; only children are looked at, so
    // the answer is no.
    w.create_child(box, "Papers", "Folder");
    EXPECT_FALSE(w.has_behavior_property(box, w.string("CActor"))) << "the object's own class does not count";
    EXPECT_FALSE(w.has_behavior_property(nullptr, w.string("CPilot")));
}

// --- constant instances and global references of a brain ---

TEST_F(Host, FinalInstancesAreMadeOncePerBrain) {
    game::Brain* b = brain("A");
    // The brain reads a class of the test's own, which a second brain below
    // shares.
    const auto shared = std::make_shared<vm::VMClass>(*b->cls.compiled);
    vm::VMClass& c = *shared;
    b->cls.compiled = shared;
    // Appends a class entry and returns its index, which is how a final names its class.
    const auto index_of = [&](const std::string& name) {
        c.classes.push_back({name, 0});
        return std::uint32_t(c.classes.size() - 1);
    };
    // The two kinds store their text differently, a squeezed length before the text and a plain
    // 32-bit one before the handle. Both lengths include the closing zeros: 4 for "Hi" with two, 5
    // for "Jump" with one.
    qb::ContentsWriter text, handle;
    text.squeezed(4);
    text.data.insert(text.data.end(), {'H', 'i', 0, 0});
    handle.u32(5);
    handle.data.insert(handle.data.end(), {'J', 'u', 'm', 'p', 0});
    const std::vector<std::uint8_t> vector{0, 0, 128, 63, 0, 0, 0, 64, 0, 0, 64, 64};
    // Each final is a class index with its stored bytes. The fourth is longer than a 256-byte
    // block, and the fifth names a class past the table.
    c.finals = {{index_of("CObject::CText"), text.data},
                {index_of("CGenericEvent::CNamedHandle"), handle.data},
                {index_of("CObject::CVector"), vector},
                {index_of("CObject::CVector"), std::vector<std::uint8_t>(300, 7)},
                {99999, {1, 2}}};
    vm::Executor& ex = *b->executor;

    const std::uint32_t t = w.final_instance(ex, 0);
    // For texts and named handles the stored characters are not copied into the block; its first
    // word becomes the interned text's address.
    EXPECT_EQ(u32(t), w.string("Hi"));
    EXPECT_EQ(w.instances.at(t), "CObject::CText");
    EXPECT_EQ(u32(w.final_instance(ex, 1)), w.string("Jump"));
    const std::uint32_t v = w.final_instance(ex, 2);
    EXPECT_EQ(game::read_vec(w.memory, v), (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(w.final_instance(ex, 2), v) << "cached for the brain";

    // Stored bytes longer than a block get a block of their own length.
    const std::uint32_t big = w.final_instance(ex, 3);
    // Byte 299 is the last stored one, and finding it intact shows that the data was not cut at
    // 256.
    EXPECT_EQ(*w.memory.ptr(big + 299, 1), 7);
    EXPECT_GE(w.memory.top(), big + 300);

    // Without a known class the bytes are copied as they are: 1 and 2 followed by zeros read as
    // 0x0201, and the block's name is empty.
    const std::uint32_t unknown = w.final_instance(ex, 4);
    EXPECT_EQ(w.instances.at(unknown), "");
    EXPECT_EQ(u32(unknown), 0x0201u);
    // An index past the five finals gives an unnamed block instead of an error, and the same one
    // each time.
    const std::uint32_t past = w.final_instance(ex, 50);
    EXPECT_EQ(w.instances.at(past), "");
    EXPECT_EQ(w.final_instance(ex, 50), past);

    // Both brains use the same class data, so a different address shows that the cache belongs to
    // the brain and not to the class.
    game::Brain* other = brain("B");
    other->cls.compiled = shared;
    EXPECT_NE(w.final_instance(*other->executor, 2), v) << "each brain has its own";

    // This executor belongs to no brain, so there is no cache to fill and the answer is 0.
    vm::Instance lone;
    vm::Executor foreign(w.memory, w, lone, 64);
    EXPECT_EQ(w.final_instance(foreign, 0), 0u);
}

TEST_F(Host, GlobalReferencesResolveFromTheRichestTable) {
    game::Brain* b = brain("A");
    vm::Executor& ex = *b->executor;
    // The world's table knows only Jump and the object's own knows Kick and Punch, so the two can
    // be told apart by what resolves.
    w.input_requirements["Jump"] = {game::InputRequirement{1, 1, 0, 0, 0, 0, 0}};
    game::InputBank own{{"Kick", {}}, {"Punch", {}}};
    b->object->input_bank = &own;
    auto refs = std::make_shared<vm::VMClass>(*b->cls.compiled);
    // Each reference has a kind and a name, and the part after "seq" is looked up. One table is
    // chosen for a whole kind, the one that knows most of its names.
    refs->global_refs = {{5, "seqJump"}, {5, "seqNone"}, {6, "seqKick"}, {6, "seqPunch"},
                         {6, "seqJump"}, {7, "seqNothing"}, {5, "notSeq"}};
    b->cls.compiled = refs;

    // Kind 5 asks for Jump and None. The world's table knows one of them and the object's none, so
    // the world's is used.
    const std::uint32_t jump = w.global_reference(ex, 0);
    ASSERT_NE(jump, 0u);
    EXPECT_EQ(w.requirements_by_id.at(jump), &w.input_requirements.at("Jump"));
    EXPECT_EQ(w.global_reference(ex, 0), jump) << "cached";
    EXPECT_EQ(w.global_reference(ex, 1), 0u);
    EXPECT_EQ(b->reference_cache.at("5:seqNone"), 0u) << "an unresolved one is remembered as 0";

    // Kind 6: the object's table names two, the world's one: the object's wins.
    const std::uint32_t kick = w.global_reference(ex, 2);
    EXPECT_EQ(w.requirements_by_id.at(kick), &own.at("Kick"));
    EXPECT_EQ(w.global_reference(ex, 4), 0u) << "Jump is not in the object's table";

    EXPECT_EQ(w.global_reference(ex, 5), 0u);
    // The chosen table is remembered by class and kind, and -1 records that no table knew any name
    // of kind 7.
    EXPECT_EQ(w.reference_sources.at(b->cls.serial).at(7), -1);
    // A name without the "seq" start resolves to nothing.
    EXPECT_EQ(w.global_reference(ex, 6), 0u);
    EXPECT_EQ(w.global_reference(ex, 7), 0u) << "past the table";
    // The bank is a local of this test, so the object must let go of it before it ends.
    b->object->input_bank = nullptr;
}

TEST_F(Host, GlobalsAndBehaviorIds) {
    game::Brain* b = brain("A");
    vm::Executor& ex = *b->executor;
    ASSERT_EQ(b->behavior_ids.size(), 1u);
    // Since ids begin at 1, 0 is free to mean no behavior, as it does for the index past the end
    // below.
    EXPECT_EQ(b->behavior_ids[0], 1u) << "ids start at 1";
    EXPECT_EQ(b->behavior_names, (std::vector<std::string>{"Server"}));
    EXPECT_EQ(w.behavior_global_id(ex, 0), 1u);
    EXPECT_EQ(w.behavior_global_id(ex, 1), 0u);
    EXPECT_EQ(w.global_entry(ex, 0), 0u);
    // A class handle is simply the interned text of the class name, or 0 for an index past the
    // table.
    EXPECT_EQ(w.class_handle(ex, 0), w.string(b->cls.compiled->classes.at(0).name));
    EXPECT_EQ(w.class_handle(ex, 100000), 0u);
}

// The script declares three globals but only two are given objects, so the third slot stays empty
// and must still be counted.
TEST(HostGlobals, GlobalSlotsAndTheAnimationBankAmongThem) {
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b, natives());
    const auto goal = b.add("Goal", "Thing");
    // Three bytes are not enough for a readable bank, which is the case the end of this test
    // needs.
    const auto bank = b.add("Moves", "AnimationSequenceGroup").contents(testkit::bytes({1, 2, 3}));
    testkit::add_script_class(b, R"(class Holder Actor
behavior Hold
globals Target Moves Nothing
state Main
  exEndFrame();
end
)", {{"Target", goal}, {"Moves", bank}});
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    game::Brain* brain = w.attach_brain(w.create("A", "Thing"), w.data.find("Class", "Holder"), "Main");
    vm::Executor& ex = *brain->executor;
    ASSERT_EQ(brain->globals.size(), 3u);
    const std::uint32_t target = w.global_entry(ex, 0);
    ASSERT_NE(target, 0u);
    // The slot holds an object handle, and looking it up leads to the object made from the file's
    // Goal.
    EXPECT_EQ(w.object(target)->name, "Goal");
    EXPECT_EQ(w.global_entry(ex, 0), target) << "the same object every time";
    EXPECT_EQ(w.global_entry(ex, 2), 0u) << "a slot without an object";
    EXPECT_EQ(w.global_entry(ex, 3), 0u) << "past the slots";

    // A bank that cannot be read answers as an empty one, read once.
    const qb::AnimBank* from_globals = w.script_bank(ex);
    ASSERT_NE(from_globals, nullptr);
    EXPECT_TRUE(from_globals->sequences.empty());
    // The same pointer again shows that the failed read is kept and not tried anew.
    EXPECT_EQ(w.script_bank(ex), from_globals);
    const qb::AnimBank own;
    brain->object->anim_bank = &own;
    EXPECT_EQ(w.script_bank(ex), &own) << "the object's own bank first";
    // The bank is a local, so the object must not keep pointing at it once the test ends.
    brain->object->anim_bank = nullptr;
}

// --- interfaces ---

struct Interfaces : Host {
    // Finds a method's place in the table of the brain's first behavior by its full name. A slot
    // may have no method, so the pointer is checked first. A missing name fails the test and falls
    // back to slot 0.
    std::uint32_t slot_of(const game::Brain& b, const std::string& name) {
        for (std::uint32_t s = 0; s < b.cls.behavior_slot_count(0); ++s)
            if (const vm::ScriptMethod* m = b.cls.behavior_method(0, s); m && m->name() == name) return s;
        ADD_FAILURE() << "no interface slot for " << name;
        return 0;
    }
    // The name includes the result type because Add returns a value; the states have none in
    // theirs.
    std::uint32_t add_slot(const game::Brain& b) { return slot_of(b, "Server:int Add(int)"); }
};

TEST_F(Interfaces, OneHandlePerBrainAndBehavior) {
    game::Brain* server = brain("Server");
    const std::uint32_t id = server->behavior_ids[0];
    // The handle stands for this brain together with this behavior, so asking again gives the same
    // one. An unknown id, id 0 or a null object gives 0.
    const std::uint32_t h = w.interface_for(server->object, id);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(w.interface_for(server->object, id), h);
    EXPECT_EQ(w.interface_for(server->object, id + 1), 0u);
    EXPECT_EQ(w.interface_for(server->object, 0), 0u);
    EXPECT_EQ(w.interface_for(nullptr, id), 0u);
    EXPECT_TRUE(w.has_interface_named(server->object, "Server"));
    EXPECT_FALSE(w.has_interface_named(server->object, "Client"));

    vm::Executor& ex = *server->executor;
    EXPECT_TRUE(w.interface_valid(ex, h));
    // Handles are looked up, not computed, so a neighboring value is simply unknown.
    EXPECT_FALSE(w.interface_valid(ex, h + 1));
    EXPECT_EQ(w.interface_global_id(ex, h), id);
    EXPECT_EQ(w.interface_global_id(ex, h + 1), 0u);
    EXPECT_EQ(w.interface_owner(ex, h), server->object->handle);
    EXPECT_EQ(w.interface_owner(ex, h + 1), 0u);
}

TEST_F(Interfaces, ExecuteRunsTheMethodAndCopiesItsResult) {
    game::Brain* server = brain("Server");
    game::Brain* client = brain("Client");
    const std::uint32_t h = w.interface_for(server->object, server->behavior_ids[0]);
    const std::uint32_t args = w.memory.alloc(64, 8);
    const std::uint32_t result = w.memory.alloc(8, 8);
    // The parameter is read 4 bytes into the argument block, not at its start.
    std::memcpy(w.memory.ptr(args + 4, 4), "\x05\0\0\0", 4);
    w.interface_execute(*client->executor, h, add_slot(*server), args, result);
    w.interface_execute(*client->executor, h, add_slot(*server), args, result);
    // The total lives in the server's brain and outlasts the call, so adding 5 twice gives 5 and
    // then 10.
    EXPECT_EQ(notes, (std::vector<int>{5, 10}));
    EXPECT_EQ(u32(result), 10u);

    // A slot past the table writes nothing; an unknown handle writes 0.
    std::memcpy(w.memory.ptr(result, 4), "\xAA\xAA\xAA\xAA", 4);
    w.interface_execute(*client->executor, h, 100000, args, result);
    EXPECT_EQ(u32(result), 0xAAAAAAAAu);
    w.interface_execute(*client->executor, h + 1, 0, args, result);
    EXPECT_EQ(u32(result), 0u);
}

TEST_F(Interfaces, AStateSwitchesTheOtherBrainAndSettlesIt) {
    game::Brain* server = brain("Server");
    game::Brain* client = brain("Client");
    const std::uint32_t h = w.interface_for(server->object, server->behavior_ids[0]);
    const std::uint32_t args = w.memory.alloc(64, 8);
    const std::uint32_t result = w.memory.alloc(8, 8);
    std::memcpy(w.memory.ptr(result, 4), "\xAA\xAA\xAA\xAA", 4);
    // Counts how often the executor has entered a state; the switch must add exactly one.
    const auto starts = server->executor->starts;
    // The call comes from the client's executor, so the server is another brain and is pulsed at
    // once, up to Other's first end of frame.
    w.interface_execute(*client->executor, h, slot_of(*server, "Server:Other()"), args, result);
    EXPECT_EQ(server->executor->starts, starts + 1);
    EXPECT_EQ(notes, (std::vector<int>{77})) << "settled with two pulses";
    EXPECT_EQ(u32(result), 0xAAAAAAAAu) << "a state writes no result";
    EXPECT_EQ(server->executor->method->name(), "Server:Other()");

    // The brain's own call is not settled here: its own pulse goes on.
    notes.clear();
    // Now caller and target are the same brain. The state is switched, but its note of 77 does not
    // come during the call.
    const std::uint32_t own = w.interface_for(client->object, client->behavior_ids[0]);
    w.interface_execute(*client->executor, own, slot_of(*client, "Server:Other()"), args, result);
    EXPECT_TRUE(notes.empty());
}

TEST_F(Interfaces, NothingRunsOnceTheStackIsReleased) {
    game::Brain* server = brain("Server");
    game::Brain* client = brain("Client");
    const std::uint32_t h = w.interface_for(server->object, server->behavior_ids[0]);
    const std::uint32_t args = w.memory.alloc(64, 8);
    const std::uint32_t result = w.memory.alloc(8, 8);
    // The handle is taken before the stack goes, so the call meets a brain that is known but can
    // no longer run.
    ASSERT_TRUE(server->executor->release_stack());
    std::memcpy(w.memory.ptr(result, 4), "\xAA\xAA\xAA\xAA", 4);
    w.interface_execute(*client->executor, h, add_slot(*server), args, result);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(u32(result), 0xAAAAAAAAu);
    // The call is dropped quietly: no note, no result and no script error.
    EXPECT_TRUE(w.script_errors.empty());
}

// A dead brain's interface handle stays what it was while a script keeps
// it, and its brain with it; once nothing names the handle, both go.
TEST_F(Interfaces, ADeadBrainsHandleLastsWhileAScriptKeepsIt) {
    game::Brain* server = brain("Server");
    game::Brain* client = brain("Client");
    const std::uint32_t id = server->behavior_ids[0];
    const std::uint32_t h = w.interface_for(server->object, id);
    const std::uint32_t keeper = w.memory.alloc(8, 8);
    // The handle is an ordinary value in script memory, and the reclaim finds it there just as it
    // finds block addresses.
    std::memcpy(w.memory.ptr(keeper, 4), &h, 4);
    w.destroy(server->object);
    w.tick(20);
    w.reclaim_blocks();
    vm::Executor& ex = *client->executor;
    EXPECT_TRUE(w.interface_valid(ex, h));
    EXPECT_EQ(w.interface_global_id(ex, h), id);
    // The handle still leads to the destroyed server, so that brain has to be kept along with it.
    EXPECT_EQ(w.all_brains(), (std::vector<game::Brain*>{server, client}));

    // Clearing the word takes away the last mention, and the next reclaim removes the handle, its
    // id and the brain. The client never had an interface taken, so no ids are left at all.
    std::memset(w.memory.ptr(keeper, 4), 0, 4);
    w.reclaim_blocks();
    EXPECT_FALSE(w.interface_valid(ex, h));
    EXPECT_EQ(w.interface_global_id(ex, h), 0u);
    EXPECT_EQ(w.all_brains(), std::vector<game::Brain*>{client});
    EXPECT_EQ(w.interface_ids.size(), 0u);
}

// --- messages ---

TEST_F(Host, MessagesNameTheBrainsObject) {
    game::Brain* b = brain("Talker");
    // An executor without a brain has no object to name, so its message is filed under "?".
    vm::Instance lone;
    vm::Executor foreign(w.memory, w, lone, 64);
    w.message(*b->executor, "hello");
    w.message(foreign, "who");
    EXPECT_EQ(w.script_errors, (std::vector<std::string>{"Talker: hello", "?: who"}));
}

}  // namespace
