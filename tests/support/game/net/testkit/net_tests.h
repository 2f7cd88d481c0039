#pragma once
// What network tests check before they make namespaces, and the run of a
// child test inside one (header only: the test kit itself links no test
// framework).
//
//   TEST(Link, Exchanges) { testkit::run_in_namespace("LinkExchanges", 20); }
//   TEST(LinkExchanges, DISABLED_Run) { ... sockets on 127.0.0.1 ... }
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testkit/command.h"
#include "testkit/net_kit.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace testkit {

namespace detail {
inline bool cannot(const std::string& what) {
    const char* allow = std::getenv("TARNEK_ALLOW_MISSING_TOOLS");
    if (allow && std::string_view(allow) == "1")
        [&] { GTEST_SKIP() << what << " (skipped: TARNEK_ALLOW_MISSING_TOOLS=1)"; }();
    else
        ADD_FAILURE() << what << ": network tests make network namespaces (run them as root after scripts/deps), "
                      << "or set TARNEK_ALLOW_MISSING_TOOLS=1 to skip";
    return false;
}
}  // namespace detail

// True when namespaces can be made here: root, unshare, ip and timeout.
// Otherwise a failure (a skip under TARNEK_ALLOW_MISSING_TOOLS=1).
inline bool require_network_namespaces() {
    if (!require_tools({"unshare", "ip", "timeout"})) return false;
    if (geteuid() != 0) return detail::cannot("not root");
    return true;
}

// The same for pyenet, ENet's Python binding, under kSystemPython.
inline bool require_pyenet() {
    const std::string probe = std::string(kSystemPython) + " -c 'import enet' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return detail::cannot(std::string("no pyenet for ") + kSystemPython);
    return true;
}

// Whether a child's output says it ran its one test (a misspelt name runs
// none and passes).
inline bool ran_one_test(const std::string& output) { return output.find("[  PASSED  ] 1 test.") != std::string::npos; }

// Runs this binary's `child`.DISABLED_Run in a namespace of its own for at
// most `seconds`; a child that fails or outlives its time fails the caller,
// with its output.
inline void run_in_namespace(const std::string& child, int seconds, const std::string& environment = "") {
    if (!require_network_namespaces()) return;
    const TempDir dir;
    const auto out = dir / "out.txt";
    const int status = std::system(
        (namespace_command(child, seconds, environment) + " >" + shell_quote(out.string()) + " 2>&1").c_str());
    const bool timed_out = WIFEXITED(status) && WEXITSTATUS(status) == 124;
    const std::string said = read_text(out);
    EXPECT_EQ(status, 0) << child << (timed_out ? " ran out of time" : " failed") << " in its namespace:\n" << said;
    EXPECT_TRUE(ran_one_test(said)) << child << ".DISABLED_Run did not run:\n" << said;
}

}  // namespace testkit
