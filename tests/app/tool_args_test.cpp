// The tools answer bad arguments and bad input with their usage or a reason
// and a non-zero exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "testkit/command.h"
#include "testkit/temp_dir.h"

namespace {

// system() gives a wait status, not an exit code, so it is decoded here. A command that did not
// exit normally gives -1, which no row of the table expects. Both output streams are dropped, as
// the tests look at the code alone.
int exit_code(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ToolCase {
    const char* what;
    std::string file_text;  // written to "in.script" when not empty
    std::string args;       // "$F" stands for that file, "$D" for its folder
    int code;
};

TEST(ScriptRunArguments, Table) {
    const std::string ok = "behavior B\nstate Main\n  TRACE(\"hi\");\nend\nrun Main 2\n";
    const std::vector<ToolCase> cases = {
        {"help", "", "--help", 0},
        {"an unknown option", "", "--frobnicate", 2},
        {"no file", "", "", 2},
        {"two files", ok, "$F $F", 2},
        {"a folder", "", "$D", 2},
        {"a missing file", "", "$D/none.script", 2},
        {"an empty file", " \n", "$F", 2},
        {"a good file", ok, "$F", 0},
        {"a byte-order mark is skipped", "\xEF\xBB\xBF" + ok, "$F", 0},
        {"a compile error", "behavior B\nstate Main\n  Nope(;\nend\n", "$F", 1},
        {"a run-time error", "behavior B\nstate Main\n  while (true) {}\nend\nrun Main 2\n", "$F", 1},
    };
    for (const ToolCase& k : cases) {
        SCOPED_TRACE(k.what);
        testkit::TempDir dir;
        const std::string file = (dir.path() / "in.script").string();
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the tool starts. Binary mode keeps the bytes as spelled in the table.
        if (!k.file_text.empty()) std::ofstream(file, std::ios::binary) << k.file_text;
        std::string args = k.args;
        // Replaces until no mark is left, since "two files" holds it twice. The loop ends only as
        // long as the quoted path does not contain the mark itself.
        for (std::size_t p; (p = args.find("$F")) != std::string::npos;) args.replace(p, 2, testkit::shell_quote(file));
        for (std::size_t p; (p = args.find("$D")) != std::string::npos;)
            args.replace(p, 2, testkit::shell_quote(dir.path().string()));
        EXPECT_EQ(exit_code(testkit::shell_quote(TARNEK_SCRIPT_RUN) + " " + args), k.code);
    }
}

}  // namespace
