#pragma once
// Shared by the VM tests: a function "B:T()" whose body is the given code,
// run to its return on a rig with a 64-byte frame.
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>

#include "testkit/recording_host.h"
#include "testkit/vm_assembler.h"

namespace vmtest {

inline constexpr std::uint32_t kFrame = 64;

// An opcode that the interpreter hands to the host (an object-model
// operation of three operands), for tests of the hand-over.
inline constexpr int kHostOpcode = 6;

// An opcode in a table of cases: named by vm::Op where the interpreter runs
// it, by number where the host does (those have no names).
struct Opcode {
    constexpr Opcode(vm::Op op) : value(int(op)) {}
    constexpr Opcode(int number) : value(number) {}
    int value;
};

inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Method code that begins with its entry (12 bytes) for a frame of kFrame.
inline testkit::VmAssembler body() {
    testkit::VmAssembler a;
    a.enter(kFrame);
    return a;
}

// A rig whose one method "B:T()" is the given code.
inline std::unique_ptr<testkit::VmRig> body_rig(const testkit::VmAssembler& code, std::uint32_t stack_size = 0x1000) {
    auto m = testkit::make_method("B:T()", code.code(), kFrame);
    return std::make_unique<testkit::VmRig>(testkit::ClassBuilder().method(m).build(), stack_size);
}

// Starts the method (its entry runs and clears the frame), lets `setup` fill
// slots, and runs the body; returns the pulse's result.
inline bool run_body(testkit::VmRig& rig, const std::function<void(testkit::VmRig&)>& setup = {}) {
    rig.start("B:T()");
    if (setup) setup(rig);
    return rig.executor->pulse();
}

}  // namespace vmtest
