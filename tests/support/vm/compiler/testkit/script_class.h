#pragma once
// A whole script class as source (src/authoring/script/class_source.h, under
// the test kit's names) in a world of its own, compiled; and a compact
// listing of compiled code for tests.
//
//   testkit::SourceWorld world(testkit::parse_class_source(text));
//   vm::VMClass cls = world.compile();
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/script/class_source.h"
#include "data/scene.h"
#include "testkit/memory_world.h"
#include "testkit/objects_builder.h"
#include "vm/vmcode.h"

namespace testkit {

using authoring::ClassSource;
using authoring::objects_file;
using authoring::parse_class_source;
using authoring::ScriptBehavior;
using authoring::ScriptElement;
using authoring::ScriptNative;
using authoring::SourceError;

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
