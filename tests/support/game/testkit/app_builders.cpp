/*
 * Builds script text and object records for a loadable match, and the environment words for a GL
 * run. The setup's text becomes a script class, which hangs off the session as an executor
 * property, and the master's contents point at the session by guid. The file variant runs the same
 * steps on a fresh builder and stores its bytes in the folder.
 */
#include "testkit/app_builders.h"

#include <cstdlib>

#include "testkit/game_scripts.h"
#include "testkit/session_builders.h"

namespace testkit {

std::string match_source(const MatchSetup& desc) {
    // The begin hook's text is pasted directly before "end", so it must finish with a newline or
    // the two would share a line.
    return "class MatchRules " + std::string(kModifierClassPath) +
           "\nbehavior MatchRulesBehavior\nstate Main\n  RegisterBeginHook(null, .On_begin);\n"
           "  while (1) { exEndFrame(); }\nend\nfunction On_begin\n" +
           desc.on_begin + "end\n" + desc.functions;
}

void add_match(ObjectsBuilder& b, const MatchSetup& desc) {
    add_registry_interface(b);
    std::vector<Ref> properties;
    // Without an executor the property list stays empty, and the setup's begin hook and functions
    // go unused.
    if (desc.executor) {
        const auto cls = add_script_class(b, match_source(desc));
        ExecutorRecord exec;
        exec.entry = "Main";
        properties.push_back(Ref::local(add_executor_property(b, desc.session + " Exec", cls, exec).index()));
    }
    auto session = b.add(desc.session, kModifierClassPath);
    session.links(modifier_links(properties));
    auto master = b.add(desc.master, "Description\\SessionMaster");
    if (desc.session_reference) master.contents(passive_scan_entry(session.guid()));
}

void add_match_file(GameFolder& folder, const std::string& key, const MatchSetup& desc) {
    ObjectsBuilder b;
    add_match(b, desc);
    folder.add(key, b.bytes());
}

std::string gl_program_environment() {
    // Off-screen EGL unless the test runs under another driver (the GLX
    // smoke run's x11).
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // An unset or empty driver variable both fall back to offscreen.
    std::string env = std::string("SDL_VIDEODRIVER=") + (driver && *driver ? driver : "offscreen") + " LP_NUM_THREADS=2";
#if defined(__SANITIZE_ADDRESS__) && defined(TARNEK_GL_KEEP_LOADED)
    // The helper comes before the sanitizer's runtime in the load order,
    // which the runtime would otherwise refuse.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env += " LD_PRELOAD=" TARNEK_GL_KEEP_LOADED;
    // The caller's options stay in front, so "a=1" becomes "a=1:verify_asan_link_order=0".
    env += " ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    // use_tls=0: see tests/support/render/lsan.supp.
    env += " LSAN_OPTIONS=" + std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
           "use_tls=0:suppressions=" TARNEK_LSAN_SUPPRESSIONS;
#endif
    return env;
}

}  // namespace testkit
