// Class-level declarations (enumerations, final constants and instances,
// member variables) and method declarations (parameters, results and
// signatures of every compiled element).
#include <cmath>
#include <cstring>

#include "data/float_int.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/pcode_parser.h"

namespace vm::pc {

namespace {

// The result serves as both size and alignment in declare_var, so it has to stay 1, 2 or 4.
// Interfaces and handles take a full dword whatever their declared type, which is why they are
// tested before the kind.
std::uint32_t member_bytes(const Member& m) {
    if (m.interface || m.handle) return 4;
    switch (m.type.kind) {
    case Type::KObject: return 4;
    case Type::KByte: return 1;
    case Type::KWord: return 2;
    default: return 4;
    }
}

// The count rounds down, so trailing bytes that do not fill a float are dropped: 14 bytes give
// three floats. Copying through memcpy avoids reading the byte buffer through a float pointer.
std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], bytes.data() + 4 * i, 4);
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::vector<float>& floats) {
    std::vector<std::uint8_t> out(floats.size() * 4);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!out.empty()) std::memcpy(out.data(), floats.data(), out.size());
    return out;
}

// Turns the three axes of a coordinate system about one axis.
void rotate(std::vector<float>& f, std::string_view method, float degrees) {
    // The factor is pi / 180. In single precision the cosine of 90 degrees comes out as a tiny
    // nonzero number, so a quarter turn leaves such residues instead of exact zeros.
    const float a = degrees * 0.017453292f;
    const float s = std::sin(a);
    const float c = std::cos(a);
    // Reads and writes f[0] to f[8], one axis per step of three, so the caller must make sure of
    // nine floats. Later elements stay as they are.
    for (std::size_t v = 0; v < 9; v += 3) {
        float& x = f[v];
        float& y = f[v + 1];
        float& z = f[v + 2];
        // Both formulas below need the values from before the turn; without the copies the second
        // would use the result of the first.
        const float x0 = x, y0 = y, z0 = z;
        if (method == "RotateXDeg") {
            y = y0 * c - z0 * s;
            z = z0 * c + y0 * s;
        } else if (method == "RotateYDeg") {
            x = x0 * c + z0 * s;
            z = z0 * c - x0 * s;
        } else {
            // Reached for RotateZDeg, but also for any other name, so callers check is_rotation
            // first. For 90 degrees the axis (1, 0, 0) becomes about (0, 1, 0).
            x = x0 * c - y0 * s;
            y = y0 * c + x0 * s;
        }
    }
}

bool is_rotation(std::string_view m) { return m == "RotateXDeg" || m == "RotateYDeg" || m == "RotateZDeg"; }

}  // namespace

// ---- member, global and final declarations

void Compiler::declarations(std::uint64_t b, bool own) {
    const std::string where = this->where(b, "Members");
    std::vector<Stmt*> stmts;
    try {
        stmts = parse(infos[b].pcode.members.text, where, syntax);
    } catch (const CompileError&) {
        if (own) throw;
        return;  // a behavior the class only sees declares nothing
    }

    // Enumerations overwrite: the behavior declared last (the first own
    // behavior) and the later statement win.
    for (const Stmt* s : stmts) {
        if (s->kind != Stmt::Kind::Enum) continue;
        const EnumDecl& e = *s->enum_decl;
        // Counting restarts at zero for each enumeration and goes on from an explicit value: A, B
        // = 5, C gives 0, 5 and 6. A value that does not fold leaves the running count in place.
        std::int64_t counter = 0;
        for (const EnumItem& item : e.items) {
            if (item.value) {
                if (std::optional<Value> v = fold(*item.value, nullptr))
                    counter = v->type.kind == Type::KFloat ? qb::saturate_to_int64(v->fval) : v->ival;
            }
            // Plain assignment lets the later entry win, unlike the emplace calls in declare_var,
            // which keep the first. Two enumerations sharing an item name both keep it in enums,
            // while enum_values holds just the last one.
            enums[e.name][item.name] = counter;
            enum_values[item.name] = {e.name, counter};
            // The addition is done unsigned because overflow of a signed integer is undefined;
            // after the largest value the count wraps to the smallest.
            counter = std::int64_t(std::uint64_t(counter) + 1);
        }
    }

    // Statements run in source order, since a call such as V.Set finds its final only once the
    // declaration of V has been handled. The try sits inside the loop so that one bad statement in
    // a behavior the class only sees does not lose those after it.
    for (const Stmt* s : stmts) {
        try {
            if (s->kind == Stmt::Kind::Expression && s->expr->kind == Expr::Kind::Call) {
                final_initialiser(*s->expr, where);
            } else if (s->kind == Stmt::Kind::Declaration) {
                for (const DeclVar& var : s->decl->vars) declare_var(b, own, *s->decl, var, where);
            }
        } catch (const CompileError&) {
            if (own) throw;
        }
    }
}

// A call on a final instance, such as V.Set(1, 2, 3) or R.RotateZDeg(90),
// worked out now: the final's bytes are its initial contents.
void Compiler::final_initialiser(const Expr& call, const std::string& where) {
    const Expr& callee = *call.a;
    // Calls of another shape, and calls on names that are not finals, are passed over without an
    // error.
    if (callee.kind != Expr::Kind::Member || callee.a->kind != Expr::Kind::Name) return;
    auto it = finals.find(callee.a->text);
    if (it == finals.end()) return;
    FinalInst& f = it->second;
    const std::string_view m = callee.text;

    std::vector<double> args;
    for (const Expr* arg : call.args) {
        std::optional<Value> v = fold(*arg, nullptr);
        if (!v || !is_scalar(v->type.kind)) throw CompileError(where + ": final initialiser needs constants");
        args.push_back(v->type.kind == Type::KFloat ? v->fval : double(v->ival));
    }

    // Takes the first native signature with this name and argument count; parameter types are not
    // compared. While the final has no index its signature text is kept with it, otherwise the
    // native is registered at once through intrinsic.
    if (auto natives = api.methods.find(f.name); natives != api.methods.end()) {
        for (const Sig& sig : natives->second) {
            if (sig.name != m || sig.params.size() != args.size()) continue;
            if (f.index < 0) {
                f.texts.push_back(sig.text);
            } else {
                intrinsic(f.name, sig.text);
            }
            break;
        }
    }

    // The work is done on a copy, so the final's bytes stay unchanged when the call is refused
    // below.
    std::vector<float> floats = floats_of(f.bytes);
    const bool vector = f.name == "CObject::CVector" || f.name == "CObject::CColorRGBA";
    // Set must supply exactly as many numbers as the instance has floats: three floats take
    // V.Set(1, 2, 3), and two arguments would be refused.
    if (vector && m == "Set" && args.size() == floats.size()) {
        for (std::size_t i = 0; i < args.size(); ++i) floats[i] = to_single(args[i]);
    } else if (f.name == "CObject::CCoordinateSystem" && args.size() == 1 && is_rotation(m) && floats.size() >= 9) {
        // A system made from a string initializer may hold fewer than nine
        // floats; it is refused above rather than read past its end.
        rotate(floats, m, to_single(args[0]));
    } else {
        throw CompileError(where + ": unsupported final initialiser " + std::string(m));
    }
    f.bytes = bytes_of(floats);
}

// A final constant's value in the declared type: numbers convert between
// float and the integer kinds, and the value takes the type's names.
Value Compiler::typed_constant(const std::optional<Type>& declared, Value v) {
    // Without a known declared type, or when either side is not a scalar, the value keeps its own
    // type.
    if (!declared || !is_scalar(declared->kind) || !is_scalar(v.type.kind)) return v;
    // A Value keeps its number in fval or ival according to its kind, so crossing between float
    // and integer must fill the other field: a float constant written as 3 gets fval 3.0. The type
    // is replaced last because both tests need the old kind.
    if (declared->kind == Type::KFloat && v.type.kind != Type::KFloat) v.fval = double(v.ival);
    if (declared->kind != Type::KFloat && v.type.kind == Type::KFloat) v.ival = qb::saturate_to_int64(v.fval);
    v.type = *declared;
    return v;
}

void Compiler::declare_var(std::uint64_t b, bool own, const Decl& decl, const DeclVar& var,
                           const std::string& where) {
    if (decl.is_final) {
        const std::optional<Type> t = type_named(decl.type);
        // Final objects become instances with initial bytes; other finals become folded constants
        // further down. An instance whose type cannot be resolved is skipped.
        if ((t && t->kind == Type::KObject) || decl.is_instance) {
            if (!t) return;
            const bool string_init = var.init && var.init->kind == Expr::Kind::String;
            FinalInst f;
            f.name = t->name;
            f.bytes = string_init ? string_instance(f.name, var.init->text) : default_instance(f.name);
            // The first declaration of a name stays. The added test keeps declared_finals from
            // listing the existing entry a second time when the name is repeated.
            auto [entry, added] = finals.emplace(var.name, std::move(f));
            if (added) declared_finals.emplace_back(&entry->second, string_init);
            return;
        }
        // A final with no initializer, or with one that does not fold, defines no constant.
        if (!var.init) return;
        if (std::optional<Value> v = fold(*var.init, nullptr)) constants.emplace(var.name, typed_constant(t, *v));
        return;
    }
    if (!own) return;  // the members of behaviors the class only sees are not its own

    Member m;
    m.name = var.name;
    m.type = decl_type(decl, var.is_array, where);
    m.interface = decl.is_interface;
    if (decl.is_instance) {
        m.handle = true;
    } else {
        m.handle = var.is_array;
        // A type name without "::" marks a class that is held as an embedded instance, unless it
        // is an interface or a handle.
        const bool local_class = m.type.kind == Type::KObject && m.type.name.find("::") == std::string::npos;
        if (local_class && !m.interface && !m.handle) {
            m.instance = true;
            // For an embedded instance the offset is a position in instance_classes, not a byte
            // offset, and has to be read before the push. It takes no room in the member block, so
            // member_size does not move.
            m.offset = std::uint32_t(result.instance_classes.size());
            result.instance_classes.push_back(0);
            instance_class_names.emplace_back(m.type.name);
            members.emplace(var.name, std::move(m));
            return;
        }
    }
    const std::uint32_t size = member_bytes(m);
    // Rounds up to a multiple of the size. With member_size at 5, a dword goes to 8 and leaves 12,
    // a word goes to 6 and leaves 8, and a byte goes to 5 and leaves 6.
    m.offset = (member_size + size - 1) / size * size;
    member_size = m.offset + size;

    if (var.is_array) {
        const std::optional<Type> element = type_named(decl.type);
        // An element type that cannot be resolved counts as int and gives four-byte elements, the
        // same fallback index() uses.
        const Type::K k = element ? element->kind : Type::KInt;
        ClassInstance array;
        array.class_index = class_index(m.type.name);
        array.offset = m.offset;
        array.element_size = k == Type::KByte ? 1 : k == Type::KWord ? 2 : 4;
        class_instances[b].push_back(array);
    } else if (decl.is_instance && !decl.is_interface) {
        ClassInstance instance;
        instance.class_index = class_index(m.type.name);
        instance.offset = m.offset;
        class_instances[b].push_back(instance);
    }
    if (m.interface) {
        const std::int32_t target = behavior_index(m.type.name);
        result.behavior_members.push_back({m.offset, target < 0 ? 0u : std::uint32_t(target)});
    }
    // This comes last because it moves m away, and the records above still read its type name and
    // offset.
    members.emplace(var.name, std::move(m));
}

// ---- method declarations

void Compiler::declare_methods() {
    for (std::uint64_t b = 0; b < behaviors.size(); ++b) {
        std::map<std::uint64_t, std::int32_t> element_methods;
        for (std::size_t i = 0; i < infos[b].elements.size(); ++i) declare_element(b, i, element_methods);

        const auto& elements = infos[b].pcode.elements;
        // Parents are linked in a second pass because a nested element may be stored before the
        // one enclosing it. The map holds own elements alone, so behaviors that are only seen add
        // nothing here.
        for (const auto& [e, m] : element_methods) {
            const std::int64_t parent = elements[e].parent;
            if (parent < 0 || std::uint64_t(parent) >= elements.size()) continue;
            if (auto p = element_methods.find(std::uint64_t(parent)); p != element_methods.end())
                methods[std::size_t(m)].enclosing = p->second;
        }
    }
}

void Compiler::declare_element(std::uint64_t b, std::size_t entry,
                               std::map<std::uint64_t, std::int32_t>& element_methods) {
    BehaviorInfo& info = infos[b];
    // Own behaviors occupy the lowest indices, so comparing with their count is enough.
    const bool own = b < own_behaviors.size();
    const std::uint64_t e = info.elements[entry].first;
    const auto& elements = info.pcode.elements;
    const qb::PCodeElement& element = elements[e];
    auto in_range = [&](std::int64_t i) { return i >= 0 && std::uint64_t(i) < elements.size(); };

    MethodDecl d;
    d.behavior = b;
    d.element_index = e;
    d.name = element.name;
    d.is_state = element.mode == 0;
    d.is_nested = in_range(element.parent);

    const std::string where = this->where(b, info.pcode.qualified_name(e));
    // The tree lives while it is read here; compile_method makes it again.
    method_tree.reset();
    try {
        d.body = parse(element.text, where, method_tree);
        d.local_class_texts = local_class_texts(d.body);
        for (const Stmt* s : d.body)
            if (s->kind == Stmt::Kind::Inherit) d.inherits.emplace_back(s->name);
        for (const Stmt* s : d.body) {
            if (s->kind != Stmt::Kind::Declaration) continue;
            const Decl& decl = *s->decl;
            if (!decl.is_param && !decl.is_rparam) continue;
            for (const DeclVar& var : decl.vars) {
                Type t;
                if (decl.is_interface) {
                    t = Type(Type::KInterface, decl.type);
                } else {
                    const std::optional<Type> named = type_named(decl.type);
                    if (!named) throw CompileError(where + ": unknown type " + decl.type);
                    t = *named;
                    if (var.is_array) {
                        // The element's type name travels as the third argument, and index() later
                        // resolves it to find the type of a read. Object elements select the
                        // reference array, all others the primitive one.
                        t = Type(Type::KArray,
                                 named->kind == Type::KObject ? "CObject::CSingleDimensionReferenceArray"
                                                              : "CObject::CSingleDimensionPrimitiveArray",
                                 decl.type);
                    }
                }
                if (decl.is_rparam) {
                    d.ret = t;
                } else {
                    d.params.push_back(t);
                    d.param_names.push_back(var.name);
                }
            }
        }
    } catch (const CompileError&) {
        if (own) throw;
        // A behavior the class only sees keeps what was gathered before the fault.
    }
    // The statements live in method_tree, which the next element resets, so their pointers must
    // not stay in the declaration.
    d.body = {};

    // A result R and parameters A and B give "R F(A,B)"; without a result the text starts at the
    // name. No space follows the commas.
    d.signature = d.ret.kind != Type::KNone ? spell(d.ret) + " " : "";
    d.signature += d.name + "(";
    for (std::size_t i = 0; i < d.params.size(); ++i) d.signature += (i ? "," : "") + spell(d.params[i]);
    d.signature += ")";

    // The walk is bounded like qualified names: stored parents may form a cycle.
    std::vector<std::string> scope;
    // Names are inserted at the front, so the outermost parent ends up first.
    for (std::int64_t p = element.parent; in_range(p) && scope.size() < 64; p = elements[std::uint64_t(p)].parent)
        scope.insert(scope.begin(), elements[std::uint64_t(p)].name);
    for (std::size_t i = 0; i < scope.size(); ++i) d.scope += (i ? "." : "") + scope[i];
    d.full_name = behavior_name(b) + ":" + d.scope + d.signature;

    // These lists are filled in step with info.elements, so every entry must pass through here, in
    // order, even when its parse failed.
    info.elements[entry].second = d.signature;
    info.param_types.push_back(d.params);
    info.result_types.push_back(d.ret);
    info.state_flags.push_back(d.is_state);

    if (!own) return;
    // The index is taken before the push, when the current size is the position the method will
    // get.
    element_methods[e] = std::int32_t(methods.size());
    methods_by_name_[syntax.intern(d.name)].push_back(std::int32_t(methods.size()));
    methods.push_back(std::move(d));
}

}  // namespace vm::pc
