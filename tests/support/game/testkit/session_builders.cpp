/*
 * Builds script source and data objects for session tests, and records what the scripts do when
 * they run. Generated source becomes a script class and an executor property in an objects file;
 * once a world has that file, the natives SessionLog installs turn script calls into text lines,
 * and a replacement fighter factory notes the names it is asked for. The logging signatures must
 * read the same in the native list and in SessionLog. Both recorders are captured by address, so
 * they have to stay in place while the world can still call them.
 */
#include "testkit/session_builders.h"

#include <cstring>

#include "game/world/game_object.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace testkit {

const std::vector<std::string>& session_test_natives() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = registry_signatures();
        k.push_back("CObject::Log(string)");
        k.push_back("CObject::LogObject(string,class CObject)");
        k.push_back("CObject::LogOwner(string)");
        return k;
    }();
    return keys;
}

std::string logging_modifier_source(std::string_view name, const std::vector<std::string>& hooks,
                                    std::string_view class_path) {
    struct Hook {
        const char* key;
        const char* native;
        bool manager;
    };
    // The manager flag marks the UI hooks, whose functions take one object parameter and log its
    // name after the text; the rest take none.
    static const Hook kHooks[] = {
        {"begin", "RegisterBeginHook", false},        {"update", "RegisterUpdateHook", false},
        {"master", "RegisterSetAsMasterHook", false}, {"end", "RegisterEndHook", false},
        {"state", "RegisterStateChangedHook", false}, {"activate", "RegisterUIManagerActivateHook", true},
        {"complete", "RegisterUIManagerCompleteHook", true},
    };
    const std::string n(name);
    std::string main = "state Main\n";
    std::string functions;
    for (const std::string& h : hooks)
        for (const Hook& k : kHooks) {
            // A hook name that matches no key adds nothing and raises no error. For M1, "begin"
            // yields RegisterBeginHook(null, .On_begin) in Main and a function On_begin that logs
            // "M1 begin".
            if (h != k.key) continue;
            main += std::string("  ") + k.native + "(null, .On_" + h + ");\n";
            functions += "function On_" + h + "\n";
            if (k.manager) {
                functions += "  param CObject m;\n  LogObject(\"" + n + " " + h + "\", m);\n";
            } else {
                functions += "  Log(\"" + n + " " + h + "\");\n";
            }
            functions += "end\n";
        }
    // Main registers its hooks before entering this endless frame loop, which keeps the state from
    // ending.
    main += "  while (1) { exEndFrame(); }\nend\n";
    return "class " + n + "Class " + std::string(class_path) + "\nbehavior " + n + "Behavior\n" + main + functions;
}

ObjectsBuilder::Object add_logging_modifier(ObjectsBuilder& b, std::string_view name,
                                            const std::vector<std::string>& hooks,
                                            const std::vector<ObjectsBuilder::Object>& sub_modifiers,
                                            std::string_view class_path) {
    const auto cls = add_script_class(b, logging_modifier_source(name, hooks, class_path));
    ExecutorRecord desc;
    desc.entry = "Main";
    const auto property = add_executor_property(b, std::string(name) + "Exec", cls, desc);
    std::vector<Ref> subs;
    for (const auto& s : sub_modifiers) subs.push_back(Ref::local(s.index()));
    auto m = b.add(name, class_path);
    // Sub-modifiers reach the links on the session branch alone; for a slot modifier the list is
    // dropped.
    if (std::string_view(class_path).starts_with("SessionModifier"))
        m.links(modifier_links({Ref::local(property.index())}, subs));
    else
        m.links(slot_modifier_links({Ref::local(property.index())}));
    return m;
}

std::string recorder_source(std::string_view tag) {
    const std::string t(tag);
    return "class " + t + "Class Actor\nbehavior " + t + "Behavior\nstate Main\n  while (1) { exEndFrame(); }\nend\n" +
           "function On_slot\n  param CObject s;\n  LogObject(\"" + t + "\", s);\nend\n" +
           "function On_event\n  param CObject e;\n  LogObject(\"" + t + " event\", e);\nend\n" +
           "function On_mark\n  param CObject e;\n  LogOwner(\"mark\");\nend\n";
}

SessionLog::SessionLog(game::World& world) {
    game::insert_native(world, "CObject::Log(string)",
                        [this](const game::NativeContext& c) { lines.push_back(c.arg_string(0)); });
    game::insert_native(world, "CObject::LogObject(string,class CObject)", [this](const game::NativeContext& c) {
        // The dash stays when the argument is a zero word, which is neither an object nor an event
        // instance.
        std::string name = "-";
        if (const game::GameObject* o = c.arg_object(1)) {
            name = o->name;
        } else if (const std::uint32_t event = c.arg<std::uint32_t>(1)) {
            std::uint32_t text = 0;  // an event instance: its first word is its name
            std::memcpy(&text, c.world.memory.read(event, 4), 4);
            name = c.world.read_string(text);
        }
        lines.push_back(c.arg_string(0) + " " + name);
    });
    game::insert_native(world, "CObject::LogOwner(string)", [this](const game::NativeContext& c) {
        const game::GameObject* o = c.owner();
        lines.push_back((o ? o->name : std::string("-")) + " " + c.arg_string(0));
    });
}

// Empties the log as it hands it over, so a second call returns just the lines written in between.
std::vector<std::string> SessionLog::take() { return std::exchange(lines, {}); }

TestFighterFactory::TestFighterFactory(game::World& world, bool copy_fighter) {
    world.fighter_factory = [this, &world, copy_fighter](const qb::ObjectRef& ref) -> game::GameObject* {
        // Noted before anything can fail, so a name is listed even when null is returned for it.
        made.push_back(ref.info().name);
        if (!copy_fighter) return world.create_child(nullptr, ref.info().name, "Actor\\Creature\\Fighter");
        game::GameObject* data = world.global_object(ref);
        if (!data) return nullptr;
        game::GameObject* fighter = world.copy_tree(*data, false);
        // For a description named Runner the class looked up is PRunner; without it the copy is
        // returned with no brain started here.
        if (const qb::ObjectRef cls = world.data.find("Class", "P" + ref.info().name))
            world.start_brain(world.attach_brain(fighter, cls, "Entry"));
        return fighter;
    };
}

}  // namespace testkit
