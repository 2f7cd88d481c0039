#pragma once
// A whole script class as source, the way the compiler finds it in the data:
// a class object whose links list its behaviors, behaviors with p-code source
// (members text and method elements, nested ones included), the behaviors
// they reference, and a "Class" object declaring the natives. The sample
// game's scripts, the script driver and the tests state a class as a
// ClassSource, or as text:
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
//   end no-newline
//   run Main 10
//
// Lines starting with "#" are comments. A block ("members", "state",
// "function") keeps its lines as written, each with a line feed, up to the
// line "end"; a block closed by "end no-newline" leaves the line feed of its
// last line out. "behavior X seen" is a behavior the class sees but does not
// own (reach it with "references X" in an own one); "globals a b" names
// global slots; "method-names A:x() | A:y()" stores the method names of an
// earlier compilation; "run E N" is read by the driver.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/objects_builder.h"

namespace authoring {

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

// The behaviors of a class source ("Behavior" objects with p-code) and its
// "Class" object, added to b; returns the class object. Its natives are not
// declared here: a native interface (native_interface.h) does that. A global
// slot named in `globals` holds that object of b; the other slots hold none.
using GlobalObjects = std::map<std::string, ObjectsBuilder::Object>;
ObjectsBuilder::Object add_script_class(ObjectsBuilder& b, const ClassSource& source,
                                        const GlobalObjects& globals = {});
// The same from the class source text.
ObjectsBuilder::Object add_script_class(ObjectsBuilder& b, std::string_view source_text,
                                        const GlobalObjects& globals = {});

// A "ClassExecutor" property naming a class object of the same file: what
// runs a class on the object that lists the property.
struct ExecutorRecord {
    std::string entry = "Main";
    std::uint8_t version = 4;
    std::uint32_t rate = 16;
    std::uint8_t start = 1;
    std::uint8_t second_flag = 0;
    Bytes skipped;                              // the leading field's bytes
    std::optional<std::uint32_t> entry_length;  // stored length in place of the entry's
    bool truncate_after_entry = false;          // the record ends after the entry
};
Bytes executor_contents(const ExecutorRecord& desc);
ObjectsBuilder::Object add_executor_property(ObjectsBuilder& b, std::string_view name,
                                             const ObjectsBuilder::Object& cls, const ExecutorRecord& desc = {});

}  // namespace authoring
