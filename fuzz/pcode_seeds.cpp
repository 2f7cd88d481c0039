// Seeds of the p-code reader: chunks of every version with nested methods,
// includes, classes, global lines and the optional method bytes.
#include "seeds.h"
#include "testkit/pcode_builder.h"
#include "testkit/script_samples.h"

namespace {

// Each call that adds an element returns its index, which later calls take as parent: "Land" lies
// inside "Air", and "InClass" inside "Local".
testkit::PCodeBuilder sample(std::uint8_t version) {
    testkit::PCodeBuilder p("Walker");
    p.version(version).import("import Base;").globals({"Target", "Home"}).members("int steps;");
    const int air = p.state("Air", "Sleep(1);");
    p.function("Land", "return;", air, true);
    const int cls = p.class_element("Local", "class L;");
    p.state("InClass", "x = 1;", cls);
    p.include("Common", "int x;");
    return p;
}

}  // namespace

TARNEK_FUZZ_SEEDS(pcode_fuzz) {
    fuzz::Seeds seeds;
    for (std::uint8_t v = 1; v <= 5; ++v) seeds.push_back(sample(v).bytes());

    testkit::PCodeBuilder old_methods = sample(5);
    // Covers exactly the five elements that sample adds, Air, Land, Local, InClass and Common;
    // adding one there means raising this bound.
    for (int i = 0; i < 5; ++i) old_methods.item(i).chunk_id = 8;
    old_methods.item(0).export_byte.reset();
    old_methods.globals_item().chunk_id = 2;
    seeds.push_back(old_methods.bytes());

    testkit::PCodeBuilder samples("Samples");
    int parent = -1;
    // Each sample becomes the parent of the next, so the nesting grows one level per sample,
    // starting from -1 for no parent.
    for (const auto& s : testkit::script_samples()) parent = samples.state(s.name, s.text, parent);
    seeds.push_back(samples.bytes());
    return seeds;
}
