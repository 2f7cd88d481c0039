#pragma once
// Session data for tests: modifier objects whose links list their property
// objects and sub-modifiers (src/authoring), scripted modifiers that register hooks and log
// what runs through a test-only native, and a test fighter factory.
//
//   testkit::ObjectsBuilder b;
//   testkit::add_registry_interface(b, testkit::session_test_natives());
//   auto m1 = testkit::add_logging_modifier(b, "M1", {"begin", "update", "master"});
//   testkit::GameWorld world({{"Game", b.bytes()}});
//   testkit::SessionLog log(*world);           // installs "CObject::Log(string)"
//   game::start_session(*world, {world.ref("Game", m1.index())});
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/game/session_records.h"
#include "testkit/objects_builder.h"

namespace game {
class World;
struct GameObject;
}  // namespace game

namespace testkit {

using authoring::kModifierClassPath;
using authoring::modifier_links;
using authoring::slot_modifier_links;

// The registry's natives and the test logging natives "CObject::Log(string)",
// "CObject::LogObject(string,class CObject)" (the text, a blank, the
// object's name, an event instance's name, or "-") and
// "CObject::LogOwner(string)" (the calling brain's object's name, a blank,
// the text).
const std::vector<std::string>& session_test_natives();

// The source of a modifier class: Main registers the named hooks ("begin",
// "update", "master", "end", "state", "activate", "complete"), each of which
// logs "<name> <hook>", with the manager's name for the UI hooks.
std::string logging_modifier_source(std::string_view name, const std::vector<std::string>& hooks,
                                    std::string_view class_path = kModifierClassPath);

// A modifier object named `name` whose one property runs that class, listing
// the given sub-modifiers; its class and executor property are added too. A
// class path outside "SessionModifier" makes a slot modifier's links.
ObjectsBuilder::Object add_logging_modifier(ObjectsBuilder& b, std::string_view name,
                                            const std::vector<std::string>& hooks,
                                            const std::vector<ObjectsBuilder::Object>& sub_modifiers = {},
                                            std::string_view class_path = kModifierClassPath);

// Installs the logging natives on the world; the lines are kept here.
class SessionLog {
public:
    explicit SessionLog(game::World& world);
    std::vector<std::string> take();
    std::vector<std::string> lines;
};

// A class whose functions log what reaches them: On_slot(slot) logs
// "<tag> <slot name>", On_event(event) logs "<tag> event <event name>",
// On_mark(event) logs "<brain's object> mark".
std::string recorder_source(std::string_view tag);

// A fighter factory for tests: a run-time creature named after the
// description, logged in `made`. With `copy_fighter`, the fighter's own data
// copied instead, its "P" + name class started at "Entry" when the data has
// one, as the program's fighter set-up does.
struct TestFighterFactory {
    explicit TestFighterFactory(game::World& world, bool copy_fighter = false);
    std::vector<std::string> made;
};

}  // namespace testkit
