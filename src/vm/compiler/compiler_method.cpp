// Method compilation: registers for the result, the parameters and the
// locals, the prologue, the body, the frame size, and the event table of a
// state. Also the method search by name and the jumps.
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/pcode_parser.h"

namespace vm::pc {

namespace {

std::uint32_t u(std::int32_t reg) { return std::uint32_t(reg); }

std::string qualified(const MethodDecl& d) { return d.scope.empty() ? d.name : d.scope + "." + d.name; }

// Clears the pointer to a method state when compilation leaves the method,
// by a return or an error.
struct CurrentMethod {
    Compiler& compiler;
    CurrentMethod(Compiler& c, MethodState& state) : compiler(c) { c.current = &state; }
    ~CurrentMethod() { compiler.current = nullptr; }
};

}  // namespace

void Compiler::compile_method(std::int32_t index) {
    MethodDecl& d = methods[std::size_t(index)];
    MethodState state(d, index);
    state.where = where(d.behavior, infos[d.behavior].pcode.qualified_name(d.element_index));
    CurrentMethod guard(*this, state);
    // The body parsed when it was declared: made again here, it is the
    // same tree, and it goes with the method.
    method_tree.reset();
    d.body = parse(infos[d.behavior].pcode.elements[d.element_index].text, state.where, method_tree);
    struct DropBody {
        MethodDecl& d;
        ~DropBody() { d.body = {}; }
    } drop{d};

    for (const Stmt* s : d.body) {
        if (s->kind != Stmt::Kind::Declaration || !s->decl->is_rparam) continue;
        for (const DeclVar& var : s->decl->vars) {
            Local result;
            result.type = d.ret;  // the method's result type, not the declaration's own
            state.locals[var.name] = result;
        }
    }
    const std::int32_t result_size = d.ret.kind != Type::KNone ? 4 : 0;
    state.top = result_size;
    for (std::size_t i = 0; i < d.params.size(); ++i) {
        Local param;
        param.type = d.params[i];
        param.slot = state.top;
        state.locals[d.param_names[i]] = param;
        state.top += 4;
    }
    const std::int32_t param_size = state.top - result_size;
    for (const Stmt* s : d.body) hoist_stmt(*s);

    try {
        state.code.op(1, 0, u(param_size));  // the frame size is written at the end
        if (state.instance_count != 0) {
            state.code.op(20);
            state.code.u16(u(state.instance_count));
        }
        state.high = std::max(state.high, state.top);
        for (const Stmt* s : d.body) stmt(*s);
    } catch (const OperandTooWide& e) {
        throw CompileError(state.where + ": " + e.what());
    }
    // Nothing follows the body: running past the last instruction returns.
    const std::uint32_t frame_size = ((u(state.high) + 7) & ~7u) + 8;
    state.code.put_word(4, frame_size);

    // A state's event table has a row for every event: states times events
    // can outgrow the source as much as code can.
    const std::uint64_t output = state.code.size() + (d.is_state ? 4 * events.size() : 0);
    if (output > output_budget - output_used) throw CompileError(state.where + ": method too large");
    output_used += output;

    CompiledMethod m;
    m.name = d.signature;
    m.code = state.code.take();
    m.is_function = !d.is_state;
    m.not_handler = !d.is_handler;
    m.is_handler = d.is_handler;
    m.is_state = d.is_state;
    if (d.is_handler) m.event = u(d.event);
    if (d.is_state) {
        m.event_table.assign(events.size(), kNoHandler);
        for (const MethodDecl& q : methods)
            if (q.is_handler && !q.is_nested && std::size_t(q.event) < m.event_table.size())
                m.event_table[std::size_t(q.event)] = u(q.handle);
        const StatePart& part = state_part(index, 0);
        for (std::size_t e = 0; e < part.size(); ++e)
            if (part[e]) m.event_table[e] = *part[e];
    }
    m.instances = std::move(state.instances);
    m.interfaces = std::move(state.interfaces);
    m.frame_size = frame_size;
    m.instance_count = u(state.instance_count);
    m.param_size = u(param_size);
    m.result_size = u(result_size);
    m.unit_size = 4;
    m.qualified_name = d.full_name;
    m.parent_method = 0xFFFFFFFF;

    BehaviorCode& code = result.behaviors[d.behavior];
    code.methods.push_back(std::move(m));
    if (d.enclosing >= 0) {
        code.enclosing.push_back(u(methods[std::size_t(d.enclosing)].handle));
    } else {
        code.enclosing.push_back(std::nullopt);
    }
}

// The handlers in force in state m: those of its enclosing states first,
// then those of the states it inherits, then its own nested handlers; later
// writes win. A part is the same wherever it is used, so each (state, depth)
// is worked out once: states that inherit each other many times over would
// otherwise take time exponential in the depth.
const Compiler::StatePart& Compiler::state_part(std::int32_t m, int depth) {
    const auto key = std::make_pair(m, depth);
    if (auto it = state_parts_.find(key); it != state_parts_.end()) return it->second;
    StatePart part(events.size());
    auto apply = [&](const StatePart& inner) {
        for (std::size_t e = 0; e < part.size(); ++e)
            if (inner[e]) part[e] = inner[e];
    };
    if (depth <= 8) {
        const MethodDecl& d = methods[std::size_t(m)];
        if (d.enclosing >= 0) apply(state_part(d.enclosing, depth + 1));
        for (const std::string& inherited : inherits_[std::size_t(m)]) {
            std::int32_t taken = -1;
            for (std::size_t i = 0; i < methods.size(); ++i) {
                const MethodDecl& q = methods[i];
                if (!q.is_state) continue;
                if (qualified(q) != inherited && (q.is_nested || q.name != inherited)) continue;
                taken = std::int32_t(i);
                if (q.behavior == d.behavior) break;  // the state's own behavior first
            }
            if (taken >= 0) apply(state_part(taken, depth + 1));
        }
        for (const MethodDecl& q : methods) {
            if (q.is_handler && q.enclosing == m && std::size_t(q.event) < part.size())
                part[std::size_t(q.event)] = u(q.handle);
        }
    }
    return state_parts_.emplace(key, std::move(part)).first->second;
}

std::int32_t Compiler::find_method(Name name, std::int32_t count) const {
    auto named = methods_by_name_.find(name);
    if (named == methods_by_name_.end()) return -1;
    const std::vector<std::int32_t>& same_name = named->second;  // in method order
    auto matches = [&](const MethodDecl& d) { return count < 0 || d.params.size() == std::size_t(count); };
    if (current) {
        std::int32_t j = current->index;
        for (int pass = 0; pass < 16 && j >= 0; ++pass) {
            for (std::int32_t i : same_name)
                if (methods[std::size_t(i)].enclosing == j && matches(methods[std::size_t(i)])) return i;
            j = methods[std::size_t(j)].enclosing;
        }
    }
    std::int32_t found = -1;
    for (std::int32_t i : same_name) {
        const MethodDecl& d = methods[std::size_t(i)];
        if (d.is_nested || !matches(d)) continue;
        if (found < 0 || d.behavior >= methods[std::size_t(found)].behavior) found = i;
    }
    return found;
}

void Compiler::jump(PatchList& list) {
    current->code.op(112, 0);
    list.push_back(current->code.size() - 4);
}

void Compiler::jump_if_false(std::int32_t reg, PatchList& list) {
    current->code.op(109, u(reg), 0);
    list.push_back(current->code.size() - 4);
}

}  // namespace vm::pc
