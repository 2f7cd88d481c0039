// Expression code generation: source snippets and the instructions they
// compile to.
#include <gtest/gtest.h>

#include "compiler_test_support.h"

namespace {

using testkit::listing;

TEST(CompilerExpr, Smoke) {
    const std::string code = function_listing("int n; n = 2;");
    EXPECT_EQ(code, "");
}

}  // namespace
