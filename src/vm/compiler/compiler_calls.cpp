// Calls: the built-ins the compiler expands inline, script methods of the
// class, methods of other behaviors through interface references, natives,
// and methods nested in other methods.
#include "vm/compiler/compiler_state.h"

namespace vm::pc {

namespace {

using EK = Expr::Kind;

std::uint32_t u(std::int32_t reg) { return std::uint32_t(reg); }

// The tag of a value kind in a script message.
std::uint8_t message_tag(const Type& t) {
    switch (t.kind) {
    case Type::KBool: return 9;
    case Type::KDword:
    case Type::KEnum: return 7;
    case Type::KFloat: return 8;
    case Type::KString: return 1;
    case Type::KObject: return t.name == "CObject::CText" ? 4 : 10;
    default: return 6;
    }
}

// A method's name as its signature text gives it: before the first "(",
// after the last blank.
std::string_view signature_name(std::string_view signature) {
    const std::string_view head = signature.substr(0, signature.find('('));
    const std::size_t blank = head.rfind(' ');
    return blank == std::string_view::npos ? head : head.substr(blank + 1);
}

}  // namespace

Type Compiler::call(const Expr& expr, std::int32_t r) {
    const Expr& callee = *expr.a;
    const std::int32_t n = std::int32_t(expr.args.size());
    if (callee.kind == EK::Name) {
        bool handled = true;
        Type t = builtin(expr, callee.text, r, handled);
        if (handled) return t;
        const std::string_view text = callee.text;
        const Name name = text.rfind('.', 0) == 0 ? syntax.intern(text.substr(1)) : callee.text;
        const std::int32_t found = find_method(name, n);
        if (found >= 0) return call_script(choose_overload(found, expr), expr, r, false);
        current->code.op(9, u(r));  // a native of the compiled class itself
        return call_intrinsic(class_name, expr, callee.text, r);
    }
    if (callee.kind == EK::Scoped) {
        const std::string_view text = callee.text;
        const std::size_t cut = text.find("::");
        const std::string_view behavior = text.substr(0, cut);
        const std::string_view name = text.substr(cut + 2);
        for (std::size_t i = 0; i < methods.size(); ++i) {
            const MethodDecl& d = methods[i];
            if (d.is_nested || d.name != name || behavior_name(d.behavior) != behavior) continue;
            if (d.params.size() != std::size_t(n)) continue;
            return call_script(std::int32_t(i), expr, r, true);
        }
        fail(expr, "no method " + callee.text);
    }
    if (callee.kind == EK::Member) {
        if (const std::int32_t p = method_path(callee); p >= 0) {
            current->code.op(38, std::uint32_t(methods[std::size_t(p)].handle), u(r));
            return call_script(p, expr, r, false);
        }
        const Name m = callee.text;
        const Type t = gen(*callee.a, r);
        switch (t.kind) {
        case Type::KInterface: return interface_call(expr, t, r);
        case Type::KObject:
        case Type::KArray: return call_intrinsic(t.name, expr, m, r);
        case Type::KNull: return call_intrinsic("CObject", expr, m, r);
        case Type::KExecutor: return call_intrinsic("CClassExecutorInstance", expr, m, r);
        default: fail(expr, "calling " + m + " on a non-object");
        }
    }
    fail(expr, "unsupported call");
}

// The overloads of a found method: the same name, parameter count, nesting
// and enclosing method with another signature. The highest total score of
// the arguments wins; the found method when none fits.
std::int32_t Compiler::choose_overload(std::int32_t found, const Expr& expr) {
    const MethodDecl& first = methods[std::size_t(found)];
    std::vector<std::int32_t> candidates{found};
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const MethodDecl& d = methods[i];
        if (std::int32_t(i) == found || d.name != first.name || d.params.size() != first.params.size()) continue;
        if (d.is_nested != first.is_nested || d.enclosing != first.enclosing || d.signature == first.signature)
            continue;
        candidates.push_back(std::int32_t(i));
    }
    if (candidates.size() < 2 || expr.args.empty()) return found;
    std::vector<Type> args;
    for (const Expr* arg : expr.args) args.push_back(arg_type(*arg));
    std::int32_t best = found;
    int best_score = -1;
    for (std::int32_t c : candidates) {
        const MethodDecl& d = methods[std::size_t(c)];
        int score = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const int f = fit(args[i], spell(d.params[i]));
            if (f < 0) {
                score = -1;
                break;
            }
            score += f;
        }
        if (score > best_score) {
            best = c;
            best_score = score;
        }
    }
    return best;
}

Type Compiler::interface_call(const Expr& expr, const Type& t, std::int32_t r) {
    const Name m = expr.a->text;
    const std::int32_t b = behavior_index(t.name);
    if (b < 0) fail(expr, "unknown interface " + std::string(t.name));
    const BehaviorInfo& info = infos[std::size_t(b)];
    const auto& elements = info.pcode.elements;
    const std::size_t n = expr.args.size();
    for (std::size_t j = 0; j < info.elements.size(); ++j) {
        const std::int32_t parent = elements[info.elements[j].first].parent;
        if (parent >= 0 && std::size_t(parent) < elements.size()) continue;
        if (signature_name(info.elements[j].second) != m || info.param_types[j].size() != n) continue;
        const Type& ret = info.result_types[j];
        const std::int32_t h = ret.kind != Type::KNone ? 4 : 0;
        std::vector<std::string> params;
        for (const Type& p : info.param_types[j]) params.push_back(spell(p));
        args_to(expr.args, params, r + h + 4, info.state_flags[j]);
        current->code.op(37, u(r), std::uint32_t(j), u(r + 4));
        raise(r + h + 4 * std::int32_t(n) + 8);
        return ret.kind != Type::KNone ? ret : Type(Type::KVoid);
    }
    fail(expr, "no method " + m + " in " + std::string(t.name));
}

Type Compiler::call_script(std::int32_t method, const Expr& expr, std::int32_t r, bool direct) {
    const MethodDecl& d = methods[std::size_t(method)];
    const std::size_t p = d.params.size();
    if (expr.args.size() != p) fail(expr, d.full_name + " takes " + std::to_string(p) + " arguments");
    std::vector<std::string> params;
    for (const Type& t : d.params) params.push_back(spell(t));
    const std::int32_t e = d.ret.kind != Type::KNone ? r + 4 : r;
    args_to(expr.args, params, e, d.is_state);
    // A call written A::B is that very method, never a dispatch by event.
    if (d.is_handler && !direct) {
        current->code.op(36, std::uint32_t(d.event), u(r));
    } else {
        current->code.op(34, std::uint32_t(d.handle), u(r));
    }
    raise(e + 4 * std::int32_t(p) + 4);
    return d.ret.kind != Type::KNone ? d.ret : Type(Type::KVoid);
}

Type Compiler::call_intrinsic(std::string_view cls, const Expr& expr, std::string_view name, std::int32_t r) {
    std::vector<Type> types;
    for (const Expr* arg : expr.args) {
        if (arg->kind == EK::Name && lookup(arg->text).kind == Place::kNone) {
            if (behavior_index(arg->text) >= 0) {
                types.emplace_back(Type::KGlobalId);
                continue;
            }
            if (type_named(arg->text)) {
                types.emplace_back(Type::KClassType);
                continue;
            }
        }
        types.push_back(arg_type(*arg));
    }

    const Sig* sig = find_intrinsic_typed(cls, name, types);
    std::string_view owner;
    if (sig) {
        owner = owner_of(cls, sig);
    } else {
        // Any native of that name and count, whatever its class.
        for (const auto& [table, sigs] : api.methods) {
            for (const Sig& s : sigs) {
                if (s.name != name || s.params.size() != expr.args.size()) continue;
                sig = &s;
                owner = table;
                break;
            }
            if (sig) break;
        }
        if (!sig) fail(expr, "no native " + std::string(name) + " on " + std::string(cls));
    }
    args_to(expr.args, sig->params, r + 4, false);
    pack_native_args(sig->params, r + 4);
    current->code.op(30, intrinsic(owner, sig->text), u(r));
    raise(r + 4 + 4 * std::int32_t(expr.args.size()));

    if (sig->ret.empty()) return Type(Type::KVoid);
    if (sig->ret == "BInterface") {
        Type t(Type::KInterface);
        if (!expr.args.empty() && expr.args[0]->kind == EK::Name) t.name = expr.args[0]->text.view();
        return t;
    }
    return param_type(sig->ret);
}

// A native reads its arguments packed after the object: a parameter written
// exactly "byte" or "char" takes one byte, "short" or "word" two, any other
// four. args_to leaves each argument in a 4-byte register, so a call with
// narrow parameters moves every later argument down to its packed offset.
// Each destination lies below its source and ends before the next source, so
// moving them in order never overwrites one that has not moved yet.
void Compiler::pack_native_args(const std::vector<std::string>& params, std::int32_t d) {
    std::int32_t offset = d;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        const std::int32_t size = p == "byte" || p == "char" ? 1 : p == "short" || p == "word" ? 2 : 4;
        const std::int32_t slot = d + 4 * std::int32_t(i);
        if (offset != slot) current->code.op(5, u(offset), u(slot), u(size));
        offset += size;
    }
}

void Compiler::args_to(std::span<Expr* const> args, const std::vector<std::string>& params, std::int32_t d,
                       bool state) {
    for (std::size_t i = 0; i < args.size() && i < params.size(); ++i) {
        const Expr& arg = *args[i];
        const std::int32_t di = d + 4 * std::int32_t(i);
        const Type p = param_type(params[i]);
        Type t;
        std::optional<Type> named;
        std::int32_t behavior = -1;
        if ((p.kind == Type::KObject || p.kind == Type::KClassType) && arg.kind == EK::Name &&
            lookup(arg.text).kind == Place::kNone && (named = type_named(arg.text))) {
            current->code.op(44);
            current->code.u16(class_index(named->name));
            current->code.word(u(di));
            t = Type(Type::KClassType);
        } else if (p.kind == Type::KGlobalId && arg.kind == EK::Name &&
                   (behavior = behavior_index(arg.text)) >= 0) {
            current->code.op(26, u(di), std::uint32_t(behavior));
            t = Type(Type::KGlobalId);
        } else {
            t = gen(arg, di);
        }
        raise(di + 4);
        coerce(t, params[i], di);
        // A state receives its own copy of a native value.
        if (state && p.kind == Type::KObject && p.name.find("::") != std::string::npos)
            current->code.op(42, class_index(p.name), u(di));
    }
}

// The type that gen would give, with every trace of the dry run taken back.
// Known answers are kept per node, so nested calls are not worked out over
// and over (each level of a call in a call would double the work).
Type Compiler::arg_type(const Expr& expr) {
    MethodState& m = *current;
    if (std::optional<Type> t = plain_type(expr)) return *t;
    if (auto it = m.types.find(&expr); it != m.types.end()) return it->second;

    const std::uint64_t code_size = m.code.size();
    const std::int32_t high = m.high;
    const std::size_t instances = m.instances.size();
    const std::size_t class_count = classes.size();
    const std::size_t native_count = result.natives.size();
    const std::size_t slot_count = final_slots.size();

    const Type t = gen(expr, m.top + 64);

    m.code.truncate(code_size);
    m.high = high;
    m.instances.resize(instances);
    for (std::size_t i = native_count; i < intrinsic_keys_.size(); ++i) intrinsics.erase(intrinsic_keys_[i]);
    intrinsic_keys_.resize(native_count);
    result.natives.resize(native_count);
    for (std::size_t i = class_count; i < classes.size(); ++i) class_positions_.erase(classes[i]);
    classes.resize(class_count);
    for (std::size_t i = slot_count; i < final_slots.size(); ++i) final_slots[i]->index = -1;
    final_slots.resize(slot_count);

    m.types.emplace(&expr, t);
    return t;
}

// The types of literals, locals and members, known without a dry run (which
// would give the same answer).
std::optional<Type> Compiler::plain_type(const Expr& expr) const {
    auto narrow_as_int = [](const Type& t) {
        return t.kind == Type::KByte || t.kind == Type::KWord ? Type(Type::KInt) : t;
    };
    switch (expr.kind) {
    case EK::Int: return Type(Type::KInt);
    case EK::Float: return Type(Type::KFloat);
    case EK::String: return Type(Type::KString);
    case EK::Null: return Type(Type::KNull);
    case EK::Name:
        if (auto it = current->locals.find(expr.text); it != current->locals.end())
            return narrow_as_int(it->second.is_const ? it->second.value.type : it->second.type);
        if (auto it = members.find(expr.text); it != members.end()) return narrow_as_int(it->second.type);
        return std::nullopt;
    default: return std::nullopt;
    }
}

Type Compiler::builtin(const Expr& expr, Name name, std::int32_t r, bool& handled) {
    Code& code = current->code;
    const std::size_t n = expr.args.size();
    handled = true;
    if (name == names_.sleep) {
        if (n == 0) {
            code.op(307);
            return Type(Type::KVoid);
        }
        const Type t = gen(*expr.args[0], r);  // further arguments are not compiled
        convert(t.kind, Type::KInt, r);
        code.op(306, u(r));
        return Type(Type::KVoid);
    }
    if (name == names_.end_frame) {
        code.op(305);
        return Type(Type::KVoid);
    }
    if (name == names_.kill_callers) {
        code.op(315);
        return Type(Type::KVoid);
    }
    if ((name == names_.is_valid || name == names_.owner) && n == 1) {
        const Expr& arg = *expr.args[0];
        std::int32_t v = r + 4;
        bool own_register = false;
        if (arg.kind == EK::Name) {
            const Place p = lookup(arg.text);
            if (p.kind == Place::kLocal && !p.instance) {
                v = p.index;
                own_register = true;
            }
        }
        if (!own_register) gen(arg, r + 4);
        code.op(name == names_.is_valid ? 23 : 24, u(v), u(r));
        raise(r + 8);
        return name == names_.is_valid ? Type(Type::KBool) : Type(Type::KObject, "CObject");
    }
    if (name == names_.ex_this) {
        code.op(10, u(r));
        return Type(Type::KExecutor);
    }
    if (name == names_.trace || name == names_.error || name == names_.warning) return message(expr, name, r);
    handled = false;
    return Type();
}

// A script message: the list of its values described slot by slot, then
// formatted and sent (a TRACE only when tracing is on).
Type Compiler::message(const Expr& expr, Name name, std::int32_t r) {
    Code& code = current->code;
    const std::uint32_t n = std::uint32_t(expr.args.size());
    code.op(312);
    code.u16(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t reg = r + 4 * std::int32_t(i);
        const Type t = gen(*expr.args[i], reg);
        const std::uint8_t tag = message_tag(t);
        code.op(313);
        code.u16(i);
        code.word(u(reg));
        code.u8(tag);
        if (tag == 10) code.u16(class_index(t.name));
    }
    code.op(314);
    code.u16(n);
    code.op(name == names_.trace ? 310 : 311);
    return Type(Type::KVoid);
}

}  // namespace vm::pc
