#pragma once
// A method's code translated once, when it first runs, into fixed-size
// records that the interpreter runs without decoding: each stands for one
// instruction, or for a few the compiler always emits together, with its
// operands widened and its jump targets turned into record indices. Records
// name only frame slots, so one test of the method's slot extent against the
// frame, made when the method is entered or resumed, stands for every bounds
// test they would make. Positions stay bytecode offsets: a record knows the
// offset of the first instruction it stands for, and `record_at` leads from
// an offset back to the record that starts there.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vm {

// The operations that fused records apply to a temporary t and an operand y
// (t = t op y), in the two families the compiler emits them in: arithmetic,
// whose result is often stored back to a variable, and compares, whose
// result is often branched on.
#define VM_RECORD_ARITHMETIC(X) \
    X(add) X(subtract) X(multiply) X(bit_and) X(bit_or) X(logical_and) X(logical_or) \
    X(float_add) X(float_subtract) X(float_multiply)
#define VM_RECORD_COMPARES(X) \
    X(equal) X(not_equal) X(greater_unsigned) X(less_unsigned) X(greater_equal_signed) \
    X(less_equal_signed) X(greater_signed) X(less_signed) \
    X(float_greater_equal) X(float_less_equal) X(float_greater) X(float_less)
// The compares a loop's test uses, fused with the loop's step.
#define VM_RECORD_LOOP_COMPARES(X) \
    X(equal) X(not_equal) X(greater_unsigned) X(less_unsigned) X(greater_equal_signed) \
    X(less_equal_signed) X(greater_signed) X(less_signed)

// Every kind of record. The shapes of an operation `op` on temporary t:
//   op            t = t op y                              a=t b=y
//   k_op          k = K; t = t op k                       a=t b=k c=K
//   cx_op         t = x; t = t op y                       a=t b=x c=y
//   ck_op         t = x; k = K; t = t op k                a=t b=x c=k d=K
//   cc_op         t = x; u = y; t = t op u                a=t b=x c=u d=y
// each alone, followed by a store back `s = t` (…_store, e=s), or, for a
// compare, by the branch `if (t == 0) jump` (…_branch, f=target). Every
// conditional branch goes on at record e when it does not jump; g = 1 when
// it stands for an unconditional jump after it too (e is then that jump's
// target, and the jump counts only on that way). A loop
// step is `i = i + 1; jump L` (g=i, f=L); step_<shape>_<compare> also runs
// the test at L, which has that shape and branches (a..d as above, e=the
// record after the test, f=its branch target). A jump to such a test runs
// it too, as jump_<shape>_<compare> (the same operands, without g).
#define VM_RECORD_SHAPES(X, op) X(op) X(k_##op) X(cx_##op) X(ck_##op) X(cc_##op)
#define VM_RECORD_STORE_SHAPES(X, op) X(op##_store) X(k_##op##_store) X(cx_##op##_store) X(ck_##op##_store) X(cc_##op##_store)
#define VM_RECORD_BRANCH_SHAPES(X, op) \
    X(op##_branch) X(k_##op##_branch) X(cx_##op##_branch) X(ck_##op##_branch) X(cc_##op##_branch)
#define VM_RECORD_ARITHMETIC_KINDS(X, op) VM_RECORD_SHAPES(X, op) VM_RECORD_STORE_SHAPES(X, op)
#define VM_RECORD_COMPARE_KINDS(X, op) VM_RECORD_SHAPES(X, op) VM_RECORD_BRANCH_SHAPES(X, op)
#define VM_RECORD_STEP_KINDS(X, op) X(step_ck_##op) X(step_cc_##op) X(step_cx_##op)
// An increment of slot b, then the ck test of b that branches, as
// `if (++c == K)` compiles: b = b + 1, then as ck_<op>_branch.
#define VM_RECORD_INCREMENT_KINDS(X, op) X(increment_ck_##op##_branch)
#define VM_RECORD_JUMP_KINDS(X, op) X(jump_ck_##op) X(jump_cc_##op) X(jump_cx_##op)

#define VM_RECORD_KIND_ARITHMETIC_(op) VM_RECORD_ARITHMETIC_KINDS(VM_RECORD_KIND_X_, op)
#define VM_RECORD_KIND_COMPARE_(op) VM_RECORD_COMPARE_KINDS(VM_RECORD_KIND_X_, op)
#define VM_RECORD_KIND_STEP_(op) VM_RECORD_STEP_KINDS(VM_RECORD_KIND_X_, op)
#define VM_RECORD_KIND_JUMP_(op) VM_RECORD_JUMP_KINDS(VM_RECORD_KIND_X_, op)
#define VM_RECORD_KIND_INCREMENT_(op) VM_RECORD_INCREMENT_KINDS(VM_RECORD_KIND_X_, op)

// The kinds that stand for one instruction (or a fixed pair, named so).
#define VM_RECORD_SINGLES(X) \
    X(original)        /* the instruction at pc, run by the instruction loop */ \
    X(end)             /* the end of the method's code; a, b: the offset and opcode of the instruction that led there */ \
    X(copy)            /* a = b */ \
    X(load)            /* a = the constant b */ \
    X(load_address)    /* a = the address b of inline data */ \
    X(clear)           /* a = 0 */ \
    X(increment)       /* a = a + 1 */ \
    X(decrement)       /* a = a - 1 */ \
    X(logical_not)     /* a = (a == 0) */ \
    X(not_branch)      /* a = (a == 0); if (a == 0) jump f, else go on at e */ \
    X(decrement_branch) /* a = a - 1; if (a == 0) jump f, else go on at e */ \
    X(jump_if_zero)    /* if (a == 0) jump f, else go on at e */ \
    X(jump)            /* jump f */ \
    X(step)            /* g = g + 1; jump f */ \
    X(object_handle)   /* a = the instance's object */ \
    X(instance_handle) /* a = the instance's handle */ \
    X(member_read)     /* a = 4 bytes of member b */ \
    X(float_from_int)  /* a = float(int a) */ \
    X(float_from_unsigned) /* a = float(unsigned a) */ \
    X(int_from_float)  /* a = int(float a), truncated as qb::truncate_to_int32 does */ \
    X(call_native)     /* native a with its frame at slot b */ \
    X(call)            /* a script call (opcode c) of method a with its frame at slot b */ \
    X(ret)             /* a return: the end of the code, reached from the return at offset a (opcode b) */ \
    X(copy_ret)        /* c = d, then the return at offset a (opcode b), as ret */ \
    X(store_to)        /* 4 bytes of slot a to the script address in slot b */

// An element of a member array, indexed by a copy of a slot: the member
// read of the array's handle to the native's frame at a, the index copied
// from slot c after it, and the call of native d there (n = 3), which
// answers in slot a:
//   member_element          alone
//   member_element_branch   with `if (a == 0) jump` after it (f, e, g as for
//                           any conditional branch)
//   member_element_store    with the store of slot e through the address it
//                           answered
//   k_member_element_store  the same after a load of constant g to slot e
// (b is the member's offset). Where the host declares the native's form
// (NativeForm), its common case is done in place of the call.
#define VM_RECORD_ELEMENTS(X) X(member_element) X(member_element_branch) X(member_element_store) X(k_member_element_store)

// A direct call (Op::Call) whose argument is the ck shape of an add or a
// subtract just before it, `f(n - 1)`: t = x; k = K; t = t op k; then the
// call of method g with its frame at slot b, f bytes of code past the first
// instruction: a=t e=x c=k d=K.
#define VM_RECORD_CALLS(X) X(ck_add_call) X(ck_subtract_call)

enum class RecordKind : std::uint16_t {
#define VM_RECORD_KIND_X_(name) name,
    VM_RECORD_SINGLES(VM_RECORD_KIND_X_)
    VM_RECORD_ELEMENTS(VM_RECORD_KIND_X_)
    VM_RECORD_CALLS(VM_RECORD_KIND_X_)
    VM_RECORD_ARITHMETIC(VM_RECORD_KIND_ARITHMETIC_)
    VM_RECORD_COMPARES(VM_RECORD_KIND_COMPARE_)
    VM_RECORD_LOOP_COMPARES(VM_RECORD_KIND_STEP_)
    VM_RECORD_LOOP_COMPARES(VM_RECORD_KIND_JUMP_)
    VM_RECORD_LOOP_COMPARES(VM_RECORD_KIND_INCREMENT_)
#undef VM_RECORD_KIND_X_
    count
};

struct ScriptMethod;
class Executor;
class Host;

struct Record {
    const void* handler = nullptr;  // the interpreter's code for `kind`
    union {
        // Records f and e of the translation, for records that lead there.
        const Record* target = nullptr;
        // For a direct call: the method it calls, filled in with `handler`
        // (null when the class has none of that index).
        ScriptMethod* callee;
        // For a native call: its direct form for `native_host`, once known.
        void (*native)(Executor&, std::uint32_t);
    };
    union {
        const Record* next = nullptr;
        const Host* native_host;  // null until the direct form is known
    };
    std::uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0;
    RecordKind kind = RecordKind::original;
    // The steps counted when it is entered: its own n, or for the first of
    // a straight run of records that run to their ends once begun, the
    // run's; 0 for the others of the run, which are entered only from the
    // record before them and count nothing.
    std::uint16_t steps = 1;
    std::uint32_t pc = 0;  // offset of the first instruction it stands for
    std::uint32_t n = 1;   // instructions it stands for

    bool counted_before() const { return steps == 0 && n != 0; }
};
static_assert(sizeof(Record) == 64, "a record fills one cache line");

struct Translation {
    static constexpr std::int32_t kNone = -1;

    // In code order, one past the last record an `end` record, which a
    // record that is not a jump goes on to from the last instruction.
    // Records point at each other: a translation is never copied or grown.
    std::vector<Record> records;
    // One `end` record for each way a jump or branch leads to the end of the
    // code, so that the end always knows the instruction run last: an error
    // as the method ends names it.
    std::vector<Record> ends;
    // The record that starts at bytecode offset `offset`, or kNone. The end
    // of the code has none: an instruction that leads there ends the method
    // in the instruction loop.
    std::int32_t record_at(std::uint64_t offset) const {
        if (offset >= starts.size()) return kNone;
        const std::uint16_t at = starts[offset];
        return at == kNoStart ? kNone : std::int32_t(at);
    }
    // What record_at looks in: for each byte offset of the code, the index
    // of the record that starts there, or kNoStart. The interpreter looks
    // here after every instruction it runs itself, so the look-up is one
    // load. A record past index kNoStart - 1 keeps no entry: where the
    // look-up would find it, the instruction loop runs the code instead.
    static constexpr std::uint16_t kNoStart = 0xFFFF;
    std::vector<std::uint16_t> starts;
    // One past the highest frame byte that any record names.
    std::uint32_t extent = 0;
    // Memory::code_writes() when it was made: it stands for the code only
    // while no write may have reached code since.
    std::uint64_t made_at = 0;
    // The handler table that `handler` was filled from (null: not yet), and
    // the method whose callees the direct calls' records were filled with.
    const void* const* handlers = nullptr;
    ScriptMethod* method = nullptr;
    // Filled with `handler`, for a method that a record's call may enter in
    // place (a function whose code begins with its entry): the record after
    // the entry, null when there is none; the entry's frame size and the
    // steps of work that clearing it counts; the bytes of the stack block
    // from the callee's frame base that its frame, its entry and its records
    // need; and what the entry clears: the result, and the locals after the
    // parameters.
    const Record* entry = nullptr;
    std::uint32_t entry_frame = 0, entry_work = 0;
    std::uint64_t entry_need = 0;
    std::uint32_t entry_result = 0, entry_locals = 0, entry_locals_size = 0;
};

// Translates code at script address `address` as it stands now.
std::unique_ptr<Translation> translate(std::span<const std::uint8_t> code, std::uint32_t address,
                                       std::uint64_t made_at);

}  // namespace vm
