// Translation of method code into records. Code is decoded linearly from its
// start, sized exactly as the instruction loop steps; wherever that decoding
// stops (a truncated instruction, inline data past the end), the rest of the
// code keeps no records and runs in the instruction loop, which raises what
// the bytes deserve. Instructions are fused only within a basic block: a
// jump target always starts a record.
#include "vm/translate.h"

#include <algorithm>
#include <array>
#include <optional>

#include "data/byte_order.h"
#include "vm/op_table.h"
#include "vm/vmcode.h"

namespace vm {

namespace {

struct Decoded {
    std::uint32_t pc = 0;
    std::int32_t op = 0;
    std::uint32_t size = 0;  // inline data included
    std::uint32_t w[4] = {};  // the 4-byte words after the opcode that fit in size
};

// Opcode -> the operation of a fused record and its family.
struct Operation {
    int index = -1;  // position in VM_RECORD_ARITHMETIC or VM_RECORD_COMPARES
    bool compare = false;
};

Operation operation(std::int32_t op) {
    switch (Op(op)) {
    case Op::Add: case Op::Add140: return {0, false};
    case Op::Subtract: case Op::Subtract141: return {1, false};
    case Op::Multiply: case Op::Multiply137: return {2, false};
    case Op::BitAnd: return {3, false};
    case Op::BitOr: return {4, false};
    case Op::LogicalAnd: return {5, false};
    case Op::LogicalOr: return {6, false};
    case Op::FloatAdd: return {7, false};
    case Op::FloatSubtract: return {8, false};
    case Op::FloatMultiply: return {9, false};
    case Op::Equal: return {0, true};
    case Op::NotEqual: return {1, true};
    case Op::GreaterUnsigned: return {2, true};
    case Op::LessUnsigned: return {3, true};
    case Op::GreaterEqualSigned: return {4, true};
    case Op::LessEqualSigned: return {5, true};
    case Op::GreaterSigned: return {6, true};
    case Op::LessSigned: return {7, true};
    case Op::FloatGreaterEqual: return {8, true};
    case Op::FloatLessEqual: return {9, true};
    case Op::FloatGreater: return {10, true};
    case Op::FloatLess: return {11, true};
    default: return {};
    }
}

// Kinds by family, operation and shape (plain, k, cx, ck, cc).
constexpr int kShapes = 5;
#define VM_KIND_ROW_(op) {VM_RECORD_SHAPES(VM_KIND_ENTRY_, op)},
#define VM_KIND_ENTRY_(name) RecordKind::name,
constexpr RecordKind kArithmetic[][kShapes] = {VM_RECORD_ARITHMETIC(VM_KIND_ROW_)};
constexpr RecordKind kCompare[][kShapes] = {VM_RECORD_COMPARES(VM_KIND_ROW_)};
#undef VM_KIND_ROW_
#define VM_KIND_ROW_(op) {VM_RECORD_STORE_SHAPES(VM_KIND_ENTRY_, op)},
constexpr RecordKind kArithmeticStore[][kShapes] = {VM_RECORD_ARITHMETIC(VM_KIND_ROW_)};
#undef VM_KIND_ROW_
#define VM_KIND_ROW_(op) {VM_RECORD_BRANCH_SHAPES(VM_KIND_ENTRY_, op)},
constexpr RecordKind kCompareBranch[][kShapes] = {VM_RECORD_COMPARES(VM_KIND_ROW_)};
#undef VM_KIND_ROW_
#define VM_KIND_ROW_(op) {VM_RECORD_STEP_KINDS(VM_KIND_ENTRY_, op)},
// Shapes ck, cc, cx of the loop's test.
constexpr RecordKind kStep[][3] = {VM_RECORD_LOOP_COMPARES(VM_KIND_ROW_)};
#undef VM_KIND_ROW_
#define VM_KIND_ROW_(op) {VM_RECORD_JUMP_KINDS(VM_KIND_ENTRY_, op)},
constexpr RecordKind kJumpTest[][3] = {VM_RECORD_LOOP_COMPARES(VM_KIND_ROW_)};
#undef VM_KIND_ROW_
#define VM_KIND_ROW_(op) VM_RECORD_INCREMENT_KINDS(VM_KIND_ENTRY_, op)
constexpr RecordKind kIncrementTest[] = {VM_RECORD_LOOP_COMPARES(VM_KIND_ROW_)};
#undef VM_KIND_ROW_
#undef VM_KIND_ENTRY_

enum Shape { plain, k, cx, ck, cc };

// What resolving targets needs to know of a kind.
struct KindInfo {
    bool conditional = false;  // branches to f, else goes on at e
    bool step = false;         // a loop step or a jump, with its test
    // For a compare-and-branch that a loop step or a jump may run: their
    // kinds.
    RecordKind step_kind = RecordKind::count;
    RecordKind jump_kind = RecordKind::count;
    // Runs to its end once begun, raising nothing and reading no count, so
    // a straight run of such records may count its instructions at once.
    bool in_block = false;
    bool straight = false;  // and goes on only to the record after it
};

constexpr std::array<KindInfo, std::size_t(RecordKind::count)> kind_info() {
    std::array<KindInfo, std::size_t(RecordKind::count)> out{};
    for (RecordKind k : {RecordKind::not_branch, RecordKind::decrement_branch, RecordKind::jump_if_zero,
                         RecordKind::member_element_branch})
        out[std::size_t(k)].conditional = true;
    for (const auto& row : kCompareBranch)
        for (RecordKind k : row) out[std::size_t(k)].conditional = true;
    for (RecordKind k : kIncrementTest) out[std::size_t(k)].conditional = true;
    const auto mark = [&](RecordKind k, bool straight) {
        out[std::size_t(k)].in_block = true;
        out[std::size_t(k)].straight = straight;
    };
    for (RecordKind k : {RecordKind::copy, RecordKind::load, RecordKind::load_address, RecordKind::clear,
                         RecordKind::increment, RecordKind::decrement, RecordKind::logical_not,
                         RecordKind::object_handle, RecordKind::instance_handle, RecordKind::float_from_int,
                         RecordKind::float_from_unsigned, RecordKind::int_from_float})
        mark(k, true);
    const auto mark_rows = [&](const auto& table, bool straight) {
        for (const auto& row : table)
            for (RecordKind k : row) mark(k, straight);
    };
    mark_rows(kArithmetic, true);
    mark_rows(kArithmeticStore, true);
    mark_rows(kCompare, true);
    for (RecordKind k : {RecordKind::not_branch, RecordKind::decrement_branch, RecordKind::jump_if_zero,
                         RecordKind::jump, RecordKind::step})
        mark(k, false);
    mark_rows(kCompareBranch, false);
    mark_rows(kStep, false);
    mark_rows(kJumpTest, false);
    for (RecordKind k : kIncrementTest) mark(k, false);
    // The loop compares are the first rows of the compares, in one order.
    for (std::size_t cmp = 0; cmp < std::size(kStep); ++cmp) {
        const Shape shapes[] = {ck, cc, cx};  // the order of kStep's rows
        for (std::size_t i = 0; i < 3; ++i) {
            out[std::size_t(kStep[cmp][i])].step = true;
            out[std::size_t(kJumpTest[cmp][i])].step = true;
            out[std::size_t(kCompareBranch[cmp][shapes[i]])].step_kind = kStep[cmp][i];
            out[std::size_t(kCompareBranch[cmp][shapes[i]])].jump_kind = kJumpTest[cmp][i];
        }
    }
    return out;
}
constexpr auto kKindInfo = kind_info();

// Whether a record goes to record f, and on to record e when it does not.
bool leads_to_f(const Record& r) {
    const KindInfo& info = kKindInfo[std::size_t(r.kind)];
    return info.conditional || info.step || r.kind == RecordKind::jump || r.kind == RecordKind::step;
}
bool leads_to_e(const Record& r) {
    const KindInfo& info = kKindInfo[std::size_t(r.kind)];
    return info.conditional || info.step;
}

// Slots above this are left to the instruction loop, so that a slot and its
// four bytes never wrap round in 32 bits.
constexpr std::uint32_t kHighestSlot = 0xFFFF0000u;

// The most steps one record counts for a run of records.
constexpr std::uint32_t kMostSteps = 0xFFFF;

// The instructions that lead a record to its target f and, when it does not
// jump there, on to e: its last instruction, or for a branch that stands for
// the jump after it, the branch and that jump.
struct Leads {
    const Decoded* to_f = nullptr;
    const Decoded* to_e = nullptr;
};

// What making a translation needs only while it is made, kept for the
// thread's next one: a crowd of brains translates one method for each brain,
// and the buffers of each would be given back at once.
struct Scratch {
    std::vector<Decoded> ins;
    std::vector<bool> target, start;
    std::vector<Record> records;  // until they are known: then copied to their room
    std::vector<Leads> lead;

    // A method of unusual size keeps nothing past its translation.
    void trim() {
        constexpr std::size_t kKept = 4096;
        if (ins.capacity() > kKept) ins = {};
        if (target.capacity() > 8 * kKept) target = {}, start = {};
        if (records.capacity() > kKept) records = {};
        if (lead.capacity() > kKept) lead = {};
    }
};

class Translator {
public:
    Translator(std::span<const std::uint8_t> code, std::uint32_t address, Scratch& scratch)
        : code_(code), address_(address), ins_(scratch.ins), target_(scratch.target), start_(scratch.start),
          records_(scratch.records), lead_(scratch.lead) {}

    std::unique_ptr<Translation> run(std::uint64_t made_at) {
        ins_.clear();
        records_.clear();
        decode();
        find_targets();
        auto t = std::make_unique<Translation>();
        t->made_at = made_at;
        out_ = t.get();
        for (std::size_t i = 0; i < ins_.size();) i += emit(i);
        if (stop_ < code_.size()) {
            // What the loop cannot step past: it raises the error there.
            Record r;
            r.pc = stop_;
            original(r);
        }
        // Reached only by going on from the last instruction; the end of
        // the code keeps no index (see record_at).
        Record end;
        end.kind = RecordKind::end;
        end.pc = std::uint32_t(code_.size());
        end.n = 0;
        if (stop_ == code_.size() && !ins_.empty()) end.a = ins_.back().pc, end.b = std::uint32_t(ins_.back().op);
        records_.push_back(end);
        // Room for exactly the records, which point at each other from here on.
        t->records.assign(records_.begin(), records_.end());
        index_starts();
        resolve_targets();
        count_blocks();
        return t;
    }

private:
    void decode() {
        const std::uint64_t size = code_.size();
        std::uint64_t pos = 0;
        stop_ = std::uint32_t(size);
        const auto stop = [&] { stop_ = std::uint32_t(pos); };
        while (pos < size) {
            if (pos + 4 > size) return stop();
            Decoded d;
            d.pc = std::uint32_t(pos);
            d.op = qb::load_le<std::int32_t>(code_.data() + pos);
            const std::uint32_t fixed =
                std::uint32_t(d.op) < std::uint32_t(kOpcodeLimit) ? kOpFixedSizes[std::size_t(d.op)] : 4;
            if (fixed < 4 || pos + fixed > size) return stop();
            for (std::uint32_t w = 0; w < 4 && 8 + 4 * w <= fixed; ++w)
                d.w[w] = qb::load_le<std::uint32_t>(code_.data() + pos + 4 + 4 * w);
            d.size = fixed;
            if (Op(d.op) == Op::LoadData || Op(d.op) == Op::LoadDataAddress) {
                const std::uint64_t left = size - pos - fixed;
                std::uint64_t n = d.w[1];
                if (n == 0xFFFFFFFFu) n = left;
                if (n > left) return stop();
                d.size += std::uint32_t(n);
            }
            ins_.push_back(d);
            pos += d.size;
        }
    }

    static std::optional<std::uint32_t> jump_target(const Decoded& d) {
        switch (Op(d.op)) {
        case Op::Jump:
        case Op::JumpUnlessLiveMaster: return d.w[0];
        case Op::JumpIfZero:
        case Op::JumpIfZero16:
        case Op::JumpIfZero8: return d.w[1];
        default: return std::nullopt;
        }
    }

    void find_targets() {
        target_.assign(code_.size() + 1, false);
        start_.assign(code_.size() + 1, false);
        for (const Decoded& d : ins_) start_[d.pc] = true;
        start_[code_.size()] = true;
        for (const Decoded& d : ins_)
            if (const auto t = jump_target(d); t && *t <= code_.size()) target_[*t] = true;
    }

    // Whether a jump to t can be a record index: a decoded start or the end.
    bool good_target(std::uint32_t t) const { return t <= code_.size() && start_[t]; }

    const Decoded* at(std::size_t i) const { return i < ins_.size() ? &ins_[i] : nullptr; }
    // Instruction i, when it may join a record begun before it.
    const Decoded* joined(std::size_t i) const {
        const Decoded* d = at(i);
        return d && !target_[d->pc] ? d : nullptr;
    }
    static bool is_copy(const Decoded* d) {
        return d && ((Op(d->op) == Op::CopySlots && d->w[2] == 4) || Op(d->op) == Op::Move);
    }
    static bool is_load(const Decoded* d) { return d && Op(d->op) == Op::LoadData && d->w[1] == 4; }
    std::uint32_t constant(const Decoded& d) const { return qb::load_le<std::uint32_t>(code_.data() + d.pc + 12); }

    void slot(std::uint32_t s) {
        const std::uint64_t e = std::uint64_t(s) + 4;
        if (e > extent_) extent_ = e;
    }

    void add(const Record& r) { records_.push_back(r); }

    // Fills the look-up of the records by the offsets they start at (the
    // end record has none).
    void index_starts() {
        const std::vector<Record>& recs = out_->records;
        const std::size_t count = recs.size() - 1;
        out_->starts.assign(code_.size() + 1, Translation::kNoStart);
        for (std::size_t i = 0; i < count && i < Translation::kNoStart; ++i)
            out_->starts[recs[i].pc] = std::uint16_t(i);
    }

    // The index of the record that starts at pc (records are in code order),
    // or kNone as an unsigned number.
    std::uint32_t record_starting(std::uint32_t pc) const {
        const std::vector<Record>& recs = out_->records;
        const auto last = recs.end() - 1;  // the end record
        const auto it =
            std::lower_bound(recs.begin(), last, pc, [](const Record& r, std::uint32_t p) { return r.pc < p; });
        return it != last && it->pc == pc ? std::uint32_t(it - recs.begin()) : std::uint32_t(Translation::kNone);
    }

    // Emits the record that starts at instruction i; returns the
    // instructions it stands for.
    std::size_t emit(std::size_t i) {
        const Decoded& d = ins_[i];
        Record r;
        r.pc = d.pc;
        if (std::size_t n = emit_fused(i, r)) return n;
        if (std::size_t n = emit_element(i, r)) return n;
        r = Record{};
        r.pc = d.pc;
        r.n = 1;
        const auto single = [&](RecordKind kind, std::initializer_list<std::uint32_t> slots) {
            for (std::uint32_t s : slots) {
                if (s > kHighestSlot) return original(r);
                slot(s);
            }
            r.kind = kind;
            add(r);
            return std::size_t(r.n);
        };
        const Decoded* next = joined(i + 1);
        switch (Op(d.op)) {
        case Op::CopySlots:
        case Op::Move:
            if (!is_copy(&d)) break;
            // A function's result copied to its slot just before it returns.
            if (next && Op(next->op) == Op::Return) {
                r.c = d.w[0], r.d = d.w[1], r.a = next->pc, r.b = std::uint32_t(next->op), r.n = 2;
                return single(RecordKind::copy_ret, {r.c, r.d});
            }
            r.a = d.w[0], r.b = d.w[1];
            return single(RecordKind::copy, {r.a, r.b});
        case Op::LoadData:
            if (!is_load(&d)) break;
            r.a = d.w[0], r.b = constant(d);
            return single(RecordKind::load, {r.a});
        case Op::LoadDataAddress:
            r.a = d.w[0], r.b = address_ + d.pc + op_table::fixed_size(Op::LoadDataAddress);
            return single(RecordKind::load_address, {r.a});
        case Op::Clear: r.a = d.w[0]; return single(RecordKind::clear, {r.a});
        case Op::Increment:
            r.a = d.w[0];
            if (next && Op(next->op) == Op::Jump && good_target(next->w[0])) {
                r.g = d.w[0], r.f = next->w[0], r.n = 2;
                return single(RecordKind::step, {r.g});
            }
            if (std::size_t n = emit_incremented_test(i)) return n;
            return single(RecordKind::increment, {r.a});
        case Op::Decrement:
        case Op::Not:
            r.a = d.w[0];
            if (next && Op(next->op) == Op::JumpIfZero && next->w[0] == d.w[0] && good_target(next->w[1])) {
                r.f = next->w[1], r.n = 2 + fold_jump(i + 2, r);
                return single(Op(d.op) == Op::Not ? RecordKind::not_branch : RecordKind::decrement_branch, {r.a});
            }
            return single(Op(d.op) == Op::Not ? RecordKind::logical_not : RecordKind::decrement, {r.a});
        case Op::JumpIfZero:
            if (!good_target(d.w[1])) break;
            r.a = d.w[0], r.f = d.w[1], r.n = 1 + fold_jump(i + 1, r);
            return single(RecordKind::jump_if_zero, {r.a});
        case Op::Jump:
            if (!good_target(d.w[0])) break;
            r.f = d.w[0];
            return single(RecordKind::jump, {});
        case Op::ObjectHandle: r.a = d.w[0]; return single(RecordKind::object_handle, {r.a});
        case Op::InstanceHandle: r.a = d.w[0]; return single(RecordKind::instance_handle, {r.a});
        case Op::MemberRead:
            if (d.w[2] != 4) break;
            r.a = d.w[0], r.b = d.w[1];
            return single(RecordKind::member_read, {r.a});
        case Op::FloatFromInt: r.a = d.w[0]; return single(RecordKind::float_from_int, {r.a});
        case Op::FloatFromUnsigned: r.a = d.w[0]; return single(RecordKind::float_from_unsigned, {r.a});
        case Op::IntFromFloat:
        case Op::IntFromFloat87: r.a = d.w[0]; return single(RecordKind::int_from_float, {r.a});
        case Op::CallNative:
            // The native tests its own frame slot, so it adds no extent.
            r.a = d.w[0], r.b = d.w[1];
            return single(RecordKind::call_native, {});
        case Op::Call:
        case Op::CallVirtual:
            // The call tests the callee's frame itself.
            r.a = d.w[0], r.b = d.w[1], r.c = std::uint32_t(d.op);
            return single(RecordKind::call, {});
        case Op::StoreTo:
            if (d.w[2] != 4) break;
            r.a = d.w[0], r.b = d.w[1];
            return single(RecordKind::store_to, {r.a, r.b});
        case Op::Return:
            // As the end record: the instruction that led there.
            r.a = d.pc, r.b = std::uint32_t(d.op);
            return single(RecordKind::ret, {});
        default: break;
        }
        return original(r);
    }

    // A conditional branch goes on at e when it does not jump. When the
    // instruction after it is a jump, e is that jump's target and g = 1: the
    // record stands for the jump too, which counts only when it is not
    // taken. Returns the instructions added (0 or 1).
    std::uint32_t fold_jump(std::size_t i, Record& r) {
        const Decoded* next = joined(i);
        if (!next || Op(next->op) != Op::Jump || !good_target(next->w[0])) return 0;
        r.e = next->w[0];
        r.g = 1;
        return 1;
    }

    std::size_t original(Record& r) {
        r.kind = RecordKind::original;
        r.n = 1;
        add(r);
        return 1;
    }

    // An operation on a temporary with the copies and constant before it,
    // and the store back or branch after it; 0 when none starts at i.
    std::size_t emit_fused(std::size_t i, Record& r) {
        const Decoded* first = at(i);
        const Decoded* second = joined(i + 1);
        const Decoded* third = joined(i + 2);
        Shape shape = plain;
        const Decoded* op = nullptr;
        const auto fuses = [](const Decoded* d) { return d && operation(d->op).index >= 0; };
        if (is_copy(first) && is_copy(second) && fuses(third) && third->w[0] == first->w[0] &&
            third->w[1] == second->w[0]) {
            shape = cc, op = third;
            r.a = first->w[0], r.b = first->w[1], r.c = second->w[0], r.d = second->w[1];
        } else if (is_copy(first) && is_load(second) && fuses(third) && third->w[0] == first->w[0] &&
                   third->w[1] == second->w[0]) {
            shape = ck, op = third;
            r.a = first->w[0], r.b = first->w[1], r.c = second->w[0], r.d = constant(*second);
        } else if (is_copy(first) && fuses(second) && second->w[0] == first->w[0]) {
            shape = cx, op = second;
            r.a = first->w[0], r.b = first->w[1], r.c = second->w[1];
        } else if (is_load(first) && fuses(second) && second->w[1] == first->w[0]) {
            shape = k, op = second;
            r.a = second->w[0], r.b = first->w[0], r.c = constant(*first);
        } else if (fuses(first)) {
            shape = plain, op = first;
            r.a = first->w[0], r.b = first->w[1];
        } else {
            return 0;
        }
        std::size_t n = std::size_t(op - first) + 1;
        const Operation o = operation(op->op);
        const Decoded* after = joined(i + n);
        RecordKind kind = o.compare ? kCompare[o.index][shape] : kArithmetic[o.index][shape];
        bool stored = false;
        const Decoded* call = nullptr;
        if (!o.compare && shape == ck && (o.index == 0 || o.index == 1) && after && Op(after->op) == Op::Call) {
            kind = o.index == 0 ? RecordKind::ck_add_call : RecordKind::ck_subtract_call;
            call = after;
            ++n;
        } else if (!o.compare && is_copy(after) && after->w[1] == r.a) {
            kind = kArithmeticStore[o.index][shape];
            r.e = after->w[0];
            stored = true;
            ++n;
        } else if (o.compare && after && Op(after->op) == Op::JumpIfZero && after->w[0] == r.a &&
                   good_target(after->w[1])) {
            kind = kCompareBranch[o.index][shape];
            r.f = after->w[1];
            ++n;
            n += fold_jump(i + n, r);
        }
        // The slots a shape names (the others are constants or unused).
        constexpr bool kNamed[kShapes][4] = {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 1}};
        const std::uint32_t operands[] = {r.a, r.b, r.c, r.d};
        for (int s = 0; s < 4; ++s)
            if (kNamed[shape][s] && operands[s] > kHighestSlot) return 0;
        if (stored && r.e > kHighestSlot) return 0;
        for (int s = 0; s < 4; ++s)
            if (kNamed[shape][s]) slot(operands[s]);
        if (stored) slot(r.e);
        if (call) {
            // The call tests the callee's frame itself.
            r.e = r.b, r.b = call->w[1], r.g = call->w[0], r.f = call->pc - first->pc;
        }
        r.kind = kind;
        r.n = std::uint32_t(n);
        add(r);
        return n;
    }

    // The increment at i and the test of the slot it incremented against a
    // constant that branches, right after it, as one record; 0 when the
    // instructions after it are no such test.
    std::size_t emit_incremented_test(std::size_t i) {
        const Decoded& d = ins_[i];
        if (!joined(i + 1) || d.w[0] > kHighestSlot) return 0;
        const std::size_t before = records_.size();
        Record r;
        r.pc = ins_[i + 1].pc;
        const std::size_t n = emit_fused(i + 1, r);
        if (n == 0) return 0;
        Record& test = records_.back();
        for (std::size_t cmp = 0; cmp < std::size(kIncrementTest); ++cmp) {
            if (test.kind != kCompareBranch[cmp][ck] || test.b != d.w[0]) continue;
            test.kind = kIncrementTest[cmp];
            test.pc = d.pc;
            test.n += 1;
            return n + 1;
        }
        // Some other record: the instructions after the increment make it
        // again in their own turn.
        records_.resize(before);
        return 0;
    }

    // A member array's element (see VM_RECORD_ELEMENTS), with the load of
    // the value it stores before it; 0 when none starts at i.
    std::size_t emit_element(std::size_t i, Record& r) {
        const Decoded* load = at(i);
        const bool loaded = is_load(load);
        const std::size_t read_at = loaded ? i + 1 : i;
        const Decoded* read = loaded ? joined(read_at) : at(read_at);
        const Decoded* copy = joined(read_at + 1);
        const Decoded* call = joined(read_at + 2);
        // The copy is the compiler's, of 16 bytes: the record knows where
        // the call after it lies.
        if (!read || Op(read->op) != Op::MemberRead || read->w[2] != 4 || !is_copy(copy) ||
            Op(copy->op) != Op::CopySlots || copy->w[0] != read->w[0] + 4 || !call || Op(call->op) != Op::CallNative || call->w[1] != read->w[0])
            return 0;
        r.a = read->w[0], r.b = read->w[1], r.c = copy->w[1], r.d = call->w[0];
        std::size_t n = 3;
        const Decoded* after = joined(read_at + 3);
        RecordKind kind = RecordKind::member_element;
        // The slots it names: the frame's first two, the index's source and
        // the stored value's.
        std::uint32_t slots[4] = {r.a, r.a + 4, r.c, r.c};
        if (after && Op(after->op) == Op::StoreTo && after->w[1] == r.a && after->w[2] == 4 &&
            (!loaded || after->w[0] == load->w[0])) {
            kind = loaded ? RecordKind::k_member_element_store : RecordKind::member_element_store;
            r.e = after->w[0];
            if (loaded) r.g = constant(*load), ++n;
            ++n;
            slots[3] = r.e;
        } else if (loaded) {
            return 0;
        } else if (after && Op(after->op) == Op::JumpIfZero && after->w[0] == r.a && good_target(after->w[1])) {
            kind = RecordKind::member_element_branch;
            r.f = after->w[1];
            ++n;
            n += fold_jump(read_at + n, r);
        }
        for (std::uint32_t s : slots)
            if (s > kHighestSlot) return 0;
        for (std::uint32_t s : slots) slot(s);
        r.kind = kind;
        r.n = std::uint32_t(n);
        add(r);
        return n;
    }

    Leads leads(const Record& r) const {
        const auto first = std::lower_bound(ins_.begin(), ins_.end(), r.pc,
                                            [](const Decoded& d, std::uint32_t pc) { return d.pc < pc; });
        if (first == ins_.end() || first->pc != r.pc || r.n == 0) return {};
        const Decoded* last = &*first + (r.n - 1);
        if (kKindInfo[std::size_t(r.kind)].conditional && r.g) return {last - 1, last};
        return {last, last};
    }

    void resolve_targets() {
        std::vector<Record>& recs = out_->records;
        const std::uint32_t end = std::uint32_t(recs.size() - 1);
        const auto index = [&](std::uint32_t pc) {
            return pc == code_.size() ? end : record_starting(pc);
        };
        std::vector<Leads>& lead = lead_;
        lead.assign(recs.size(), Leads{});
        for (std::uint32_t i = 0; i < recs.size(); ++i) {
            Record& r = recs[i];
            const KindInfo& info = kKindInfo[std::size_t(r.kind)];
            if (!info.conditional && r.kind != RecordKind::jump && r.kind != RecordKind::step) continue;
            lead[i] = leads(r);
            r.f = index(r.f);
            if (info.conditional) r.e = r.g ? index(r.e) : i + 1;
        }
        // A loop step or a jump whose target is a compare-and-branch of a
        // loop shape runs that test too.
        for (std::uint32_t i = 0; i < recs.size(); ++i) {
            Record& r = recs[i];
            if (r.kind != RecordKind::step && r.kind != RecordKind::jump) continue;
            const std::uint32_t t = r.f;
            const Record& test = recs[t];
            const KindInfo& info = kKindInfo[std::size_t(test.kind)];
            const RecordKind kind = r.kind == RecordKind::step ? info.step_kind : info.jump_kind;
            if (kind == RecordKind::count || test.g != 0) continue;
            const std::uint32_t g = r.g, n = r.n + test.n, pc = r.pc, after_test = t + 1;
            r = test;
            r.kind = kind;
            r.g = g;
            r.e = after_test;
            r.pc = pc;
            r.n = n;
            lead[i] = lead[t];
        }
        // Each way to the end gets an end record of its own, which names the
        // instruction that led there.
        std::size_t ways_to_end = 0;
        for (const Record& r : recs) ways_to_end += (leads_to_f(r) && r.f == end) + (leads_to_e(r) && r.e == end);
        std::vector<Record>& ends = out_->ends;
        ends.reserve(ways_to_end);  // never grown past this: records point into it
        const auto end_after = [&](const Decoded* by) {
            Record e = recs[end];
            if (by) e.a = by->pc, e.b = std::uint32_t(by->op);
            ends.push_back(e);
            return &ends.back();
        };
        for (std::uint32_t i = 0; i < recs.size(); ++i) {
            Record& r = recs[i];
            if (leads_to_f(r)) r.target = r.f == end ? end_after(lead[i].to_f) : &recs[r.f];
            if (leads_to_e(r)) r.next = r.e == end ? end_after(lead[i].to_e) : &recs[r.e];
        }
    }

    // A straight run of records that run to their ends once begun counts
    // its instructions at its first record, which then stands for the
    // run's steps: the limit is tested once for the run. Only the first
    // is entered from elsewhere; the others keep no look-up entry, so that
    // the instruction loop goes on through them itself (near the limit, it
    // stops at the same instruction the run would have).
    void count_blocks() {
        std::vector<Record>& recs = out_->records;
        std::vector<bool>& entered = target_;  // by a bytecode jump, then by a record's
        for (const Record& r : recs) {
            if (leads_to_f(r) && r.f < recs.size()) entered[recs[r.f].pc] = true;
            if (leads_to_e(r) && r.e < recs.size()) entered[recs[r.e].pc] = true;
        }
        std::size_t first = 0;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            Record& r = recs[i];
            r.steps = std::uint16_t(r.n);
            const KindInfo& info = kKindInfo[std::size_t(r.kind)];
            if (i > 0 && info.in_block && kKindInfo[std::size_t(recs[i - 1].kind)].straight && !entered[r.pc] &&
                recs[first].steps + r.n <= kMostSteps) {
                recs[first].steps = std::uint16_t(recs[first].steps + r.n);
                r.steps = 0;
                if (i < Translation::kNoStart) out_->starts[r.pc] = Translation::kNoStart;
            } else {
                first = i;
            }
        }
        for (Record& e : out_->ends) e.steps = std::uint16_t(e.n);
    }

public:
    std::uint64_t extent_ = 0;

private:
    std::span<const std::uint8_t> code_;
    std::uint32_t address_;
    std::vector<Decoded>& ins_;
    std::uint32_t stop_ = 0;  // where decoding stopped short of the end, or the end
    std::vector<bool>& target_;
    std::vector<bool>& start_;
    std::vector<Record>& records_;
    std::vector<Leads>& lead_;
    Translation* out_ = nullptr;
};

}  // namespace

std::unique_ptr<Translation> translate(std::span<const std::uint8_t> code, std::uint32_t address,
                                       std::uint64_t made_at) {
    thread_local Scratch scratch;
    Translator translator(code, address, scratch);
    std::unique_ptr<Translation> t = translator.run(made_at);
    scratch.trim();
    t->extent = translator.extent_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(translator.extent_);
    return t;
}

}  // namespace vm
