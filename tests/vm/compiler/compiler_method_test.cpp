// Method compilation: the event tables of states, nested and inheriting.
#include <gtest/gtest.h>

#include "compiler_test_support.h"

namespace {

using testkit::ClassSource;

const std::uint32_t kNone = 0xFFFFFFFF;

std::vector<std::uint32_t> event_table(const vm::VMClass& cls, std::string_view method) {
    return testkit::compiled_method(cls, method).event_table;
}

TEST(CompilerMethod, NestedStatesOverrideTheirEnclosingStates) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "Outer", "", true);
    s.add_element(b, "Outer.Hit", "", false, true);
    s.add_element(b, "Outer.Bump", "", false, true);
    s.add_element(b, "Outer.Inner", "", true);
    s.add_element(b, "Outer.Inner.Hit", "", false, true);
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    // Handles: Outer 0, OuterHit 1, OuterBump 2, OuterInner 3, OuterInnerHit 4;
    // events: Hit 0, Bump 1.
    EXPECT_EQ(event_table(cls, "B:Outer()"), (std::vector<std::uint32_t>{1, 2}));
    // The inner state's own handler wins; the outer one's Bump still holds.
    EXPECT_EQ(event_table(cls, "B:OuterInner()"), (std::vector<std::uint32_t>{4, 2}));
}

TEST(CompilerMethod, InheritTakesTheStateOfItsOwnBehaviorEvenWhenEarlier) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "Walk", "", true);
    s.add_element(b, "Walk.Hit", "", false, true);
    s.add_element(b, "Run", "inherit Walk; inherit Jump;", true);
    auto& c = s.behavior("C");
    s.add_element(c, "Walk", "", true);
    s.add_element(c, "Walk.Hit", "", false, true);
    s.add_element(c, "Jump", "", true);
    s.add_element(c, "Jump.Land", "", false, true);
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    // Handles: B:Walk 0, B:WalkHit 1, B:Run 2, C:Walk 3, C:WalkHit 4, C:Jump 5,
    // C:JumpLand 6. B's Walk is taken although C's comes later; Jump is
    // found in C alone.
    EXPECT_EQ(event_table(cls, "B:Run()"), (std::vector<std::uint32_t>{1, 6}));
    EXPECT_EQ(event_table(cls, "C:Walk()"), (std::vector<std::uint32_t>{4, kNone}));
}

}  // namespace
