#include "assets/avi.h"

#include <gtest/gtest.h>

namespace {

TEST(Avi, Placeholder) { EXPECT_TRUE(qb::decode_avi({}).frames.empty()); }

}  // namespace
