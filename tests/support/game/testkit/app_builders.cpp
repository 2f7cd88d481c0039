#include "testkit/app_builders.h"

#include "testkit/game_scripts.h"
#include "testkit/session_builders.h"

namespace testkit {

std::string match_source(const MatchSpec& spec) {
    return "class MatchRules " + std::string(kModifierClassPath) +
           "\nbehavior MatchRulesBehavior\nstate Main\n  RegisterBeginHook(null, .On_begin);\n"
           "  while (1) { exEndFrame(); }\nend\nfunction On_begin\n" +
           spec.on_begin + "end\n";
}

void add_match(ObjectsBuilder& b, const MatchSpec& spec) {
    add_registry_interface(b);
    std::vector<Ref> properties;
    if (spec.executor) {
        const auto cls = add_script_class(b, match_source(spec));
        ExecutorRecord exec;
        exec.entry = "Main";
        properties.push_back(Ref::local(add_executor_property(b, spec.session + " Exec", cls, exec).index()));
    }
    auto session = b.add(spec.session, kModifierClassPath);
    session.links(modifier_links(properties));
    auto master = b.add(spec.master, "Description\\SessionMaster");
    if (spec.session_reference) master.contents(passive_scan_entry(session.guid()));
}

void add_match_file(GameFolder& folder, const std::string& key, const MatchSpec& spec) {
    ObjectsBuilder b;
    add_match(b, spec);
    folder.add(key, b.bytes());
}

}  // namespace testkit
