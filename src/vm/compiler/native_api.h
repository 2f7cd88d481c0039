#pragma once
// The native interface the data declares: every "Class" object's "VMC2"
// payload names native classes (with their class values) and the native
// method signatures it calls. The compiler learns from this table, built once
// per world, which natives exist; it never consults the engine's registry.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/scene.h"

namespace vm::pc {

// One native method signature, cut into its parts. The compiler holds
// references to the Sig records of a table: their addresses are identities.
struct Sig {
    std::string text;  // as stored: "string Name()", "float (opp -)(float)", "(opp =)(string)"
    std::string ret;   // the result type; empty when the signature names none
    std::string name;  // the method name; for an operator the whole "(opp -)"
    std::vector<std::string> params;  // each as written between the commas, blanks kept
};

struct NativeApi {
    // Ordered, and looked up by any text.
    std::map<std::string, std::vector<Sig>, std::less<>> methods;  // full class name -> distinct signatures, first seen first
    std::map<std::string, std::string, std::less<>> short_names;   // text after the last "::" -> first full name seen
    std::map<std::string, std::uint32_t, std::less<>> class_values;  // full class name -> first value seen
};

// The world's table, built on the first call for that world and kept in the
// world, which destroys it; the reference stays valid and unchanged until the
// world dies or a call after a file was added to it builds the table anew. A
// build that fails (an object's data that cannot be read) leaves nothing
// behind. Payloads that cannot be read are skipped. Safe to call from several
// threads: the one lock of the compiler guards the tables.
const NativeApi& native_api(const qb::World& world);

// Cuts a signature text into a Sig.
Sig make_sig(std::string_view text);

// The text after the last "::", or the whole name.
std::string_view short_class_name(std::string_view full_name);

}  // namespace vm::pc
