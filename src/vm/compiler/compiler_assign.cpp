// Assignments (plain and compound) to names, fields of native objects and
// array elements, and the increments. They produce no value; the expression
// generator reads the target back where one is needed. The scratch registers
// start at a base J: the method's first temporary for a statement, the
// target register of an enclosing expression otherwise.
#include "data/float_int.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/native_classes.h"

namespace vm::pc {

namespace {

using EK = Expr::Kind;

std::uint32_t u(std::int32_t reg) { return std::uint32_t(reg); }

// "+=" -> "+"; the operator natives name "-=" as "(opp -)".
std::string_view operator_of(std::string_view op) { return op.substr(0, op.size() - 1); }
std::string operator_native(std::string_view op) { return op == "-=" ? "(opp -)" : "(opp " + std::string(op) + ")"; }

}  // namespace

// The kind of the target picks the code shape; whatever is not a name, a member or an index ends
// in a compile error. The helpers take base as j and address their scratch as fixed byte offsets
// from it, four bytes to a register.
void Compiler::assign(const Expr& target, std::string_view op, const Expr& value, std::int32_t base) {
    switch (target.kind) {
    case EK::Name: assign_name(target, op, value, base); return;
    case EK::Member: assign_member(target, op, value, base); return;
    case EK::Index: assign_index(target, op, value, base); return;
    default: fail(target, "cannot assign to this expression");
    }
}

// Tries the cheapest form first: an operator native, a plain store, an operation right in a
// local's register, and last load, compute and store back.
void Compiler::assign_name(const Expr& target, std::string_view op, const Expr& value, std::int32_t j) {
    Code& code = current->code;
    const std::int32_t k = j + 8;
    const Place p = lookup(target.text);
    const Type& t = p.type;

    // Arrays and native values change in place through their operator natives.
    const bool native_value = t.kind == Type::KObject && t.name.find("::") != std::string::npos &&
                              !(p.kind == Place::kGlobal || (p.kind == Place::kMember && !p.member->handle));
    // Arrays qualify wherever they live. A type name with "::" counts as a native value except in
    // a global or in a member without the handle flag; those go on to the forms below.
    if (t.kind == Type::KArray || native_value) {
        load(p, j, target);
        const Type t2 = gen(value, j + 4);
        const Sig* sig = find_intrinsic_typed(t.name, operator_native(op), {t2});
        if (!sig) fail(target, "no operator " + std::string(op) + " on " + std::string(t.name));
        // The overload was chosen by the value's own type, so the value may still need converting
        // to the declared parameter. It sits at j + 4 because a native reads its arguments right
        // behind the object in j.
        coerce(t2, sig->params[0], j + 4);
        code.op(30, import_of(t.name, sig), u(j));
        return;
    }
    if (op == "=") {
        const Type t2 = gen(value, j);
        store(p, t2, j, target);
        return;
    }
    // The variable's own register is the left operand and receives the result, so j holds just the
    // right side and no store follows.
    if (p.kind == Place::kLocal && !p.instance && is_scalar(t.kind)) {
        const BinOp g = binop(operator_of(op), t);
        if (g.opcode < 0) fail(target, "unsupported operator " + std::string(op));
        std::optional<Value> v = fold(value, &current->locals);
        // A constant on the other side of the float/integer divide is changed at compile time: for
        // a float f, "f += 2" loads 2.0 instead of loading 2 and converting it.
        if (v && is_scalar(v->type.kind) && ((v->type.kind == Type::KFloat) != (t.kind == Type::KFloat))) {
            if (t.kind == Type::KFloat) {
                v->fval = double(v->ival);
                v->type = Type(Type::KFloat);
            } else {
                v->ival = qb::saturate_to_int64(v->fval);
                v->type = Type(Type::KInt);
            }
            constant(*v, j);
            // Still needed for an integer constant when the target is another integer kind, such
            // as a byte.
            convert(v->type.kind, t.kind, j);
            code.op(g.opcode, u(p.index), u(j));
            return;
        }
        if (value.kind == EK::Name) {
            auto it = current->locals.find(value.text);
            if (it != current->locals.end() && !it->second.is_const && !it->second.instance &&
                it->second.type.kind == t.kind) {
                code.op(g.opcode, u(p.index), u(it->second.slot));  // both in their own registers
                return;
            }
        }
        const Type t2 = gen(value, j);
        convert(t2.kind, t.kind, j);
        code.op(g.opcode, u(p.index), u(j));
        return;
    }
    // The old value is loaded into j before the right side is generated into k, so both must
    // survive until the operator runs. A bool is computed as an int, and the result is stored with
    // that type.
    const Type loaded = load(p, j, target);
    const Type t2 = gen(value, k);
    raise(j + 12);
    const Type w = loaded.kind == Type::KBool ? Type(Type::KInt) : loaded;
    if (is_scalar(t2.kind)) convert(t2.kind, w.kind, k);
    const BinOp g = binop(operator_of(op), w);
    if (g.opcode < 0) fail(target, "unsupported operator " + std::string(op));
    code.op(g.opcode, u(j), u(k));
    store(p, w, j, target);
}

// The value is generated before the object expression, except for an embedded field, where the
// object comes first. arg_type finds the object's type beforehand without leaving code behind.
void Compiler::assign_member(const Expr& target, std::string_view op, const Expr& value, std::int32_t j) {
    Code& code = current->code;
    const std::int32_t k = j + 8;
    const Expr& x = *target.a;
    const Name f = target.text;
    const Type t = arg_type(x);

    if (t.kind == Type::KObject) {
        // An embedded field changes in place: j is made to designate the field, then the operator
        // native of the field's type is called on it with the value from j + 4.
        if (std::optional<EmbeddedField> field = native_embedded(short_name(t.name), f)) {
            gen(x, j);
            code.op(229, u(j), field->offset);
            const Type t2 = gen(value, j + 4);
            const Sig* sig = find_intrinsic_typed(field->type, operator_native(op), {t2});
            if (!sig) fail(target, "no operator " + std::string(op) + " on " + field->type);
            coerce(t2, sig->params[0], j + 4);
            code.op(30, import_of(field->type, sig), u(j));
            raise(j + 8);
            return;
        }
    }

    Type t2 = gen(value, j);
    // Converting before the object is generated keeps a constant at the end of the code, where its
    // word may still be rewritten. t2 then equals the field type, so the later convert sees equal
    // kinds.
    if (op == "=" && t.kind == Type::KObject && native_field(short_name(t.name), f)) {
        const Type ft = field_type(short_name(t.name), f);
        convert(t2.kind, ft.kind, j);
        t2 = ft;
    }

    std::int32_t x_reg = j + 4;
    Type object_type;
    bool in_local = false;
    // An object already held in a local's register is used from there; any other is generated into
    // j + 4, beside the value in j.
    if (x.kind == EK::Name) {
        auto it = current->locals.find(x.text);
        if (it != current->locals.end() && !it->second.is_const && !it->second.instance) {
            x_reg = it->second.slot;
            object_type = it->second.type;
            in_local = true;
        }
    }
    if (!in_local) object_type = gen(x, j + 4);

    if (object_type.kind == Type::KObject) {
        const std::string_view s = short_name(object_type.name);
        if (std::optional<std::uint32_t> offset = native_field(s, f)) {
            const Type ft = field_type(s, f);
            if (op == "=") {
                convert(t2.kind, ft.kind, j);
            } else {
                // The read replaces the reference in k with the field's value, so it works on a
                // copy; x_reg must still hold the object for the store. The result then moves to
                // j, where the store takes its value.
                code.op(5, u(k), u(x_reg), 4);
                code.op(47, u(k), *offset);
                convert(t2.kind, ft.kind, j);
                const BinOp g = binop(operator_of(op), ft);
                if (g.opcode < 0) fail(target, "unsupported operator " + std::string(op));
                code.op(g.opcode, u(k), u(j));
                code.op(5, u(j), u(k), 4);
                raise(j + 12);
            }
            code.op(50, u(x_reg), *offset, 4, u(j));
            raise(j + 8);
            return;
        }
    }
    fail(target, "unknown member " + f);
}

// With j = 100 the value is at 100, the array at 108 and the index at 112. Array and index are
// adjacent because the element natives expect the argument right behind the object. A compound
// operator also uses 120 and 124, hence the raise to 128.
void Compiler::assign_index(const Expr& target, std::string_view op, const Expr& value, std::int32_t j) {
    Code& code = current->code;
    const std::int32_t k = j + 8;
    const std::int32_t n = j + 12;
    const Type t2 = gen(value, j);  // the value first, then the array and the index
    const Type t = gen(*target.a, k);
    if (t.kind != Type::KArray) fail(target, "indexing a non-array");
    const Type i = gen(*target.b, n);
    convert(i.kind, Type::KInt, n);
    const Type e = type_named(t.element).value_or(Type(Type::KInt));

    if (op == "=") {
        if (is_scalar(t2.kind) || is_scalar(e.kind)) convert(t2.kind, e.kind, j);
    } else {
        const Sig* read = find_intrinsic(t.name, "<ArrayRead>", 1);
        if (!read) fail(target, "no array index operator on " + std::string(t.name));
        // The read native puts its result over its object register, so it gets copies of array and
        // index; the originals in k and n are needed again for the store.
        code.op(5, u(j + 20), u(k), 4);
        code.op(5, u(j + 24), u(n), 4);
        code.op(30, intrinsic(t.name, read->text), u(j + 20));
        if (is_scalar(t2.kind)) convert(t2.kind, e.kind, j);
        const BinOp g = binop(operator_of(op), e);
        if (g.opcode < 0) fail(target, "unsupported operator " + std::string(op));
        code.op(g.opcode, u(j + 20), u(j));
        code.op(5, u(j), u(j + 20), 4);
        raise(j + 28);
    }

    if (const Sig* position = find_intrinsic(t.name, "<ArrayElementPosition>", 1)) {
        code.op(30, intrinsic(t.name, position->text), u(k));  // k = the element's address
        code.op(7, u(j), u(k), 4);
    } else if (const Sig* set = find_intrinsic(t.name, "<ArrayElementSet>", 2)) {
        // The set native takes index and value as consecutive arguments, so the value is copied to
        // j + 16, right behind the index at j + 12.
        code.op(5, u(j + 16), u(j), 4);
        code.op(30, intrinsic(t.name, set->text), u(k));
    } else {
        fail(target, "no element store on " + std::string(t.name));
    }
    raise(j + 20);
}

// Uses a one-instruction form where there is one and otherwise assigns with a literal 1; base
// matters just for that fallback. The range test on the kind relies on the declaration order of
// Type::K.
void Compiler::incdec(const Expr& target, bool increment, std::int32_t base) {
    if (target.kind == EK::Name) {
        const Place p = lookup(target.text);
        const Type::K k = p.type.kind;
        if (p.kind == Place::kMember && k >= Type::KByte && k <= Type::KFloat) {
            if (k != Type::KFloat) {
                const std::int32_t wide = increment ? 53 : 57;
                // Word and byte forms follow the wide one: incrementing a word member gives 54,
                // decrementing a byte member 59.
                const std::int32_t opcode = k == Type::KWord ? wide + 1 : k == Type::KByte ? wide + 2 : wide;
                current->code.op(opcode, u(p.index));
                return;
            }
            // Decrementing a float member has no short form here and falls through to "-=" with 1.
            if (increment) {
                current->code.op(56, u(p.index));
                return;
            }
        } else if (p.kind == Place::kLocal && !p.instance && is_scalar(k)) {
            const bool fl = k == Type::KFloat;
            current->code.op(increment ? (fl ? 146 : 126) : (fl ? 147 : 127), u(p.index));
            return;
        }
    }
    // The literal takes the target's line, so an error raised on it points at the source
    // statement.
    Expr* one = syntax.make<Expr>(EK::Int, target.line);
    one->ival = 1;
    assign(target, increment ? "+=" : "-=", *one, base);
}

}  // namespace vm::pc
