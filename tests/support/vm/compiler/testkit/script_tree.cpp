/*
 * Turns script syntax trees into one-line text by walking them recursively. Expressions,
 * statements and statement lists each have a dump that calls the others for its children, so a
 * whole method can be compared as a single string. Absent children usually print as "_" to hold
 * their place, and small helpers share the bracketed form.
 */
#include "testkit/script_tree.h"

#include <charconv>

namespace testkit {

using vm::pc::Expr;
using vm::pc::Stmt;

namespace {

std::string number(double v) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // which fit easily in 64 characters. So 2 comes out as "2" and needs the ".0" added below to
    // differ from an integer, while 1e+30 stays as it is.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";  // "n": inf and nan
    return text;
}

std::string list(const char* head, std::initializer_list<std::string> parts) {
    std::string out = std::string("(") + head;
    for (const auto& p : parts) out += " " + p;
    return out + ")";
}

// The placeholder keeps later parts in position: a for loop without its three head parts prints as
// (for _ _ _ body).
std::string optional(const Expr* e) { return e ? dump(*e) : "_"; }

}  // namespace

std::string dump(const Expr& e) {
    using K = Expr::Kind;
    switch (e.kind) {
    case K::Int: return std::to_string(e.ival);
    case K::Float: return number(e.fval);
    // The text goes between the quotes as stored, with no escaping, so a quote inside it appears
    // bare.
    case K::String: return "\"" + e.text + "\"";
    case K::Null: return "null";
    case K::Name:
    case K::Scoped: return e.text.str();
    case K::Call: {
        std::string out = "(call " + optional(e.a);
        for (const auto& arg : e.args) out += " " + optional(arg);
        return out + ")";
    }
    case K::Member: return list(".", {optional(e.a), e.text.str()});
    case K::Index: return list("[]", {optional(e.a), optional(e.b)});
    case K::Unary: return list(e.text.str().c_str(), {optional(e.a)});
    case K::PreInc: return list("pre++", {optional(e.a)});
    case K::PreDec: return list("pre--", {optional(e.a)});
    case K::PostInc: return list("post++", {optional(e.a)});
    case K::PostDec: return list("post--", {optional(e.a)});
    case K::Binary:
    case K::Assign: return list(e.text.str().c_str(), {optional(e.a), optional(e.b)});
    case K::Cast: return list("cast", {e.text.str(), optional(e.a)});
    case K::Cond: return list("?", {optional(e.a), optional(e.b), optional(e.c)});
    }
    // Reached only by a kind that has no case above; its number is printed so that the mismatch
    // shows in the compared string.
    return "<kind " + std::to_string(int(e.kind)) + ">";
}

std::string dump(const Stmt& s) {
    using K = Stmt::Kind;
    auto child = [](const Stmt* p) { return p ? dump(*p) : std::string("_"); };
    switch (s.kind) {
    case K::Empty: return ";";
    case K::Expression: return optional(s.expr) + ";";
    case K::Declaration: {
        const auto& d = *s.decl;
        std::string out = "(decl";
        // Modifiers print in the order of this table, not that of the source, so expected strings
        // must follow it: a parameter that is also final gives (decl final param int x).
        const std::pair<bool, const char*> mods[] = {
            {d.is_final, "final"}, {d.is_instance, "instance"}, {d.is_replicate, "replicate"},
            {d.is_param, "param"}, {d.is_rparam, "rparam"},     {d.is_interface, "interface"},
        };
        for (const auto& [set, word] : mods) {
            if (set) out += std::string(" ") + word;
        }
        out += " " + d.type;
        for (const auto& v : d.vars) {
            // The declared variables share one list: int a, b[], c = 1 gives (decl int a b[] c=1).
            out += " " + v.name + (v.is_array ? "[]" : "");
            if (v.init) out += "=" + dump(*v.init);
        }
        return out + ")";
    }
    case K::Block: return "{" + dump(s.stmts) + "}";
    case K::If:
        // A missing else is left out rather than shown as "_", so an if has either two or three
        // parts.
        return s.else_body ? list("if", {optional(s.cond), child(s.body), child(s.else_body)})
                           : list("if", {optional(s.cond), child(s.body)});
    case K::While: return list("while", {optional(s.cond), child(s.body)});
    case K::Do: return list("do", {child(s.body), optional(s.cond)});
    case K::For: return list("for", {child(s.init), optional(s.cond), optional(s.step), child(s.body)});
    case K::Return: return s.expr ? list("return", {dump(*s.expr)}) : "(return)";
    case K::Break: return "break";
    case K::Continue: return "continue";
    case K::Switch: {
        std::string out = "(switch " + optional(s.cond);
        // Labels are printed ahead of the body, each with its stored index, because the statements
        // of all cases sit in one list. A negative default_index means there is no default label,
        // and none is printed.
        for (const auto& c : s.cases) out += " (case " + std::to_string(c.index) + " " + optional(c.value) + ")";
        if (s.default_index >= 0) out += " (default " + std::to_string(s.default_index) + ")";
        return out + " {" + dump(s.stmts) + "})";
    }
    case K::Inherit: return list("inherit", {s.name.str()});
    case K::Enum: {
        std::string out = "(enum " + s.enum_decl->name;
        for (const auto& item : s.enum_decl->items) {
            out += " " + item.name;
            if (item.value) out += "=" + dump(*item.value);
        }
        return out + ")";
    }
    }
    return "<kind " + std::to_string(int(s.kind)) + ">";
}

// An empty list gives an empty string, so an empty block prints as {}, while a null entry still
// shows as "_".
std::string dump(vm::pc::StmtList stmts) {
    std::string out;
    for (const auto& s : stmts) {
        if (!out.empty()) out += " ";
        out += s ? dump(*s) : "_";
    }
    return out;
}

}  // namespace testkit
