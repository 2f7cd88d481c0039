// Loads a class of two methods built from the fuzz input and runs it for a
// few pulses against the recording host, then snapshots and restores its
// frames and runs it once more. Layout of the input:
//   u8 flags (1: Main is a state, 2: f is a state, 4: Main has instance slots,
//             8: the host recreates borrowed instances on restore,
//             16: the instance has a member block of 64 bytes)
//   u16 Main's frame size, u8 param size, u8 result size, u16 stack size,
//   u16 length of Main's code, Main's code, then f's code.
// Opcode 6 and native calls make the host call f through Executor::call;
// other opcodes handed to the host do nothing.
#include <cstdint>
#include <vector>

#include "data/contents.h"
#include "testkit/recording_host.h"
#include "testkit/vm_assembler.h"
#include "vm/executor.h"

namespace {

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// The recording host with a short log (a loop of host calls would fill it),
// with opcode 6 and native calls calling f back through Executor::call.
class FuzzHost : public testkit::RecordingHost {
public:
    explicit FuzzHost(vm::ScriptMethod& f) : f_(f) { log_limit = 64; }

    void unhandled(vm::Executor& e, std::int32_t opcode, std::span<const std::int64_t>) override {
        if (opcode == 6) call_back(e);
    }
    void intrinsic(vm::Executor& e, std::uint32_t, std::uint32_t) override { call_back(e); }

private:
    void call_back(vm::Executor& e) {
        if (depth_ > 4) return;
        ++depth_;
        std::uint8_t args[8] = {};
        try {
            e.call(f_, args);
        } catch (...) {
            --depth_;
            throw;
        }
        --depth_;
    }

    vm::ScriptMethod& f_;
    int depth_ = 0;
};

void run(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return;
    const std::uint8_t flags = data[0];
    const std::size_t main_length = u16(data + 7);
    if (main_length > size - 9) return;
    std::vector<std::uint8_t> main_code(data + 9, data + 9 + main_length);
    std::vector<std::uint8_t> f_code(data + 9 + main_length, data + size);

    auto main = testkit::make_method("B:Main()", main_code, u16(data + 1), !(flags & 1));
    main.param_size = data[3];
    main.result_size = data[4];
    main.event_table = {1, 0, 7};
    if (flags & 4) main.instances = {{1, 8, false, 0, {}}, {2, 12, true, 4, {}}};
    auto f = testkit::make_method("B:f()", f_code, 32, !(flags & 2));
    f.param_size = 4;
    f.result_size = 4;
    f.event = 0;
    vm::VMClass cls = testkit::ClassBuilder().method(main).method(f, 0).build();

    vm::Memory memory(1 << 20);
    vm::ScriptClass loaded;
    vm::load_class(loaded, memory, testkit::class_header(2), std::move(cls));
    vm::Instance instance;
    instance.cls = &loaded;
    instance.master = instance.live = true;
    if (flags & 16) {
        instance.members = memory.alloc(64, 8);
        instance.members_size = 64;
    }
    FuzzHost host(*loaded.find("B:f()"));
    host.restore_params = flags & 8;
    vm::Executor e(memory, host, instance, u16(data + 5));
    try {
        e.start(*loaded.find("B:Main()"));
        for (int i = 0; i < 2 && !e.pulse(); ++i) {
        }
        std::vector<vm::Executor::RestoreFrame> saved;
        for (const auto& s : e.status()) saved.push_back({s.method, s.offset});
        (void)e.restore(saved, [](vm::ScriptMethod&, std::uint32_t, std::vector<std::uint32_t>&) {});
        e.pulse();
    } catch (const vm::VMError&) {
    } catch (const vm::MemoryError&) {
    } catch (const qb::FormatError&) {
    }
    e.release_stack();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size);
    return 0;
}
