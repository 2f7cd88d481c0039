#pragma once
// What the program tells an executor at construction: the loop that runs
// the code and the traces it writes. The VM reads no environment; whoever
// makes executors fills this from the program's switches, and a default
// value runs the translated records and traces nothing.
#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

// The loop that runs the code: the translated records (which hand what
// they do not cover to the instruction loop), the instruction loop alone,
// or the straightforward reference that both must agree with step for step.
enum class Interpreter : std::uint8_t { translated, fast, reference };

struct Options {
    // Instructions written as "[vm]" lines: none when `on` is clear, every
    // one when `every` is set, else those of methods whose name holds `part`
    // (an empty part is in every name).
    struct Trace {
        bool on = false;
        bool every = false;
        std::string part;
    };

    Interpreter interpreter = Interpreter::translated;
    Trace trace;
    bool error_lines = false;    // a "[vm error]" line as an error leaves a run
    bool call_lines = false;     // "[call]" lines for instances whose trace_calls is set
    bool script_traces = false;  // trace messages (opcode 310) are formatted and sent
    // Asked each time a master flag changes, the answer not kept: when it
    // says yes the host gets a "master on/off in" message. Null says no.
    bool (*master_messages)() = nullptr;
};

// The trace that a switch value asks for: null is off, "1" every
// instruction, anything else the methods whose name holds it.
inline Options::Trace trace_for(const char* value) {
    Options::Trace t;
    if (!value) return t;
    t.on = true;
    t.every = std::string_view(value) == "1";
    t.part = value;
    return t;
}

}  // namespace vm
