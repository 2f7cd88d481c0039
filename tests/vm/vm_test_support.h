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

inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// A rig whose one method runs enter(kFrame), then `body`, then returns.
inline std::unique_ptr<testkit::VmRig> body_rig(const testkit::VmAssembler& body, std::uint32_t stack_size = 0x1000) {
    testkit::VmAssembler code;
    code.enter(kFrame).raw(body.code());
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
