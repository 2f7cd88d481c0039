#pragma once
// One rule for tests that compare with an outside tool (md5sum, python3, sox,
// ffmpeg, the LLVM tools): scripts/deps installs every one, so a missing tool
// fails the test instead of letting its checks pass unseen. Where a tool
// cannot be had, TARNEK_ALLOW_MISSING_TOOLS=1 turns the failure into a skip;
// scripts/test counts skips as failures, so CI never passes that way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "testkit/command.h"

namespace testkit {

// True when `tool` is on PATH. Otherwise records a failure (a skip under
// TARNEK_ALLOW_MISSING_TOOLS=1) and returns false, and the test returns:
//   if (!testkit::require_tool("sox")) return;
inline bool require_tool(std::string_view tool) {
    if (have_tool(tool)) return true;
    const char* allow = std::getenv("TARNEK_ALLOW_MISSING_TOOLS");
    if (allow && std::string_view(allow) == "1")
        [&] { GTEST_SKIP() << tool << " is not installed (skipped: TARNEK_ALLOW_MISSING_TOOLS=1)"; }();
    else
        ADD_FAILURE() << tool << " is not installed: run scripts/deps, or set TARNEK_ALLOW_MISSING_TOOLS=1 to skip";
    return false;
}

// The same for several tools; reports every missing one.
inline bool require_tools(std::initializer_list<std::string_view> tools) {
    bool all = true;
    for (std::string_view tool : tools) all = require_tool(tool) && all;
    return all;
}

}  // namespace testkit
