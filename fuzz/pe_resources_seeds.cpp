/*
 * Builds executables with resource trees for the resource walk, a regular one and a tangled one,
 * each in a 32-bit and a 64-bit form.
 */
#include <string>
#include "seeds.h"
#include "testkit/pe_builder.h"

namespace {

// The length leaves out the terminating zero.
std::vector<std::uint8_t> text(const char* s) { return {s, s + std::char_traits<char>::length(s)}; }

fuzz::Seeds seeds_for(testkit::PeBuilder::Bits bits) {
    using testkit::PeBuilder;
    fuzz::Seeds out;

    PeBuilder usual(bits);
    usual.resource(10, 7, 1033, text("numbered"));
    usual.resource("QBOBJECTS", "FIRST", 1033, text("first"));
    // The same name again under a second language, so one resource has two data entries.
    usual.resource("QBOBJECTS", "FIRST", 1031, text("erste"));
    usual.resource("QBOBJECTS", "SECOND", 0, text("second"), PeBuilder::Placement::kOtherSection);
    out.push_back(usual.bytes());

    PeBuilder loops(bits);
    const auto type = loops.subdirectory(PeBuilder::kRoot, "QBOBJECTS");
    const auto name = loops.subdirectory(type, "LOOP");
    // These links lead back to the root and to the directory itself, so a walk that follows them
    // without a bound would never end.
    loops.link(name, 1, PeBuilder::kRoot);
    loops.link(name, 2, name);
    loops.link(type, "SHARED", name);
    const auto data = loops.data(name, 3, text("looped"));
    loops.link_data(type, 4, data);
    loops.data(PeBuilder::kRoot, "QBOBJECTS", text("root"));
    // Claims counts of 0x40, that is 64, while only three entries were added under this directory.
    loops.claim_counts(type, 0x40, 0x40);
    out.push_back(loops.bytes());
    return out;
}

}  // namespace

TARNEK_FUZZ_SEEDS(pe_resources_fuzz) {
    auto out = seeds_for(testkit::PeBuilder::Bits::k32);
    for (auto& seed : seeds_for(testkit::PeBuilder::Bits::k64)) out.push_back(std::move(seed));
    return out;
}
