// The script compiler over fuzzed source: one behavior built with the p-code
// builder from the input, compiled as a class and, when it compiles, loaded.
// Compile errors are the expected outcome. Layout of the input, pieces cut at
// the byte 0x01:
//   members text, the text of the state Main, then function texts F2, F3 ...
//   (odd ones nested in Main, every third exported)
// A behavior "Other" that the class sees declares a final, an enumeration and
// a function, so lookups, interfaces and take-overs have something to find.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/script_class.h"
#include "testkit/temp_dir.h"
#include "vm/compiler/compiler.h"
#include "vm/memory.h"
#include "vm/script.h"

namespace {

testkit::ClassSource source_of(std::string_view input) {
    std::vector<std::string_view> pieces;
    for (std::size_t pos = 0; pieces.size() < 8;) {
        const std::size_t cut = input.find('\x01', pos);
        pieces.push_back(input.substr(pos, cut == std::string_view::npos ? cut : cut - pos));
        if (cut == std::string_view::npos) break;
        pos = cut + 1;
    }
    testkit::ClassSource s;
    s.natives = {{"CObject::CActor", "int Health()", ""},
                 {"CObject::CVector", "Set(float,float,float)", ""},
                 {"CObject::CVector", "(opp =)(class CVector)", ""},
                 {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayRead>(int)", ""},
                 {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayElementPosition>(int)", ""}};
    testkit::ScriptBehavior& b = s.behavior("Fuzz");
    b.members = pieces[0];
    b.references = {"Other"};
    b.globals = {"Target"};
    if (pieces.size() > 1) s.add_element(b, "Main", pieces[1], true);
    for (std::size_t i = 2; i < pieces.size(); ++i) {
        const std::string name = (i % 2 == 1 ? "Main.F" : "F") + std::to_string(i);
        s.add_element(b, name, pieces[i], false, i % 3 == 0);
    }
    testkit::ScriptBehavior& other = s.behavior("Other");
    other.own = false;
    other.members = "final int K = 3; enum E { A, B = 4 }; final CObject::CVector V; V.Set(1, 2, 3);";
    s.add_element(other, "Get", "param int a; rparam int r; return a + K;", false);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const testkit::TempDir empty_folder;
    const testkit::ClassSource source = source_of({reinterpret_cast<const char*>(data), size});
    qb::World world(empty_folder.path());
    world.add("Fuzz", testkit::objects_file(source), true);
    const qb::ObjectRef object{world.file("Fuzz"), std::uint32_t(source.behaviors.size())};
    vm::VMClass compiled;
    try {
        compiled = vm::compile_class(world, object, nullptr);
    } catch (const vm::pc::CompileError&) {
        return 0;
    }
    vm::Memory memory(16 << 20);
    vm::ScriptClass cls;
    vm::load_class(cls, memory, object.file->object_data(object.info()).contents, std::move(compiled));
    return 0;
}
