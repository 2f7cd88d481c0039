#pragma once
// Shared helpers of the compiler tests: a class of one behavior "B" compiled
// from source, and the listing of one of its methods.
#include <initializer_list>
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

// The listing of the method of a compiled class with the given full name.
inline std::string method_code(const vm::VMClass& cls, std::string_view name) {
    return testkit::listing(testkit::compiled_method(cls, name).code);
}

// A function body, the members text of its behavior, and the listing the
// function compiles to.
struct ListingCase {
    const char* body;
    const char* members;
    const char* code;
};

inline void expect_listings(std::initializer_list<ListingCase> cases,
                            const std::vector<testkit::ScriptNative>& natives = {}) {
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(function_listing(c.body, c.members, natives), c.code);
    }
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
