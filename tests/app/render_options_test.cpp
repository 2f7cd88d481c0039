#include "app/render_options.h"

#include <gtest/gtest.h>

namespace {

using Sizes = std::vector<std::pair<int, int>>;

// The video options always offer the size the window runs at and the
// default size, whatever the display reports (a virtual display may report
// only its own size, or nothing usable).
TEST(OfferedSizes, AlwaysTheRunningAndTheDefaultSize) {
    const struct {
        const char* name;
        Sizes display;
        std::pair<int, int> running;
        Sizes offered;
    } cases[] = {
        {"display of one size", {{1024, 768}}, {1024, 768}, {{800, 600}, {1024, 768}}},
        {"no modes", {}, {1280, 1024}, {{800, 600}, {1280, 1024}}},
        {"unusable modes", {{0, 0}, {-1, 5}}, {800, 600}, {{800, 600}}},
        {"window not open", {{1920, 1080}, {640, 480}}, {0, 0}, {{640, 480}, {800, 600}, {1920, 1080}}},
        {"repeats", {{1024, 768}, {800, 600}, {1024, 768}}, {1024, 768}, {{800, 600}, {1024, 768}}},
        {"a size of its own", {{800, 600}}, {1000, 700}, {{800, 600}, {1000, 700}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::offered_sizes(c.display, c.running), c.offered);
    }
}

}  // namespace
