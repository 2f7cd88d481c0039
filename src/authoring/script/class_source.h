#pragma once
// A whole script class as source, the way the compiler finds it in the data:
// a class object whose links list its behaviors, behaviors with p-code source
// (members text and method elements, nested ones included), the behaviors
// they reference, and a "Class" object declaring the natives. Tests and the
// script driver state a class as a ClassSource, or as text:
//
//   class Robot Actor\Creature
//   native CObject::CCreature int Health() = 42
//   behavior Walker
//   members
//     int steps;
//   end
//   state Main
//     steps++;
//     TRACE("steps ", steps);
//   end
//   function Main.Fire exported
//     ...
//   end
//   run Main 10
//
// Lines starting with "#" are comments. "behavior X seen" is a behavior the
// class sees but does not own (reach it with "references X" in an own one);
// "globals a b" names global slots; "method-names A:x() | A:y()" stores the
// method names of an earlier compilation; "run E N" is read by the driver.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/scene.h"
#include "testkit/memory_world.h"
#include "testkit/objects_builder.h"
#include "vm/vmcode.h"

namespace testkit {

struct ScriptElement {
    std::string name;
    std::string text;
    bool state = false;     // a state (mode 0), else a function (mode 1)
    bool exported = false;  // an exported function is an event handler
    int parent = -1;        // index of the enclosing element of the same behavior
};

struct ScriptBehavior {
    std::string name;
    std::string members;
    std::vector<std::string> globals;  // one global slot each, named by the p-code's globals lines
    std::vector<ScriptElement> elements;
    std::vector<std::string> references;  // behaviors of the same source, by name
    bool own = true;
};

struct ScriptNative {
    std::string cls;        // full class name, "CObject::CCreature"
    std::string signature;  // "int Health()"
    std::string result;     // what the driver's host answers, as text; empty for nothing
};

struct ClassSource {
    std::string name = "Test";
    std::string class_path = "Actor";
    std::uint8_t header_version = 3;
    std::optional<std::vector<std::string>> method_names;
    std::deque<ScriptBehavior> behaviors;  // own ones are listed by the class in this order; never move
    std::vector<ScriptNative> natives;
    std::string entry = "Main";  // for the driver
    int pulses = 10;

    ScriptBehavior& behavior(std::string_view name);  // added when new
    // The elements of a behavior as a tree: "Main.Fire" is nested in "Main".
    int add_element(ScriptBehavior& b, std::string_view qualified, std::string_view text, bool state,
                    bool exported = false);
};

class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the text form above; throws SourceError "line N: ...".
ClassSource parse_class_source(std::string_view text);

// One objects file: the behaviors in order, then the class object, then the
// "Class" object of the natives (when there are natives).
Bytes objects_file(const ClassSource& source);

// The source's objects file in a world of its own ("Scripts"), with files of
// other behaviors beside it when given.
class SourceWorld {
public:
    explicit SourceWorld(const ClassSource& source, const WorldFiles& more = {});
    const qb::World& world() const { return *world_; }
    qb::ObjectRef class_object() const { return class_object_; }
    vm::VMClass compile(std::vector<std::string>* warnings = nullptr) const;

private:
    MemoryWorld world_;
    qb::ObjectRef class_object_;
};

// A compact listing for tests: "off: opN operand...", joined with "; ". The
// data of opcode 2 shows as "=<int>" or, for bits that look like a float,
// "=<float>f"; the text of opcode 3 as a quoted string without its zero.
std::string listing(std::span<const std::uint8_t> code);

// The method of a compiled class by qualified name; throws when absent.
const vm::CompiledMethod& compiled_method(const vm::VMClass& cls, std::string_view qualified_name);

}  // namespace testkit
