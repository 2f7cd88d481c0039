#pragma once
// Method code and the compiled class.
//
// An instruction is a little-endian, unaligned run of bytes: a 4-byte signed
// opcode, then its operands in the order of its operand kinds.
//
//   +--------+--------+-----+--------+
//   | opcode | operand| ... | operand|      no filler, no length, no terminator
//   |  i32   |  kind0 |     |  kindN |
//   +--------+--------+-----+--------+
//
// Opcodes are numbers; the interpreter runs 132 of the 302 known ones itself
// (those named in Op below) and hands every other one to the host.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/contents.h"

namespace vm {

enum class OperandKind : std::uint8_t {
    i32,          // 4 bytes, sign-extended
    u32,          // 4 bytes, zero-extended
    imm32,        // 4 bytes, as u32 (opcodes 244 to 252)
    u8,           // 1 byte
    i8,           // 1 byte, sign-extended
    u16,          // 2 bytes
    i16,          // 2 bytes, sign-extended
    inline_data,  // as many bytes as the operand before it says; -1: the rest of the code
    u16_if_10,    // 2 bytes when the operand before it is 10, else absent
};

// The operand kinds of one opcode, in code order (at most four).
class OperandList {
public:
    constexpr OperandList() = default;
    constexpr OperandList(std::initializer_list<OperandKind> kinds) {
        for (OperandKind k : kinds) kinds_[count_++] = k;
    }
    constexpr std::size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr OperandKind operator[](std::size_t i) const { return kinds_[i]; }
    constexpr const OperandKind* begin() const { return kinds_.data(); }
    constexpr const OperandKind* end() const { return kinds_.data() + count_; }

private:
    std::array<OperandKind, 4> kinds_{};
    std::uint8_t count_ = 0;
};

struct OpInfo {
    bool known = false;
    bool jump = false;  // 109 to 112: the last operand is a code offset
    OperandList operands;
};

// The opcodes that the interpreter runs itself, by the family of operations
// they belong to. ORDER OP: the rows of kOpRows in vmcode.cpp mark exactly
// these as run here; the interpreter's switch names every one.
enum class Op : std::int32_t {
    // method entry, calls and state changes
    Enter = 1,                  // F P          frame size F; clear the frame, make instances, yield
    Call = 34,                  // M A          call method M with its argument block at slot A
    CallVirtual = 36,           // V A          call the handler of V with its argument block at slot A
    DropCallerFrames = 315,     //              drop the frames between the call floor and this one
    NextState = 318,            // M            next_state = method M (none past the table)
    // frame slots, constants and block moves
    LoadData = 2,               // A n data     slot A = the n inline bytes
    LoadDataAddress = 3,        // A n data     slot A = script address of the inline bytes
    Clear = 4,                  // A            slot A = 0
    CopySlots = 5,              // A B n        n bytes from slot B to slot A
    StoreTo = 7,                // A B n        n bytes from slot A to the address in slot B
    ParamInstancesGrow = 20,    // n (u16)      append n zero entries to the frame's instance table
    ParamInstanceGet = 21,      // i (u16) A    slot A = instance table entry i (0 past the end)
    ParamInstanceSet = 22,      // i (u16) A    instance table entry i = slot A (grows)
    Move = 25,                  // A B          slot A = slot B
    LoadThrough = 47,           // A B          p = slot A; p != 0: slot A = word at p + B
    StoreThrough = 50,          // A B n S      p = slot A; p != 0: n bytes slot S -> p + B
    Nop89 = 89,                 // A            nothing
    Nop90 = 90,                 // A            nothing
    Nop94 = 94,                 // A            nothing
    Nop99 = 99,                 // A            nothing
    Nop100 = 100,               // A            nothing
    OffsetAddress = 229,        // A B          p = slot A; p != 0: slot A = p + B
    // 32-bit integers
    Not = 115,                  // A            A = A == 0
    Equal = 118,                // A B          A = A == B
    NotEqual = 119,             // A B          A = A != B
    BitAnd = 121,               // A B          A = A & B
    BitOr = 123,                // A B          A = A | B
    LogicalAnd = 124,           // A B          A = A && B (B read only when A != 0)
    LogicalOr = 125,            // A B          A = A || B (B read only when A == 0)
    Increment = 126,            // A            A = A + 1
    Decrement = 127,            // A            A = A - 1
    Multiply = 128,             // A B          A = A * B
    DivideUnsigned = 129,       // A B          A = A / B unsigned; 0 when B == 0
    Add = 131,                  // A B          A = A + B
    Subtract = 132,             // A B          A = A - B
    GreaterUnsigned = 135,      // A B          A = A > B unsigned
    LessUnsigned = 136,         // A B          A = A < B unsigned
    Multiply137 = 137,          // A B          as 128
    DivideSigned = 138,         // A B          A = A / B signed; 0 when B == 0
    Add140 = 140,               // A B          as 131
    Subtract141 = 141,          // A B          as 132
    GreaterEqualSigned = 142,   // A B          A = A >= B signed
    LessEqualSigned = 143,      // A B          A = A <= B signed
    GreaterSigned = 144,        // A B          A = A > B signed
    LessSigned = 145,           // A B          A = A < B signed
    Widen16 = 78,               // A            A (32) = u16 at A
    Widen8 = 80,                // A            A (32) = u8 at A
    Widen16_83 = 83,            // A            as 78
    Widen8_85 = 85,             // A            as 80
    // 16-bit integers
    Decrement16 = 159,          // A            A (16) = A - 1
    Equal16 = 162,              // A B          A (32) = A == B
    Multiply16 = 168,           // A B          A (16) = A * B
    DivideUnsigned16 = 169,     // A B          A (16) = A / B; 0 when B == 0
    Add16 = 171,                // A B          A (16) = A + B
    Subtract16 = 172,           // A B          A (16) = A - B
    GreaterUnsigned16 = 175,    // A B          A (32) = A > B
    // 8-bit integers
    Not8 = 186,                 // A            A (8) = A == 0
    Increment8 = 187,           // A            A (8) = A + 1
    Decrement8 = 188,           // A            A (8) = A - 1
    Equal8 = 191,               // A B          A (32) = A == B
    NotEqual8 = 192,            // A B          A (32) = A != B
    BitAnd8 = 194,              // A B          A (8) = A & B
    Add8 = 200,                 // A B          A (8) = A + B
    Subtract8 = 201,            // A B          A (8) = A - B
    GreaterEqualUnsigned8 = 202,// A B          A (32) = A >= B
    GreaterUnsigned8 = 204,     // A B          A (32) = A > B
    LessUnsigned8 = 205,        // A B          A (32) = A < B
    // floats
    FloatNegate = 67,           // A            flip the sign bit of A
    FloatIncrement = 146,       // A            A = A + 1.0
    FloatDecrement = 147,       // A            A = A - 1.0
    FloatMultiply = 148,        // A B          A = A * B
    FloatDivide = 149,          // A B          A = A / B; +0.0 when B is +-0.0
    FloatAdd = 151,             // A B          A = A + B
    FloatSubtract = 152,        // A B          A = A - B
    FloatGreaterEqual = 153,    // A B          A (int) = A >= B or unordered
    FloatLessEqual = 154,       // A B          A (int) = A <= B or unordered
    FloatGreater = 155,         // A B          A (int) = A > B or unordered
    FloatLess = 156,            // A B          A (int) = A < B or unordered
    FloatFromInt = 72,          // A            A (float) = i32 A
    FloatFromUnsigned = 73,     // A            A (float) = u32 A
    FloatFrom16 = 74,           // A            A (float) = u16 at A
    FloatFrom8 = 76,            // A            A (float) = u8 at A
    IntFromFloat = 82,          // A            A (i32) = trunc A; INT_MIN out of range or NaN
    IntFromFloat87 = 87,        // A            as 82
    Int16FromFloat = 93,        // A            u16 at A = low bits of trunc A
    Int8FromFloat = 103,        // A            u8 at A = low bits of trunc A
    // jumps, yields, sleeps and returns
    JumpIfZero = 109,           // A T          slot A (32) == 0: pc = code + T
    JumpIfZero16 = 110,         // A T          slot A (16) == 0: pc = code + T
    JumpIfZero8 = 111,          // A T          slot A (8) == 0: pc = code + T
    Jump = 112,                 // T            pc = code + T
    JumpUnlessLiveMaster = 113, // T            !(master && live): pc = code + T
    Yield = 305,                //              yield; resume at the next instruction
    Sleep = 306,                // A            sleep = slot A; yield
    SleepForever = 307,         //              sleep = 0x0FFFFFFF; yield
    Wake = 308,                 //              sleep = 0
    Stop = 309,                 //              stop = set; yield at the end of the code
    Return = 319,               //              pc = code end
    // instance data, globals, natives and interfaces
    GlobalEntry = 8,            // A B          slot A = host global_entry(B)
    ObjectHandle = 9,           // A            slot A = instance object
    InstanceHandle = 10,        // A            slot A = instance handle
    InterfaceValidTo = 23,      // A B          slot B = host interface_valid(slot A)
    InterfaceOwner = 24,        // A B          slot B = owner of interface slot A, or 0
    BehaviorGlobalId = 26,      // A B          slot A = host behavior_global_id(B)
    MemberInterfaceValid = 27,  // A B          slot B = host interface_valid(member A)
    MemberStore = 29,           // A B          member A = slot B
    CallNative = 30,            // A B          host intrinsic(A, address of slot B)
    InterfaceCall = 37,         // A B S        host interface_execute(slot A, B, slot S, slot A)
    MethodHandle = 38,          // A B          slot B = handle of method A
    GlobalReference = 39,       // A B          slot B = host global_reference(A)
    NewLocalInstance = 42,      // A B          slot B = host new_local_instance(A, slot B)
    ClassHandle = 44,           // I (u16) A    slot A = host class_handle(I)
    MemberIncrement = 53,       // X            member X (32) += 1
    MemberIncrement16 = 54,     // X            member X (16) += 1
    MemberIncrement8 = 55,      // X            member X (8) += 1
    MemberIncrementFloat = 56,  // X            member X (float) += 1.0
    MemberDecrement = 57,       // X            member X (32) -= 1
    MemberDecrement16 = 58,     // X            member X (16) -= 1
    MemberDecrement8 = 59,      // X            member X (8) -= 1
    FinalInstance = 61,         // A I (u16)    slot A = host final_instance(I)
    InstanceSlotSet = 62,       // I (u16) A    instance slot I = slot A (grows)
    InstanceSlotGet = 64,       // I (u16) A    slot A = instance slot I (0 past the end)
    MemberWrite = 65,           // A B n        n bytes from slot B to member A
    MemberRead = 66,            // A B n        n bytes from member B to slot A
    InterfaceValid = 88,        // A            slot A = host interface_valid(slot A)
    MasterOff = 316,            //              master = clear
    MasterOn = 317,             //              master = set
    // text comparison, script messages and traces
    TextEqual = 114,            // A B          A = texts at A and B are equal
    ScriptTrace = 310,          //              message "TRACE " + the list (TARNEK_SCRIPT_TRACE)
    ScriptMessage = 311,        //              message: the list closed last
    OpenVarParams = 312,        // n (u16)      open a list of n entries
    VarParam = 313,             // I V T [E]    entry I = slot V of type T (extra E when T is 10)
    CloseVarParams = 314,       // (u16)        close the innermost list
};

// One past the highest opcode of the table.
inline constexpr int kOpcodeLimit = 320;

// The table's entry for an opcode, or the entry for unknown opcodes.
const OpInfo& op_info(int opcode);
// Whether the interpreter runs the opcode itself (false: handed to the host).
bool op_runs_here(int opcode);
// Bytes of the opcode and its fixed-size operands (inline data and an absent
// u16_if_10 count 0); 4 for unknown opcodes.
std::uint32_t op_fixed_size(int opcode);
// The same for every opcode below kOpcodeLimit, as one table for the interpreter.
extern const std::array<std::uint8_t, kOpcodeLimit> kOpFixedSizes;

struct Instruction {
    std::uint32_t offset = 0;
    std::int32_t opcode = 0;
    std::vector<std::int64_t> operands;
    std::span<const std::uint8_t> data;  // points into the decoded bytes
};

// Decodes the instruction at code[pos] and moves pos past it. Throws
// qb::FormatError for unknown opcodes and truncated code.
Instruction decode_at(std::span<const std::uint8_t> code, std::uint64_t& pos);
std::vector<Instruction> decode(std::span<const std::uint8_t> code);
// decode_at without allocating: the operand values (at most four) go to
// `values`; returns their number.
std::size_t decode_operands_at(std::span<const std::uint8_t> code, std::uint64_t& pos, std::int32_t& opcode,
                               std::array<std::int64_t, 4>& values);

// One instance slot of a behavior's members or of a method's frame.
struct ClassInstance {
    std::uint32_t class_index = 0;
    std::uint32_t offset = 0;  // of the 4-byte handle, in the member area or the frame
    bool borrowed = false;
    std::int32_t element_size = 0;  // 1, 2 or 4 for arrays, else 0
    std::optional<std::uint32_t> extra;

    friend bool operator==(const ClassInstance&, const ClassInstance&) = default;
};

struct CompiledMethod {
    struct InterfaceSlot {
        std::uint32_t offset = 0;
        std::uint32_t behavior = 0;
        std::uint8_t flag = 0;
        friend bool operator==(const InterfaceSlot&, const InterfaceSlot&) = default;
    };
    struct Replicated {
        std::uint32_t kind = 0;
        std::uint32_t offset = 0;
        std::uint32_t value = 0;
        friend bool operator==(const Replicated&, const Replicated&) = default;
    };

    std::string name;  // signature, such as "Air()"
    std::vector<std::uint8_t> code;
    bool is_function = false;
    bool not_handler = false;
    bool is_handler = false;
    bool is_state = false;
    std::optional<std::uint32_t> event;
    std::vector<std::uint32_t> event_table;  // event number -> method index
    std::vector<ClassInstance> instances;
    std::vector<InterfaceSlot> interfaces;
    std::uint32_t frame_size = 0;
    std::uint32_t instance_count = 0;
    std::uint32_t param_size = 0;
    std::uint32_t result_size = 0;
    std::uint32_t unit_size = 0;
    std::string qualified_name;  // behavior name, ':', signature
    std::uint32_t parent_method = 0xFFFFFFFF;  // negative: follow the enclosing links
    std::vector<Replicated> replicated;

    friend bool operator==(const CompiledMethod&, const CompiledMethod&) = default;
};

struct BehaviorCode {
    std::vector<ClassInstance> instances;
    std::vector<std::optional<CompiledMethod>> methods;  // empty slots keep their position
    std::vector<std::optional<std::uint32_t>> enclosing;  // parallel to methods; may be shorter
    std::vector<CompiledMethod::Replicated> replicated;

    friend bool operator==(const BehaviorCode&, const BehaviorCode&) = default;
};

struct VMClass {
    struct ClassEntry {
        std::string name;
        std::int32_t value = 0;
        friend bool operator==(const ClassEntry&, const ClassEntry&) = default;
    };
    struct NativeImport {
        std::uint32_t class_index = 0;
        std::string signature;
        friend bool operator==(const NativeImport&, const NativeImport&) = default;
    };
    struct GlobalRef {
        std::uint32_t kind = 0;
        std::string name;
        friend bool operator==(const GlobalRef&, const GlobalRef&) = default;
    };
    struct BehaviorMember {
        std::uint32_t offset = 0;
        std::uint32_t behavior = 0;
        friend bool operator==(const BehaviorMember&, const BehaviorMember&) = default;
    };
    struct FinalInstance {
        std::uint32_t class_index = 0;
        std::vector<std::uint8_t> data;
        friend bool operator==(const FinalInstance&, const FinalInstance&) = default;
    };

    std::vector<std::uint8_t> change_information;
    std::vector<ClassEntry> classes;
    std::vector<NativeImport> natives;
    std::vector<std::uint32_t> instance_classes;
    std::vector<BehaviorCode> behaviors;
    std::vector<GlobalRef> global_refs;
    std::vector<BehaviorMember> behavior_members;
    std::vector<FinalInstance> finals;
    std::string stop_class;
    std::optional<std::uint32_t> unread_final_count;
    std::optional<std::uint32_t> member_size;
    std::vector<std::uint8_t> trailing;

    // Reads a "VMC2" payload (the chunk of type 13) holding behavior_count
    // behavior records; the payload does not store that count. Throws
    // qb::FormatError.
    static VMClass parse(std::span<const std::uint8_t> payload, std::uint64_t behavior_count);
    // The payload of the class; parse of it gives the class back.
    std::vector<std::uint8_t> write() const;

    friend bool operator==(const VMClass&, const VMClass&) = default;
};

// The behavior references, in stored order, of a class or behavior object's
// links bytes: the list in their second chunk when its id is 2. Throws
// qb::FormatError when the bytes end inside the two chunk heads or a reference.
std::vector<qb::Reference> class_behavior_refs(std::span<const std::uint8_t> links);

}  // namespace vm
