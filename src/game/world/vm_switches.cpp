/*
 * Turns the program's switches into one set of VM options, looking variables up through the
 * caller's function except for master messages, which stay a live query.
 */
#include "game/world/vm_switches.h"

#include "data/switches.h"

namespace game {

namespace {

const char* variable(qb::Switch s) { return qb::switch_info(s).variable; }

bool master_messages() { return qb::switch_on(qb::Switch::kDebugMaster); }

}  // namespace

vm::Options vm_options(const std::function<const char*(const char* name)>& env) {
    vm::Options o;
    // Only null means off: a variable set to an empty text still counts as on.
    const auto set = [&](qb::Switch s) { return env(variable(s)) != nullptr; };
    o.interpreter = set(qb::Switch::kVmReference) ? vm::Interpreter::reference
                    : set(qb::Switch::kVmFast)    ? vm::Interpreter::fast
                                                  : vm::Interpreter::translated;
    // Hands over the text itself, null when the variable is unset.
    o.trace = vm::trace_for(env(variable(qb::Switch::kTrace)));
    o.error_lines = set(qb::Switch::kDebugVmErrors);
    o.call_lines = set(qb::Switch::kCalls);
    o.script_traces = set(qb::Switch::kScriptTrace);
    o.master_messages = master_messages;
    return o;
}

}  // namespace game
