// Expression code generation. Every step evaluates into a target register r
// and may use the registers above it as scratch.
#include <cstring>

#include "data/float_int.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/native_classes.h"

namespace vm::pc {

namespace {

using EK = Expr::Kind;

// The bit pattern is kept, so a negative slot turns into its two's complement form: -4 becomes
// 0xFFFFFFFC.
std::uint32_t u(std::int32_t reg) { return std::uint32_t(reg); }

// Decides the result type in binary: comparisons yield a bool, other operators the working type.
bool is_comparison(std::string_view op) {
    return op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// A named constant: always a dword.
Value dword(std::int64_t v) {
    Value value;
    value.type = Type(Type::KDword);
    value.ival = v;
    return value;
}

}  // namespace

// Leaves the value in r and returns its type. Registers are numbered in bytes, four to a dword,
// and values an enclosing expression still needs sit below r.
Type Compiler::gen(const Expr& expr, std::int32_t r) {
    const std::uint64_t size = current->code.size();
    // Tested on entry to each nested expression, so growth stops early instead of after a whole
    // statement has been generated.
    if (size > kMaxMethodCode || size > output_budget - output_used) fail(expr, "method too large");
    raise(r + 4);
    switch (expr.kind) {
    case EK::Int:
    case EK::Float:
    case EK::String: {
        // The fold result is used without a test, which relies on a literal always folding.
        const Value v = *fold(expr, &current->locals);
        constant(v, r);
        return v.type;
    }
    case EK::Null: current->code.op(4, u(r)); return Type(Type::KNull);
    case EK::Name: return load(lookup(expr.text), r, expr);
    case EK::Scoped: {
        const std::string_view text = expr.text;
        // Splits at the last "::", so A::B::C looks for C in the short name of A::B. The 2 steps
        // over the colons.
        const std::size_t cut = text.rfind("::");
        const NativeConstant* c = native_constant(text.substr(cut + 2), short_name(text.substr(0, cut)));
        if (!c) fail(expr, "unknown " + expr.text);
        constant(dword(c->value), r);
        return Type(Type::KDword);
    }
    case EK::Call: return call(expr, r);
    case EK::Member: return member(expr, r);
    case EK::Index: return index(expr, r);
    case EK::Unary: return unary(expr, r);
    case EK::PreInc:
    case EK::PreDec:
        // The update runs first and the operand is then loaded again, so r ends with the new
        // value.
        incdec(*expr.a, expr.kind == EK::PreInc, r);
        return gen(*expr.a, r);
    case EK::PostInc:
    case EK::PostDec: {
        Type t = gen(*expr.a, r);
        // The old value stays in r: an increment that becomes an assignment
        // (a field, an element, a float member's decrement) works above it.
        incdec(*expr.a, expr.kind == EK::PostInc, r + 4);
        return t;
    }
    case EK::Binary: return binary(expr, r);
    case EK::Assign:
        // Reading the target back makes the expression's value and type those of the stored
        // variable, not those of the right side.
        assign(*expr.a, expr.text, *expr.b, r);
        return gen(*expr.a, r);
    case EK::Cast: return cast(expr, r);
    case EK::Cond: {
        PatchList if_false, done;
        condition(*expr.a, r);
        jump_if_false(r, if_false);
        // Both branches leave their value in r, and the first one fixes the type of the whole
        // expression.
        Type t1 = gen(*expr.b, r);
        jump(done);
        patch_here(current->code, if_false);
        const Type t2 = gen(*expr.c, r);
        // Emitted before the done jumps are patched, so the conversion runs only on the path of
        // the second branch.
        convert(t2.kind, t1.kind, r);
        patch_here(current->code, done);
        return t1;
    }
    }
    fail(expr, "unsupported expression");
}

Type Compiler::member(const Expr& expr, std::int32_t r) {
    const Name m = expr.text;
    // Native constants are tried before the left side is generated, so a match emits a single load
    // and no code for the object.
    if (const NativeConstant* c = native_constant(m, "")) {
        constant(dword(c->value), r);
        return Type(Type::KDword);
    }
    const Type t = gen(*expr.a, r);
    if (t.kind != Type::KObject) fail(expr, "unknown member " + m);
    const std::string_view s = short_name(t.name);
    // The loaded field replaces the object in r. An embedded field gives an object again, so a
    // chain such as a.b.c passes through here once per link, reusing r.
    if (std::optional<std::uint32_t> offset = native_field(s, m)) {
        current->code.op(47, u(r), *offset);
        return field_type(s, m);
    }
    if (std::optional<EmbeddedField> field = native_embedded(s, m)) {
        current->code.op(229, u(r), field->offset);
        return Type(Type::KObject, field->type);
    }
    fail(expr, "unknown member " + m);
}

Type Compiler::index(const Expr& expr, std::int32_t r) {
    const Type t = gen(*expr.a, r);
    if (t.kind != Type::KArray) fail(expr, "indexing a non-array");
    // The index goes into r + 4 because the call below takes its object in r and its first
    // argument in the next register. The native's result then replaces the array in r.
    const Type i = gen(*expr.b, r + 4);
    convert(i.kind, Type::KInt, r + 4);
    const Type element = type_named(t.element).value_or(Type(Type::KInt));
    const Sig* read = find_intrinsic(t.name, "<ArrayRead>", 1);
    if (!read) fail(expr, "no array index operator on " + std::string(t.name));
    current->code.op(30, intrinsic(t.name, read->text), u(r));
    return element;
}

Type Compiler::unary(const Expr& expr, std::int32_t r) {
    // A constant operand folds together with its operator, so -5 becomes one load and no
    // arithmetic.
    if (std::optional<Value> v = fold(expr, &current->locals)) {
        constant(*v, r);
        return v->type;
    }
    const Type t = gen(*expr.a, r);
    Code& code = current->code;
    if (expr.text == "!") {
        if (t.kind == Type::KInterface) {
            // Opcode 88 reduces an interface to a truth value, and 115 then inverts it. The
            // logical operators and condition() need the same first step.
            code.op(88, u(r));
            code.op(115, u(r));
        } else if (t.kind == Type::KFloat) {
            code.op(2, u(r + 8), 4);  // r = (a == 0.0), compared bit for bit
            code.word(0);
            code.op(118, u(r), u(r + 8));
            raise(r + 12);
        } else {
            code.op(115, u(r));
        }
        return Type(Type::KBool);
    }
    if (expr.text == "-") {
        if (t.kind == Type::KFloat) {
            code.op(67, u(r));
        } else {
            // Subtraction leaves its result in the left register, so the operand has to move out
            // of r before the zero is loaded there. For 5: r + 8 holds 5, r becomes 0, then 0 - 5
            // = -5.
            code.op(5, u(r + 8), u(r), 4);  // r = 0 - a
            code.op(2, u(r), 4);
            code.word(0);
            code.op(141, u(r), u(r + 8));
            raise(r + 12);
        }
        return t;
    }
    fail(expr, "unsupported operator " + expr.text);
}

Type Compiler::cast(const Expr& expr, std::int32_t r) {
    if (std::optional<Value> v = fold(expr, &current->locals)) {
        constant(*v, r);
        return v->type;
    }
    const Type t = gen(*expr.a, r);
    if (std::optional<Type> target = type_named(expr.text)) {
        // Between two types that are not scalars the cast changes only the type seen by the
        // compiler; no code and no check at run time come from it.
        if (is_scalar(t.kind) || is_scalar(target->kind)) convert(t.kind, target->kind, r);
        return *target;
    }
    // A cast to a behavior names an interface's behavior: no code.
    if (behavior_index(expr.text) >= 0) return t;
    fail(expr, "unknown type " + expr.text);
}

Compiler::BinOp Compiler::binop(std::string_view op, const Type& type) {
    struct Row {
        const char* op;
        std::int32_t fl, un, si;
    };
    // The zeros in the unsigned column are never used, because unsigned <= and >= return before
    // the table is searched.
    static const Row rows[] = {
        {"+", 151, 131, 140}, {"-", 152, 132, 141}, {"*", 148, 128, 137}, {"/", 149, 129, 138},
        {"<", 156, 136, 145}, {">", 155, 135, 144}, {"<=", 154, 0, 143},  {">=", 153, 0, 142},
    };
    // These operators use one opcode for all types, so equality of floats compares the raw dwords
    // as well.
    if (op == "==") return {118};
    if (op == "!=") return {119};
    if (op == "&&") return {124};
    if (op == "||") return {125};
    if (op == "&") return {121};
    if (op == "|") return {123};
    const bool fl = type.kind == Type::KFloat;
    const bool un = type.kind == Type::KDword || type.kind == Type::KEnum;
    // The machine has no unsigned <= and >=: they are the negations of the
    // unsigned > and <.
    if (un && op == "<=") return {135, true};
    // For dwords a >= b is computed as a < b with opcode 136, and the caller then inverts it: 7 >=
    // 7 gives false, inverted to true.
    if (un && op == ">=") return {136, true};
    for (const Row& row : rows)
        if (op == row.op) return {fl ? row.fl : un ? row.un : row.si};
    // The default result has a negative opcode, which binary() reports as an unsupported operator.
    return {};
}

Type Compiler::binary(const Expr& expr, std::int32_t r) {
    if (std::optional<Value> v = fold(expr, &current->locals)) {
        constant(*v, r);
        return v->type;
    }
    const std::string_view op = expr.text;
    const Expr& b = *expr.b;
    Code& code = current->code;
    if (op == ",") {  // every operand of a comma list, left to right
        // The left operand runs only for its effects, so the right one may reuse r.
        effect(*expr.a, r);
        return gen(b, r);
    }
    const Type t1 = gen(*expr.a, r);

    if (op == "&&") {  // the right operand only when the left is true
        if (t1.kind == Type::KInterface) code.op(88, u(r));
        PatchList skip;
        // When the jump is taken, the false left value is still in r and serves as the result, so
        // the skip path needs no code of its own.
        jump_if_false(r, skip);
        const Type t2 = gen(b, r + 8);
        raise(r + 12);
        if (t2.kind == Type::KInterface) code.op(88, u(r + 8));
        code.op(124, u(r), u(r + 8));
        patch_here(code, skip);
        return Type(Type::KBool);
    }

    // The right operand: a plain local in its own register, a constant of the
    // other numeric sort converted now, or evaluated into r + 8.
    std::int32_t q = r + 8;
    Type t2;
    bool settled = false;
    // Using the local's own register saves a copy. That register may only be read afterwards, so a
    // local needing a change between float and integer is excluded here and goes through r + 8.
    // Constant locals are left to fold.
    if (b.kind == EK::Name && is_scalar(t1.kind)) {
        auto it = current->locals.find(b.text);
        if (it != current->locals.end() && !it->second.is_const) {
            const Local& local = it->second;
            const bool same_sort = local.type.kind == t1.kind ||
                                   (local.type.kind != Type::KFloat && t1.kind != Type::KFloat);
            if (!local.instance && is_scalar(local.type.kind) && same_sort) {
                q = local.slot;
                t2 = local.type;
                settled = true;
            }
        }
    }
    if (!settled) {
        std::optional<Value> v = fold(b, &current->locals);
        if (v && is_scalar(v->type.kind) && is_scalar(t1.kind)) {
            // With a float x, x * 2 loads 2.0 directly, where the general path would load an
            // integer and convert it at run time. A constant already of the left side's sort is
            // not settled here and is loaded by gen below.
            if (t1.kind == Type::KFloat && v->type.kind != Type::KFloat) {
                v->fval = double(v->ival);
                v->type = Type(Type::KFloat);
                settled = true;
            } else if (v->type.kind == Type::KFloat && t1.kind != Type::KFloat) {
                v->ival = qb::saturate_to_int64(v->fval);
                v->type = Type(Type::KInt);
                settled = true;
            }
            if (settled) {
                constant(*v, q);
                t2 = v->type;
            }
        }
    }
    if (!settled) t2 = gen(b, q);
    raise(r + 12);

    if (op == "||") {  // both operands, always
        if (t1.kind == Type::KInterface) code.op(88, u(r));
        if (t2.kind == Type::KInterface) code.op(88, u(q));
        code.op(125, u(r), u(q));
        return Type(Type::KBool);
    }
    // Strings must be handled before the general path, which would compare the two registers as
    // plain dwords. Opcode 114 tests equality, so != inverts it.
    if ((op == "==" || op == "!=") && t1.kind == Type::KString && t2.kind == Type::KString) {
        code.op(114, u(r), u(q));
        if (op == "!=") code.op(115, u(r));
        return Type(Type::KBool);
    }
    if (t1.kind == Type::KObject && t2.kind == Type::KString) {
        // An object compared with a string uses the class's own operator, looked up as "(opp ==)"
        // for ==. If the class has none, control falls through to the general comparison.
        if (const Sig* sig = find_intrinsic(t1.name, "(opp " + std::string(op) + ")", 1)) {
            code.op(5, u(r + 4), u(q), 4);  // the native's first argument
            code.op(30, import_of(t1.name, sig), u(r));
            return Type(Type::KBool);
        }
    }

    // Bools, objects, interfaces and null are worked on as ints, so comparing an object with null
    // compares two dwords.
    Type w = t1;
    if (w.kind == Type::KBool || w.kind == Type::KObject || w.kind == Type::KInterface || w.kind == Type::KNull)
        w = Type(Type::KInt);
    // Conversion changes its register in place, hence the test on q: converting a local in its own
    // slot would alter the variable.
    if (is_scalar(t2.kind) && q == r + 8) convert(t2.kind, w.kind, q);
    const BinOp g = binop(op, w);
    if (g.opcode < 0) fail(expr, "unsupported operator " + std::string(op));
    code.op(g.opcode, u(r), u(q));
    if (g.negate) code.op(115, u(r));
    return is_comparison(op) ? Type(Type::KBool) : w;
}

void Compiler::constant(const Value& value, std::int32_t r) {
    Code& code = current->code;
    raise(r + 4);
    if (value.type.kind == Type::KString) {
        std::string s;
        const std::string_view in = value.sval;
        for (std::size_t i = 0; i < in.size();) {
            // Near the end of the string compare() sees fewer than eight characters and simply
            // does not match. For "a<Return>b" three characters remain, and the length written is
            // 4 with the closing zero.
            if (in.compare(i, 8, "<Return>") == 0) {
                s += '\n';
                i += 8;
            } else {
                s += in[i++];
            }
        }
        code.op(3, u(r), std::uint32_t(s.size() + 1));
        code.append({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
        code.u8(0);
        return;
    }
    code.op(2, u(r), 4);
    // The position is taken before the word is written, so that note_constant records where the
    // constant itself starts.
    const std::uint64_t word_at = code.size();
    if (value.type.kind == Type::KFloat) {
        const float f = to_single(value.fval);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        code.word(bits);
    } else {
        // Keeps the low 32 bits: -1 is written as 0xFFFFFFFF.
        code.word(std::uint32_t(std::uint64_t(value.ival)));
    }
    code.note_constant(u(r), word_at);
}

Type Compiler::load(const Place& place, std::int32_t r, const Expr& expr) {
    Code& code = current->code;
    switch (place.kind) {
    case Place::kNone: fail(expr, "unknown name " + expr.text);
    case Place::kLocal:
        if (place.instance) {
            code.op(21);
            code.u16(std::uint32_t(place.index));
            code.word(u(r));
        } else {
            code.op(5, u(r), u(place.index), 4);
        }
        break;
    case Place::kMember: {
        const Member& m = *place.member;
        if (place.instance) {
            code.op(64);
            code.u16(std::uint32_t(place.index));
            code.word(u(r));
            break;
        }
        // The width must agree with member_bytes, which laid the member out. A handle or interface
        // is read as four bytes whatever its type says.
        const bool wide = m.interface || m.handle;
        const std::uint32_t size = wide ? 4 : m.type.kind == Type::KByte ? 1 : m.type.kind == Type::KWord ? 2 : 4;
        code.op(66, u(r), u(place.index), size);
        if (!wide) {
            // A byte or word read fills just part of the register, so it is widened to int before
            // use.
            const bool narrow = m.type.kind == Type::KByte || m.type.kind == Type::KWord;
            convert(m.type.kind, narrow ? Type::KInt : m.type.kind, r);
        }
        break;
    }
    case Place::kGlobal: code.op(8, u(r), u(place.index)); break;
    case Place::kFinal:
        code.op(61, u(r));
        code.u16(std::uint32_t(place.index));
        break;
    case Place::kConstant: constant(place.value, r); break;
    case Place::kMethod: code.op(38, std::uint32_t(methods[std::size_t(place.method)].handle), u(r)); break;
    case Place::kThis: code.op(9, u(r)); break;
    }
    raise(r + 4);
    // Small integers are reported as int for locals too, so binop picks the signed opcodes for
    // them.
    if (place.type.kind == Type::KByte || place.type.kind == Type::KWord) return Type(Type::KInt);
    return place.type;
}

void Compiler::store(const Place& place, const Type& value_type, std::int32_t r, const Expr& expr) {
    Code& code = current->code;
    const Type::K k = value_type.kind;
    if (place.kind == Place::kLocal) {
        // Instances and interfaces have store opcodes of their own; other locals get a plain dword
        // copy. Conversion happens in r itself, so r holds the converted value afterwards.
        if (place.instance) {
            code.op(22);
            code.u16(std::uint32_t(place.index));
            code.word(u(r));
        } else if (place.type.kind == Type::KInterface) {
            code.op(25, u(place.index), u(r));
        } else {
            if (is_scalar(k) || is_scalar(place.type.kind)) convert(k, place.type.kind, r);
            code.op(5, u(place.index), u(r), 4);
        }
        return;
    }
    if (place.kind == Place::kMember) {
        const Member& m = *place.member;
        if (m.interface) {
            code.op(29, u(place.index), u(r));
        } else if (place.instance) {
            code.op(62);
            code.u16(std::uint32_t(place.index));
            code.word(u(r));
        } else if (is_scalar(k) || is_scalar(m.type.kind)) {
            convert(k, m.type.kind, r);
            // Writing more than the member's own size would overwrite its neighbour, since small
            // members are packed: two bytes may lie at offsets 4 and 5.
            const std::uint32_t size =
                m.handle ? 4 : m.type.kind == Type::KByte ? 1 : m.type.kind == Type::KWord ? 2 : 4;
            code.op(65, u(place.index), u(r), size);
        } else {
            code.op(65, u(place.index), u(r), 4);
        }
        return;
    }
    // Globals, finals, constants, methods and this can be loaded but not assigned.
    fail(expr, "cannot assign to " + expr.text);
}

void Compiler::condition(const Expr& expr, std::int32_t r) {
    // Brings the value in r into a form jump_if_false can test. Kinds other than interface and
    // float are left as generated.
    const Type t = gen(expr, r);
    Code& code = current->code;
    if (t.kind == Type::KInterface) {
        code.op(88, u(r));
    } else if (t.kind == Type::KFloat) {
        code.op(2, u(r + 8), 4);  // r = (expr != 0.0), compared bit for bit
        code.word(0);
        // For 1.5 the equality with zero gives false, and the inversion makes it true. Negative
        // zero has the bits 0x80000000 and so counts as true.
        code.op(118, u(r), u(r + 8));
        code.op(115, u(r));
        raise(r + 12);
    }
}

void Compiler::expr_stmt(const Expr& expr) { effect(expr, current->top); }

// Assignments and increments work from `base` up; an enclosing expression
// keeps its pending values below it.
void Compiler::effect(const Expr& expr, std::int32_t base) {
    // Differs from gen in not reading the target back, so i++ as a statement emits the update
    // without a load of the old value.
    switch (expr.kind) {
    case EK::PreInc:
    case EK::PostInc: incdec(*expr.a, true, base); return;
    case EK::PreDec:
    case EK::PostDec: incdec(*expr.a, false, base); return;
    case EK::Assign: assign(*expr.a, expr.text, *expr.b, base); return;
    case EK::Binary:
        // Both sides of a comma list are run for effect, so nested lists unwind without loading
        // values. A list that folds to a constant falls through to gen.
        if (expr.text == "," && !fold(expr, &current->locals)) {
            effect(*expr.a, base);
            effect(*expr.b, base);
            return;
        }
        break;
    default: break;
    }
    // Other expressions are generated in full and the value left in base is ignored.
    gen(expr, base);
}

}  // namespace vm::pc
