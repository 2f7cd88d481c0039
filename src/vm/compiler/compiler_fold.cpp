// Constant folding, hoisting of locals, and the scan for the native classes
// that method bodies name.
#include <limits>

#include "data/float_int.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/native_classes.h"

namespace vm::pc {

namespace {

using EK = Expr::Kind;

// Only the kind is set here; the caller then fills the one field that kind uses: ival for bools,
// ints and dwords, fval for floats, sval for strings.
Value of_kind(Type::K kind) {
    Value v;
    v.type = Type(kind);
    return v;
}

// Kinds that fold as numbers: bool to float and enumerations.
bool folds_as_number(const Value& v) { return is_scalar(v.type.kind); }

// Expects two scalar operands, which fold checks before the call. One float operand makes the
// whole operation a float one, so 1 + 0.5 gives 1.5. An operator missing from the lists gives
// nullopt, and the expression then counts as not constant.
std::optional<Value> fold_binary(std::string_view op, const Value& l, const Value& r) {
    if (l.type.kind == Type::KFloat || r.type.kind == Type::KFloat) {
        const double a = l.type.kind == Type::KFloat ? l.fval : double(l.ival);
        const double b = r.type.kind == Type::KFloat ? r.fval : double(r.ival);
        Value v = of_kind(Type::KFloat);
        // Floats fold under the four arithmetic operators only. A zero divisor gives 0 instead of
        // an infinity.
        if (op == "+") v.fval = a + b;
        else if (op == "-") v.fval = a - b;
        else if (op == "*") v.fval = a * b;
        else if (op == "/") v.fval = b != 0 ? a / b : 0;
        else return std::nullopt;
        return v;
    }
    // 64-bit arithmetic wraps, as the machine's 32-bit arithmetic does.
    const std::uint64_t a = std::uint64_t(l.ival);
    const std::uint64_t b = std::uint64_t(r.ival);
    // The result keeps the left operand's type, so an enumeration value plus an int stays that
    // enumeration.
    Value v = l;
    // The shift count is masked to 0..63, since C++ leaves a shift by 64 or more undefined: a
    // shift by 65 acts as a shift by 1.
    if (op == "+") v.ival = std::int64_t(a + b);
    else if (op == "-") v.ival = std::int64_t(a - b);
    else if (op == "*") v.ival = std::int64_t(a * b);
    else if (op == "/") {
        // Zero and -1 are taken out before the real division because C++ leaves x / 0 and
        // INT64_MIN / -1 undefined. Other divisions truncate toward zero: -7 / 2 gives -3.
        if (r.ival == 0) v.ival = 0;
        else if (r.ival == -1) v.ival = std::int64_t(0 - a);  // INT64_MIN / -1 wraps to itself
        else v.ival = l.ival / r.ival;
    } else if (op == "|") v.ival = std::int64_t(a | b);
    else if (op == "&") v.ival = std::int64_t(a & b);
    else if (op == "<<") v.ival = std::int64_t(a << (b & 63));
    else return std::nullopt;
    return v;
}

}  // namespace

// Works bottom up: a node folds only if the operands it needs fold, and nullopt means "not a
// constant", not an error. locals may be null, as when take_over folds an initializer from another
// behavior. While hoisting, it holds just the locals met so far, so an initializer can use only
// the constants declared before it.
std::optional<Value> Compiler::fold(const Expr& expr, const NameMap<Local>* locals) {
    switch (expr.kind) {
    case EK::Int: {
        Value v = of_kind(Type::KInt);
        v.ival = expr.ival;
        return v;
    }
    case EK::Float: {
        Value v = of_kind(Type::KFloat);
        v.fval = expr.fval;
        return v;
    }
    case EK::String: {
        Value v = of_kind(Type::KString);
        v.sval = expr.text;
        return v;
    }
    case EK::Name: {
        const Name n = expr.text;
        if (locals) {
            if (auto it = locals->find(n); it != locals->end()) {
                // A local that is not constant ends the search. Going on would fold a constant of
                // the same name that the local hides.
                if (it->second.is_const) return it->second.value;
                return std::nullopt;
            }
        }
        if (n == names_.true_ || n == names_.false_) {
            Value v = of_kind(Type::KBool);
            v.ival = n == names_.true_;
            return v;
        }
        if (auto it = constants.find(n); it != constants.end()) return it->second;
        if (auto it = enum_values.find(n); it != enum_values.end()) {
            Value v;
            v.type = Type(Type::KEnum, it->second.first.view());
            v.ival = it->second.second;
            return v;
        }
        // A name that belongs to a member or a global is not folded, even when a native constant
        // shares it.
        if (members.count(n) || globals.count(n)) return std::nullopt;
        if (const NativeConstant* c = native_constant(n, "")) {
            Value v = of_kind(Type::KDword);
            v.ival = c->value;
            return v;
        }
        return std::nullopt;
    }
    case EK::Scoped: {
        const std::string_view text = expr.text;
        const std::size_t cut = text.rfind("::");
        // The last separator divides the text: A::B::C searches for C with the qualifier A::B,
        // which short_name reduces first.
        const NativeConstant* c = native_constant(text.substr(cut + 2), short_name(text.substr(0, cut)));
        if (!c) return std::nullopt;
        Value v = of_kind(Type::KDword);
        v.ival = c->value;
        return v;
    }
    case EK::Unary: {
        std::optional<Value> v = fold(*expr.a, locals);
        if (!v) return std::nullopt;
        if (expr.text == "-") {
            if (v->type.kind == Type::KFloat) {
                v->fval = -v->fval;
            } else {
                // Negating as unsigned keeps the smallest 64-bit value defined: it wraps to
                // itself.
                v->ival = std::int64_t(0 - std::uint64_t(v->ival));
            }
            return v;
        }
        if (expr.text == "!") {
            const Type::K k = v->type.kind;
            // This is a range test, so it depends on the order of the kinds in Type::K; inserting
            // or moving a kind between KBool and KDword changes what folds.
            if (!((k >= Type::KBool && k <= Type::KDword) || k == Type::KEnum)) return std::nullopt;
            // The value becomes 0 or 1 but the type stays the operand's: !5 is an int 0, not a
            // bool.
            v->ival = v->ival == 0;
            return v;
        }
        return std::nullopt;
    }
    case EK::Binary: {
        std::optional<Value> l = fold(*expr.a, locals);
        if (!l) return std::nullopt;
        std::optional<Value> r = fold(*expr.b, locals);
        if (!r) return std::nullopt;
        if (expr.text == ",") return r;  // a constant left operand has no effect
        // A string literal folds on its own, but not as an operand of arithmetic.
        if (!folds_as_number(*l) || !folds_as_number(*r)) return std::nullopt;
        return fold_binary(expr.text, *l, *r);
    }
    case EK::Cast: {
        std::optional<Value> v = fold(*expr.a, locals);
        const std::optional<Type> t = type_named(expr.text);
        if (!v || !t || !is_scalar(t->kind)) return std::nullopt;
        // Both conversions test the old kind, so they must run before the type is overwritten. An
        // int 3 cast to float gets fval 3.0, while a cast between two integer kinds changes only
        // the type and does not narrow ival.
        if (t->kind == Type::KFloat && v->type.kind != Type::KFloat) v->fval = double(v->ival);
        // Saturation is needed because C++ leaves the conversion of a double outside the 64-bit
        // range undefined.
        if (t->kind != Type::KFloat && v->type.kind == Type::KFloat) v->ival = qb::saturate_to_int64(v->fval);
        v->type = *t;
        return v;
    }
    default: return std::nullopt;
    }
}

// ---- hoisting

void Compiler::hoist_stmt(const Stmt& s) {
    // Parameters and result declarations are left out because compile_method has already entered
    // them in the locals.
    if (s.kind == Stmt::Kind::Declaration && !s.decl->is_param && !s.decl->is_rparam) hoist(*s.decl);
    // The order of this walk fixes the slots. Nested blocks share the method's one table, so a
    // name declared in two blocks is one local.
    if (s.init) hoist_stmt(*s.init);
    if (s.body) hoist_stmt(*s.body);
    if (s.else_body) hoist_stmt(*s.else_body);
    for (const Stmt* child : s.stmts) hoist_stmt(*child);
}

void Compiler::hoist(const Decl& decl) {
    MethodState& m = *current;
    for (const DeclVar& var : decl.vars) {
        if (m.locals.count(var.name)) continue;  // the first declaration wins
        Local local;
        if (decl.is_final && !decl.is_instance && var.init) {
            // An initializer that does not fold falls through, and the final becomes an ordinary
            // local.
            if (std::optional<Value> v = fold(*var.init, &m.locals)) {
                local.value = typed_constant(type_named(decl.type), *v);
                local.is_const = true;
                // The type is read back from the value that typed_constant returns, not from
                // decl_type as for other locals.
                local.type = local.value.type;
                local.slot = m.top;  // a constant still takes a register
                m.top += 4;
                m.locals.emplace(var.name, std::move(local));
                continue;
            }
        }
        local.type = decl_type(decl, var.is_array, m.where);
        const bool object = local.type.kind == Type::KObject && !decl.is_instance;
        // A type name with "::" in it does not qualify, and such an object gets a register like
        // the rest.
        if (m.decl.is_state && object && local.type.name.find("::") == std::string::npos) {
            // A state keeps its plain object locals in its instance table.
            local.slot = m.instance_count++;
            // With this flag set, slot counts entries of the instance table instead of bytes in
            // the frame.
            local.instance = true;
            m.locals.emplace(var.name, std::move(local));
            continue;
        }
        // Slots are byte offsets in steps of 4, after the result and the parameters: with a result
        // and two parameters, the first local gets slot 12.
        local.slot = m.top;
        m.top += 4;
        if (decl.is_instance && !decl.is_interface) {
            ClassInstance instance;
            instance.class_index = class_index(local.type.name);
            instance.offset = std::uint32_t(local.slot);
            m.instances.push_back(instance);
        }
        if (decl.is_interface) {
            const std::int32_t b = behavior_index(local.type.name);
            m.interfaces.push_back({std::uint32_t(local.slot), std::uint32_t(b), 0});
        }
        m.locals.emplace(var.name, std::move(local));
    }
}

// ---- the local-class scan

void Compiler::local_class_text(Name text) {
    const std::optional<Type> t = type_named(text);
    // class_index is called for its effect alone, as its result is dropped. Types that name a
    // behavior are left out.
    if (t && t->kind == Type::KObject && behavior_index(t->name) < 0) class_index(t->name);
}

namespace {

// The type texts of a tree where local classes may hide (declarations and
// casts), in the order the scan meets them.
void local_class_texts_expr(const Expr& e, std::vector<Name>& out) {
    // The flag prunes the whole subtree, so it must be set on a node whenever a cast sits at or
    // below it; otherwise that cast's type is missed.
    if (!e.casts) return;
    if (e.kind == Expr::Kind::Cast) out.push_back(e.text);
    for (const Expr* child : {e.a, e.b, e.c})
        if (child) local_class_texts_expr(*child, out);
    for (const Expr* arg : e.args) local_class_texts_expr(*arg, out);
}

void local_class_texts_stmt(const Stmt& s, std::vector<Name>& out) {
    if (!s.scan) return;
    if (const Decl* d = s.decl) {
        // A final declaration adds no type of its own, but its initializers are still searched for
        // casts.
        if (s.kind == Stmt::Kind::Declaration && !d->is_interface && !d->is_param && !d->is_rparam && !d->is_final)
            out.push_back(d->type);
        for (const DeclVar& var : d->vars)
            if (var.init) local_class_texts_expr(*var.init, out);
    }
    // A statement's own expressions come before its nested statements; reordering these loops
    // reorders the result.
    for (const Expr* e : {s.expr, s.cond, s.step})
        if (e) local_class_texts_expr(*e, out);
    for (const Stmt* child : {s.init, s.body, s.else_body})
        if (child) local_class_texts_stmt(*child, out);
    for (const Stmt* child : s.stmts) local_class_texts_stmt(*child, out);
}

}  // namespace

// Repeated types are kept, one entry for each place they occur.
std::vector<Name> local_class_texts(StmtList stmts) {
    std::vector<Name> out;
    for (const Stmt* s : stmts) local_class_texts_stmt(*s, out);
    return out;
}

}  // namespace vm::pc
