// Seeds of behavior discovery and the native table: behaviors that reference
// each other (a cycle among them), global slots, a class object and native
// class declarations.
#include "seeds.h"
#include "testkit/pcode_builder.h"

namespace {

using testkit::Ref;

// A global slot may be present but empty, as A's second one is; without the argument there are no
// slots.
testkit::BehaviorLinks links(std::vector<Ref> refs, std::vector<std::optional<Ref>> globals = {}) {
    testkit::BehaviorLinks out = testkit::BehaviorLinks::referencing(std::move(refs));
    out.globals = std::move(globals);
    return out;
}

testkit::NativeDeclarations natives() {
    testkit::NativeDeclarations d;
    d.classes = {{"CObject", 1}, {"CObject::CText", 2}};
    d.natives = {{0, "string Name()"}, {1, "(opp =)(string)"}, {0, "float Clamp(float,float,float)"}};
    return d;
}

}  // namespace

TARNEK_FUZZ_SEEDS(behaviors_fuzz) {
    testkit::ObjectsBuilder b;
    // Indices follow the order of adding: A is 0, B 1, C 2 and "Thing" 3. A refers to B and C, B
    // to C, and C back to A, which closes the cycle.
    testkit::add_behavior(b, "A", testkit::PCodeBuilder("A"), links({Ref::local(1), Ref::local(2)}, {Ref::local(3), std::nullopt}));
    testkit::add_behavior(b, "B", testkit::PCodeBuilder("B"), links({Ref::local(2)}));
    testkit::add_behavior(b, "C", testkit::PCodeBuilder("C"), links({Ref::local(0)}));
    b.add("Thing", "Actor");
    testkit::add_class(b, "Fighter", "Actor\\Creature\\QRV2Fighter", {Ref::local(0), Ref::local(1)});
    testkit::add_native_class(b, "Object", natives());

    testkit::ObjectsBuilder pooled;
    const auto elsewhere = pooled.pool(testkit::guid(0x99));
    // The first reference goes through the GUID pool to an object this seed does not add; the
    // second, index 0, is P itself.
    testkit::add_behavior(pooled, "P", testkit::PCodeBuilder("P"), links({Ref::pool(elsewhere), Ref::local(0)}));
    auto d = natives();
    // Changes only this copy, so the first seed keeps the count natives() gave it.
    d.behavior_count = 2;
    testkit::add_native_class(pooled, "WithBehaviors", d);
    return {b.bytes(), pooled.bytes()};
}
