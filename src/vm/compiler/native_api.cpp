#include "vm/compiler/native_api.h"

#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "data/contents.h"
#include "data/read_faults.h"
#include "vm/vmcode.h"

namespace vm::pc {

namespace {

// ---- reading one native class declaration ------------------------------------

// The inputs of the table from one "Class" object that carries a payload,
// exactly as stored.
struct Declaration {
    qb::Bytes links;
    qb::Bytes payload;
};

vm::VMClass read_payload(const Declaration& declaration) {
    return vm::VMClass::parse(declaration.payload, vm::class_behavior_refs(declaration.links).size());
}

// ---- building a table ---------------------------------------------------------

// Every "Class" object with a "VMC2" entry, files in key order, objects in
// table order. An object whose data cannot be read fails the whole build.
std::vector<Declaration> gather(const qb::World& world) {
    std::vector<Declaration> out;
    for (const auto& [key, file] : world.files) {
        for (const qb::ObjectInfo& info : file->objects) {
            if (info.class_path != "Class") continue;
            qb::ObjectsFile::ObjectData data = file->object_data(info);
            auto payload = file->ex_payload(data, "VMC2");
            if (!payload) continue;
            out.push_back({std::move(data.links), std::move(payload->bytes)});
        }
    }
    return out;
}

void add_declared(NativeApi& api, std::map<std::string, std::set<std::string>>& seen, const vm::VMClass& d) {
    for (const auto& entry : d.classes) {
        api.short_names.try_emplace(std::string(short_class_name(entry.name)), entry.name);
        api.class_values.try_emplace(entry.name, std::uint32_t(entry.value));
    }
    for (const auto& import : d.natives) {
        // An import naming no class of its payload has no owner to go to; it
        // alone is dropped.
        if (import.class_index >= d.classes.size()) continue;
        const std::string& cls = d.classes[import.class_index].name;
        if (!seen[cls].insert(import.signature).second) continue;
        api.methods[cls].push_back(make_sig(import.signature));
    }
}

NativeApi build(const std::vector<Declaration>& declarations) {
    NativeApi api;
    std::map<std::string, std::set<std::string>> seen;
    for (const Declaration& declaration : declarations) {
        vm::VMClass declared;
        try {
            declared = read_payload(declaration);
        } catch (const std::exception& e) {
            qb::rethrow_out_of_memory(e);
            continue;  // a payload that cannot be read is skipped without a message
        }
        add_declared(api, seen, declared);
    }
    return api;
}

// ---- cutting signatures -------------------------------------------------------

// Splits at commas outside parentheses. An empty piece between two commas
// counts; an empty last piece does not.
std::vector<std::string> split_params(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) out.emplace_back(text.substr(start));
    return out;
}

// The text from `from` up to, not including, the last character: what lies
// between a parameter list's "(" and the final ")".
std::string_view inner_params(std::string_view text, std::size_t from) {
    if (from == std::string_view::npos || from >= text.size()) return {};
    return text.substr(from, text.size() - 1 - from);
}

}  // namespace

std::string_view short_class_name(std::string_view full_name) {
    const std::size_t cut = full_name.rfind("::");
    return cut == std::string_view::npos ? full_name : full_name.substr(cut + 2);
}

Sig make_sig(std::string_view text) {
    Sig sig;
    sig.text = text;
    std::string_view params;
    if (text.starts_with("(opp") || text.find(" (opp") != std::string_view::npos) {
        const std::size_t q = text.find("(opp");
        const std::size_t c = text.find(')', q);
        if (q > 0) sig.ret = text.substr(0, q - 1);
        sig.name = text.substr(q, c == std::string_view::npos ? std::string_view::npos : c - q + 1);
        params = inner_params(text, c == std::string_view::npos ? c : c + 2);
    } else {
        const std::size_t o = text.find('(');
        const std::string_view head = text.substr(0, o);
        const std::size_t blank = head.rfind(' ');
        if (blank == std::string_view::npos) {
            sig.name = head;
        } else {
            sig.ret = head.substr(0, blank);
            sig.name = head.substr(blank + 1);
        }
        params = inner_params(text, o == std::string_view::npos ? o : o + 1);
    }
    sig.params = split_params(params);
    return sig;
}

const NativeApi& native_api(const qb::World& world) {
    // The table lives in its world's slot and goes with the world; the
    // world's serial tells whether files were added since it was built.
    struct Entry {
        std::uint64_t serial = 0;
        NativeApi api;
    };
    static const char tag = 0;
    static std::mutex m;

    std::lock_guard lock(m);
    std::shared_ptr<void>& slot = world.derived(&tag);
    if (const auto* entry = static_cast<const Entry*>(slot.get()); entry && entry->serial == world.serial())
        return entry->api;
    // A world whose objects cannot be read raises here, before anything is
    // kept: the next call tries again rather than finding half a table.
    auto entry = std::make_shared<Entry>(Entry{world.serial(), build(gather(world))});
    slot = entry;
    return entry->api;
}

}  // namespace vm::pc
