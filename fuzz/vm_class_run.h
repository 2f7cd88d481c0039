#pragma once
// Runs a compiled class read from a fuzz input for a few pulses and writes
// down everything a script can show: host calls and messages, errors with
// their text, and at the end of every pulse the result, the instruction and
// step counts, the frames' positions and a digest of the stack block. Input:
// the behavior count (one byte), then a compiled-class payload ("VMC2"). The
// entry is "B:Main()"; natives and opcode 6 call "B:f()" back through
// Executor::call, a few levels deep.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/contents.h"
#include "testkit/recording_host.h"
#include "testkit/vm_assembler.h"
#include "vm/executor.h"
#include "vm/memory.h"
#include "vm/script.h"
#include "vm/vmcode.h"

namespace fuzz {

inline const std::vector<std::string> kRunMethodNames = {"B:Main()", "B:f()"};

// The payload's class, or nothing when it does not read.
inline std::optional<vm::VMClass> read_class(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return std::nullopt;
    try {
        return vm::VMClass::parse(std::span<const std::uint8_t>(data + 1, size - 1), data[0]);
    } catch (const qb::FormatError&) {
        return std::nullopt;
    }
}

class CallBackHost : public testkit::RecordingHost {
public:
    explicit CallBackHost(vm::ScriptMethod* f) : f_(f) { log_limit = 256; }

    void unhandled(vm::Executor& e, std::int32_t opcode, std::span<const std::int64_t> operands) override {
        record([&] { return "unhandled " + std::to_string(opcode) + " " + std::to_string(operands.size()); });
        if (opcode == 6) call_back(e);
    }
    void intrinsic(vm::Executor& e, std::uint32_t index, std::uint32_t frame) override {
        RecordingHost::intrinsic(e, index, frame);
        call_back(e);
    }
    // Every import is bound, so the records run the in-loop call of a bound
    // native (which may call back and move the executor) where the reference
    // interpreter calls intrinsic: the same work, reached the other way.
    vm::BoundNative bound_native(const vm::ScriptClass&, std::uint32_t index) override {
        const Binding& b = bindings_.emplace_back(Binding{this, index});
        return {[](const void* binding, vm::Executor& e, std::uint32_t frame) {
                    const Binding& self = *static_cast<const Binding*>(binding);
                    self.host->intrinsic(e, self.index, frame);
                },
                &b};
    }

private:
    struct Binding {
        CallBackHost* host;
        std::uint32_t index;
    };
    std::deque<Binding> bindings_;  // they stay where they are while the host lives

    void call_back(vm::Executor& e) {
        if (!f_ || depth_ > 3) return;
        ++depth_;
        std::uint8_t args[16] = {};
        try {
            e.call(*f_, args);
        } catch (...) {
            --depth_;
            throw;
        }
        --depth_;
        record([&] { return "returned " + std::to_string(args[0]); });
    }

    vm::ScriptMethod* f_;
    int depth_ = 0;
};

// The record of a run of cls on the given interpreter.
inline std::vector<std::string> run_class(vm::VMClass cls, vm::Executor::Interpreter interpreter, int pulses = 4) {
    std::vector<std::string> out;
    vm::Memory memory(1 << 20);
    vm::ScriptClass loaded;
    try {
        vm::load_class(loaded, memory, testkit::class_header(3, "Fuzz", "Fuzz", kRunMethodNames), std::move(cls));
    } catch (const qb::FormatError& e) {
        return {std::string("load: ") + e.what()};
    } catch (const vm::MemoryError& e) {
        return {std::string("load: ") + e.what()};
    }
    // Method handles are numbered across the process; two runs of one class
    // must see the same ones.
    std::uint32_t handle = 1;
    for (vm::ScriptMethod& m : loaded.methods) m.handle = handle++;
    vm::ScriptMethod* main = loaded.find("B:Main()");
    if (!main || !main->compiled) return {"no entry"};
    vm::Instance instance;
    instance.cls = &loaded;
    instance.master = instance.live = true;
    instance.members = memory.alloc(64, 8);
    instance.members_size = 64;
    CallBackHost host(loaded.find("B:f()"));
    vm::Executor e(memory, host, instance, 0x1000);
    e.interpreter = interpreter;
    const auto note_state = [&](const std::string& what) {
        std::string line = what + " instructions=" + std::to_string(e.instructions) +
                           " steps=" + std::to_string(e.steps()) + " sleep=" + std::to_string(instance.sleep);
        for (const auto& s : e.status()) line += " " + s.method->name() + "+" + std::to_string(s.offset);
        std::uint64_t digest = 1469598103934665603ull;
        for (std::uint32_t i = 0; i < e.stack_size; ++i)
            digest = (digest ^ memory.base()[e.stack + i]) * 1099511628211ull;
        line += " stack=" + std::to_string(digest);
        out.push_back(std::move(line));
    };
    try {
        e.start(*main);
        for (int i = 0; i < pulses; ++i) {
            const bool finished = e.pulse();
            note_state(finished ? "finished" : "pulse");
            if (finished) break;
        }
    } catch (const vm::VMError& x) {
        note_state(std::string("error: ") + x.what());
    } catch (const vm::MemoryError& x) {
        note_state(std::string("error: ") + x.what());
    } catch (const qb::FormatError& x) {
        note_state(std::string("error: ") + x.what());
    }
    out.insert(out.end(), host.log.begin(), host.log.end());
    out.insert(out.end(), host.messages.begin(), host.messages.end());
    e.release_stack();
    return out;
}

}  // namespace fuzz
