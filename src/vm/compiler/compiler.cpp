// The class compilation driver: the order of the passes, and the parts of the
// compiled class that come from the compiler's tables.
#include "vm/compiler/compiler.h"

#include <algorithm>
#include <utility>

#include "vm/compiler/behaviors.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/native_classes.h"

namespace vm {

VMClass compile_class(const qb::World& world, const qb::ObjectRef& object, std::vector<std::string>* warnings) {
    pc::Compiler compiler(world, pc::native_api(world), object);
    VMClass compiled = compiler.compile();
    if (warnings) *warnings = std::move(compiler.warnings);
    return compiled;
}

}  // namespace vm

namespace vm::pc {

Compiler::Compiler(const qb::World& world, const NativeApi& api, const qb::ObjectRef& object)
    : world(world), api(api), object(object) {
    names_ = {syntax.intern("true"),   syntax.intern("false"),     syntax.intern("this"),
              syntax.intern("exSleep"), syntax.intern("exEndFrame"), syntax.intern("exKillCallers"),
              syntax.intern("IsValid"), syntax.intern("Owner"),      syntax.intern("exThis"),
              syntax.intern("TRACE"),   syntax.intern("ERROR"),      syntax.intern("WARNING")};
}

VMClass Compiler::compile() {
    read_class_header();
    read_behaviors();
    number_globals();
    for (std::size_t m = infos.size(); m-- > 0;) declarations(m, m < own_behaviors.size());
    types_settled = true;
    declare_methods();
    for (const MethodDecl& d : methods)
        for (const Name text : d.local_class_texts) local_class_text(text);
    for (auto& [final, string_init] : declared_finals) {
        class_index(final->name);
        if (string_init) intrinsic(final->name, "(opp =)(string)");
        for (const std::string& t : final->texts) intrinsic(final->name, t);
        if (final->index < 0) {
            final->index = std::int32_t(final_slots.size());
            final_slots.push_back(final);
        }
    }
    give_handles_and_events();
    result.behaviors.resize(own_behaviors.size());
    for (std::size_t b = 0; b < own_behaviors.size(); ++b) {
        auto it = class_instances.find(b);
        if (it != class_instances.end()) {
            auto& instances = result.behaviors[b].instances;
            instances.insert(instances.end(), it->second.begin(), it->second.end());
        }
    }
    // The event tables read the inherit statements of other states.
    for (const MethodDecl& d : methods) inherits_.push_back(d.inherits);
    for (std::size_t i = 0; i < methods.size(); ++i) {
        compile_method(std::int32_t(i));
    }
    assemble();
    return std::move(result);
}

// The class header of the class object's contents: its version, the class
// path that names the native class of `this`, and the method names of an
// earlier compilation, whose handles stay as they were.
void Compiler::read_class_header() {
    if (!object) throw CompileError("no class object");
    const qb::ObjectsFile::ObjectData data = object.file->object_data(object.info());
    qb::Contents in{data.contents, 0};
    const std::uint8_t version = qb::begin_chunk(in).id;
    std::string path;
    if (version >= 2) text(in);  // the class's name, not used
    if (version >= 3) {
        path = text(in);
        if (in.u8() == 1) {
            // Each name is read before it is kept: a hostile count ends at
            // the data's end.
            for (std::uint32_t n = in.squeezed(); n > 0; --n) method_names.push_back(text(in));
        }
    }
    const std::string native = native_of_path(path);
    auto it = api.short_names.find(native);
    class_name = it != api.short_names.end() ? it->second : native;

    for (const qb::Reference& ref : class_behavior_refs(data.links)) {
        const qb::ObjectRef behavior = world.resolve(*object.file, ref);
        if (!behavior) throw CompileError(object.info().name + ": unresolved behavior");
        own_behaviors.push_back(behavior);
    }
}

void Compiler::read_behaviors() {
    behaviors = visible_behaviors(world, own_behaviors);
    result.change_information = change_information(world, own_behaviors);
    for (const qb::ObjectRef& b : behaviors) {
        BehaviorInfo info;
        info.ref = b;
        qb::Contents in{b.file->object_data(b.info()).contents, 0};
        output_budget += kOutputPerSourceByte * in.size();
        info.pcode = qb::PCode::parse(in);
        info.global_names = info.pcode.global.globals;
        for (std::uint64_t e : compiled_elements(info.pcode)) info.elements.emplace_back(e, std::string());
        infos.push_back(std::move(info));
    }
}

// Behavior globals are numbered in behavior order; the first behavior to
// name a global keeps the name, and every global uses up its number.
void Compiler::number_globals() {
    for (std::size_t i = 0; i < behaviors.size(); ++i) {
        const std::size_t count = behavior_globals(world, behaviors[i]).size();
        const auto& names = infos[i].global_names;
        for (std::size_t j = 0; j < count; ++j) {
            if (j >= names.size() || names[j].empty()) continue;
            globals.emplace(syntax.intern(names[j]), next_global + std::uint32_t(j));
        }
        next_global += std::uint32_t(count);
    }
}

void Compiler::give_handles_and_events() {
    for (MethodDecl& d : methods) {
        auto it = std::find(method_names.begin(), method_names.end(), d.full_name);
        if (it == method_names.end()) it = method_names.insert(method_names.end(), d.full_name);
        d.handle = std::int32_t(it - method_names.begin());
    }
    for (MethodDecl& d : methods) {
        if (d.is_state || !infos[d.behavior].pcode.elements[d.element_index].exported) continue;
        d.is_handler = true;
        auto [entry, added] = events.emplace(d.signature, std::int32_t(events.size()));
        d.event = entry->second;
    }
}

// The tables that only the finished compilation knows. The finals' classes
// are entered before the class table is copied, so that every final's class
// index points into the table (also for a final taken over from another
// behavior whose class nothing else names).
void Compiler::assemble() {
    result.instance_classes.resize(instance_class_names.size());
    for (std::size_t i = 0; i < instance_class_names.size(); ++i)
        result.instance_classes[i] = class_index(instance_class_names[i]);
    for (const FinalInst* final : final_slots)
        result.finals.push_back({class_index(final->name), final->bytes});
    result.classes.clear();
    for (const std::string& name : classes) {
        auto it = api.class_values.find(name);
        result.classes.push_back({name, it != api.class_values.end() ? std::int32_t(it->second) : 0});
    }
    result.member_size = member_size;
}

std::string Compiler::text(qb::Contents& in) {
    const qb::Bytes block = in.block();
    std::size_t n = block.size();
    while (n > 0 && block[n - 1] == 0) --n;
    return std::string(block.begin(), block.begin() + std::ptrdiff_t(n));
}

std::string Compiler::where(std::uint64_t behavior, const std::string& text) const {
    return behavior_name(behavior) + "/" + text;
}

void Compiler::fail(const Expr& expr, const std::string& message) const {
    throw CompileError(current->where + ":" + std::to_string(expr.line) + ": " + message);
}

std::int32_t Compiler::behavior_index(std::string_view name) const {
    for (std::size_t i = 0; i < behaviors.size(); ++i)
        if (behavior_name(i) == name) return std::int32_t(i);
    return -1;
}

}  // namespace vm::pc
