#pragma once
// The p-code of a behavior: its script as source text, cut into named
// elements and stored in one chunk of the behavior object's contents. The
// system only reads it; nothing here writes p-code.
#include <cstdint>
#include <string>
#include <vector>

#include "data/contents.h"

namespace qb {

struct PCodeElement {
    // List elements are methods, includes and classes; the other three kinds
    // are the fixed elements every p-code has.
    enum Kind : std::uint32_t {
        kMethod = 1,
        kInclude = 2,
        kClass = 3,
        kImport = 100,
        kGlobal = 101,
        kMembers = 102,
    };

    std::uint32_t kind = 0;
    std::string name;
    std::string text;
    std::uint32_t mode = 0;  // 0 a state, 1 a function; 2 and above are never compiled
    bool exported = false;   // an exported function becomes an event handler
    bool disabled = false;
    std::int32_t parent = -1;  // index into PCode::elements; out of range means none
    std::vector<std::string> globals;  // the global element's lines (version 5 only)

    static PCodeElement of_kind(std::uint32_t kind) {
        PCodeElement element;
        element.kind = kind;
        return element;
    }
};

struct PCode {
    std::string name;  // the behavior's name
    PCodeElement import = PCodeElement::of_kind(PCodeElement::kImport);
    PCodeElement global = PCodeElement::of_kind(PCodeElement::kGlobal);
    PCodeElement members = PCodeElement::of_kind(PCodeElement::kMembers);
    std::vector<PCodeElement> elements;

    // Reads one p-code chunk at in's position and leaves the position at the
    // chunk's end. Throws FormatError ("PCode: unsupported version N",
    // "PCode: unknown element type N", or the failing read's message).
    static PCode parse(Contents& in);

    // The element's name behind its ancestors' names, outermost first, each
    // followed by "."; at most 64 ancestors, so parent cycles end.
    std::string qualified_name(std::uint64_t index) const;

    // The whole p-code as one source listing, for inspection.
    std::string text() const;
};

}  // namespace qb

namespace vm {

// The indices of the elements the compiler compiles, in compile order: a
// pre-order walk of the method trees that stops at anything that is not a
// compilable, enabled method.
std::vector<std::uint64_t> compiled_elements(const qb::PCode& pcode);

}  // namespace vm
