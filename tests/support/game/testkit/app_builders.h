#pragma once
// Matches for front-end tests: a session master whose session runs a script,
// written into a data folder the program can load.
//
//   testkit::GameFolder folder;
//   testkit::add_match_file(folder, "Match", {.master = "Duel"});
//   // tarnek <folder> --headless 10 --launch Duel
#include <string>

#include "testkit/game_builders.h"

namespace testkit {

struct MatchSetup {
    std::string master = "Duel";          // the master's name
    std::string session = "Duel Session";  // the session modifier's name
    bool session_reference = true;        // the master's contents name the session
    bool executor = true;                 // the session has its script property
    // The session script's body: its begin hook, run when the session begins.
    std::string on_begin = "  WARNING(\"begun\");\n";
    // Further methods of the session script, whole ("function ... end").
    std::string functions{};
};

// The script class of a match's session: Main registers the begin hook.
std::string match_source(const MatchSetup& desc);

// Adds the registry interface, the session and the master to b.
void add_match(ObjectsBuilder& b, const MatchSetup& desc);
// The same as its own objects file keyed key in folder.
void add_match_file(GameFolder& folder, const std::string& key, const MatchSetup& desc);

// What a GL run of the program needs in a test, as NAME=value words for
// env(1): Mesa's off-screen EGL (or the test's own SDL_VIDEODRIVER) on two
// rasteriser threads and, in a sanitized build, its drivers kept loaded (a
// preloaded helper) and the leak suppressions that the GL harness applies
// inside the test binaries.
std::string gl_program_environment();

}  // namespace testkit
