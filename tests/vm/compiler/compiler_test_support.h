#pragma once
// Shared helpers of the compiler tests: a class of one behavior "B" compiled
// from source, and the listing of one of its methods.
#include <string>
#include <string_view>
#include <vector>

#include "testkit/expect.h"
#include "testkit/script_class.h"
#include "vm/compiler/compiler.h"

// A class of one behavior "B" whose members text is `members` and whose one
// function "F" has the text `body`, with the natives given.
inline testkit::ClassSource one_function(std::string_view body, std::string_view members = "",
                                         std::vector<testkit::ScriptNative> natives = {}) {
    testkit::ClassSource source;
    testkit::ScriptBehavior& b = source.behavior("B");
    b.members = members;
    source.add_element(b, "F", body, false);
    source.natives = std::move(natives);
    return source;
}

// The code of the first method of the first behavior, as a listing.
inline std::string first_listing(const vm::VMClass& cls) {
    return testkit::listing(cls.behaviors.at(0).methods.at(0)->code);
}

inline std::string function_listing(std::string_view body, std::string_view members = "",
                                    std::vector<testkit::ScriptNative> natives = {}) {
    return first_listing(testkit::SourceWorld(one_function(body, members, std::move(natives))).compile());
}

// The message of the compile error of a class, or "" when it compiles.
inline std::string compile_error(const testkit::ClassSource& source) {
    try {
        testkit::SourceWorld(source).compile();
    } catch (const vm::pc::CompileError& e) {
        return e.what();
    }
    return "";
}
