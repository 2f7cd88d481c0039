// Name lookup: the one place that fixes how the script's scopes hide one
// another, and the take-over of another behavior's final declaration when
// nothing of the class declares a name.
#include <exception>

#include "data/read_faults.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/native_classes.h"
#include "vm/compiler/pcode_parser.h"

namespace vm::pc {

namespace {

// The places below are filled in the caller's one Place, which is returned
// without a copy: every name of every expression is looked up.
void method_place(Place& p, std::int32_t index) {
    p.kind = Place::kMethod;
    p.type = Type(Type::KMethod);
    p.method = index;
}

void constant_place(Place& p, const Value& v) {
    p.kind = Place::kConstant;
    p.type = v.type;
    p.value = v;
}

// The type is written both to the place and to its value, so the two agree.
void integer_place(Place& p, Type type, std::int64_t v) {
    p.kind = Place::kConstant;
    p.type = type;
    p.value.type = type;
    p.value.ival = v;
}

}  // namespace

// The first scope that knows the name returns, so the order of the tests is the hiding rule:
// moving a block changes which declaration a script name means. A name found nowhere leaves the
// Place as it was constructed.
Place Compiler::lookup(Name name) {
    Place p;
    if (!name.empty() && name.view()[0] == '.') {
        // A leading dot skips every scope but the methods, so ".Run" finds the method Run even
        // where a local Run exists. The -1 accepts any parameter count.
        const std::int32_t m = find_method(syntax.intern(name.view().substr(1)), -1);
        if (m >= 0) method_place(p, m);
        return p;
    }
    // Outside the compilation of a method current is null, and the search starts at the members.
    if (current) {
        if (auto it = current->locals.find(name); it != current->locals.end()) {
            const Local& local = it->second;
            // A constant local yields its value, although hoist also gave it a register.
            if (local.is_const) {
                constant_place(p, local.value);
                return p;
            }
            p.kind = Place::kLocal;
            p.type = local.type;
            p.index = local.slot;
            // The flag must travel with the index, because it tells whether the index is a frame
            // offset or an entry of the instance table.
            p.instance = local.instance;
            return p;
        }
    }
    if (auto it = members.find(name); it != members.end()) {
        p.kind = Place::kMember;
        // This points into the members table, so the entry has to outlive the Place.
        p.member = &it->second;
        p.type = it->second.type;
        p.index = std::int32_t(it->second.offset);
        p.instance = it->second.instance;
        return p;
    }
    if (name == names_.true_ || name == names_.false_) {
        integer_place(p, Type(Type::KBool), name == names_.true_);
        return p;
    }
    if (name == names_.this_) {
        p.kind = Place::kThis;
        p.type = Type(Type::KObject, class_name);
        return p;
    }
    if (auto it = constants.find(name); it != constants.end()) {
        constant_place(p, it->second);
        return p;
    }
    if (auto it = enum_values.find(name); it != enum_values.end()) {
        integer_place(p, Type(Type::KEnum, it->second.first.view()), it->second.second);
        return p;
    }
    if (const NativeConstant* c = native_constant(name, "")) {
        integer_place(p, Type(Type::KDword), c->value);
        return p;
    }
    if (auto it = globals.find(name); it != globals.end()) {
        p.kind = Place::kGlobal;
        p.type = Type(Type::KObject, "CObject");
        p.index = std::int32_t(it->second);
        return p;
    }
    if (auto it = finals.find(name); it != finals.end()) {
        FinalInst& f = it->second;
        // A final gets its slot at its first use, so one that is never looked up takes no slot.
        // final_slots keeps a pointer to the table entry, which therefore must not move or be
        // erased afterwards.
        if (f.index < 0) {
            f.index = std::int32_t(final_slots.size());
            final_slots.push_back(&f);
        }
        p.kind = Place::kFinal;
        p.type = Type(Type::KObject, f.name);
        p.index = f.index;
        return p;
    }
    if (const std::int32_t m = find_method(name, -1); m >= 0) {
        method_place(p, m);
        return p;
    }
    // Taking over comes last because it may read and parse many objects, and because anything the
    // class itself declares must win.
    if (std::optional<Place> taken = take_over(name)) p = *taken;
    return p;
}

// Another behavior's final declaration of the name, searched for once per
// name: every "Behavior" object of the world whose members text mentions it.
std::optional<Place> Compiler::take_over(Name name) {
    // The name is recorded before the search starts, so a failed search is not repeated and a
    // nested lookup of the same name cannot start a second one.
    if (!searched.insert(name).second) return std::nullopt;
    for (const auto& [key, file] : world.files) {
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const qb::ObjectInfo& info = file->objects[i];
            if (info.class_path != "Behavior") continue;
            qb::PCode pcode;
            try {
                qb::Contents in{file->object_data(info).contents, 0};
                pcode = qb::PCode::parse(in);
            } catch (const std::exception& e) {
                // An object that cannot be read is passed over, but running out of memory is not
                // treated as a bad object and goes on to the caller.
                qb::rethrow_out_of_memory(e);
                continue;
            }
            // A cheap filter before the costly parse. It also hits longer names and comments, so
            // the declarations are still compared exactly below.
            if (pcode.members.text.find(name.view()) == std::string::npos) continue;
            std::vector<Stmt*> stmts;
            try {
                stmts = parse(pcode.members.text, info.name, syntax);
            } catch (const CompileError&) {
                continue;
            }
            bool taken = false;
            for (const Stmt* s : stmts) {
                if (s->kind != Stmt::Kind::Declaration || !s->decl->is_final) continue;
                for (const DeclVar& var : s->decl->vars) {
                    if (var.name != name) continue;
                    const std::optional<Type> t = type_named(s->decl->type);
                    // An object type becomes a final instance; any other type is taken only if its
                    // initializer folds to a constant.
                    if (t && t->kind == Type::KObject) {
                        FinalInst f;
                        f.name = std::string(t->name);
                        const bool string_init = var.init && var.init->kind == Expr::Kind::String;
                        // Only a string literal shapes the instance; with any other initializer,
                        // or none, it is the default instance of the class.
                        f.bytes = string_init ? string_instance(f.name, var.init->text) : default_instance(f.name);
                        finals.emplace(name, std::move(f));
                        taken = true;
                    } else if (var.init) {
                        // No locals are passed, so names in the initializer resolve through this
                        // class's own tables, not those of the behavior it came from.
                        if (std::optional<Value> v = fold(*var.init, nullptr)) {
                            constants.emplace(name, typed_constant(t, *v));
                            taken = true;
                        }
                    }
                    if (taken) break;
                }
                if (taken) break;
            }
            // A declaration that could not be used does not end the search; the next behavior may
            // have one that can.
            if (!taken) continue;
            warnings.push_back(object.info().name + ": " + name.str() + " taken from " + key + "/" + info.name);
            // The name is now in finals or constants, so this second lookup finds it there and
            // does not come back here.
            return lookup(name);
        }
    }
    return std::nullopt;
}

// Resolves a callee such as Outer.Inner to an index in methods, or -1 if it is not a plain path of
// method names.
std::int32_t Compiler::method_path(const Expr& callee) {
    if (callee.kind == Expr::Kind::Name) {
        // A local or a member hides a method of the same name, so the callee is then no method
        // path.
        if (current && current->locals.count(callee.text)) return -1;
        if (members.count(callee.text)) return -1;
        const Place p = lookup(callee.text);
        return p.kind == Place::kMethod ? p.method : -1;
    }
    if (callee.kind == Expr::Kind::Member) {
        // The left side is resolved first. If Outer is method 3, Inner must be a method whose
        // enclosing index is 3; the first in method order is taken, without comparing parameter
        // counts.
        const std::int32_t outer = method_path(*callee.a);
        if (outer < 0) return -1;
        for (std::size_t i = 0; i < methods.size(); ++i)
            if (methods[i].enclosing == outer && methods[i].name == callee.text) return std::int32_t(i);
    }
    return -1;
}

}  // namespace vm::pc
