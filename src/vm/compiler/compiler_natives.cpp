// Which native signature a use means, and its entry in the import table.
// Natives are inherited: a class offers the natives of its nearest ancestor
// that declares any of the wanted name and parameter count.
#include <functional>

#include "vm/compiler/compiler_state.h"
#include "vm/compiler/native_classes.h"

namespace vm::pc {

namespace {

// Walks the ancestry of cls, at most 16 classes, handing each one's table
// name (the native table's own text) and signatures to visit until it
// answers true.
template <class Visit>
void walk_ancestry(const NativeApi& api, std::string_view cls, Visit&& visit) {
    std::string_view k = cls;
    for (int step = 0; step < 16 && !k.empty(); ++step) {
        const std::string_view s = short_name(k);
        auto full = api.short_names.find(s);
        const std::string_view table = full != api.short_names.end() ? std::string_view(full->second) : k;
        if (auto sigs = api.methods.find(table); sigs != api.methods.end()) {
            if (visit(std::string_view(sigs->first), sigs->second)) return;
        }
        const char* parent = native_parent(s);
        k = parent ? parent : "";
    }
}

}  // namespace

const std::vector<const Sig*>& Compiler::candidates(std::string_view cls, std::string_view name,
                                                    std::size_t count) {
    std::string& key = key_;
    key.assign(cls);
    key += '|';
    key += name;
    key += '|';
    key += std::to_string(count);
    if (auto it = candidates_.find(key); it != candidates_.end()) return it->second;
    std::vector<const Sig*>& found = candidates_[key];
    walk_ancestry(api, cls, [&](std::string_view, const std::vector<Sig>& sigs) {
        for (const Sig& sig : sigs)
            if (sig.name == name && sig.params.size() == count) found.push_back(&sig);
        return !found.empty();
    });
    return found;
}

const Sig* Compiler::find_intrinsic(std::string_view cls, std::string_view name, std::size_t count) {
    const std::vector<const Sig*>& found = candidates(cls, name, count);
    return found.empty() ? nullptr : found.front();
}

// Ties keep the earlier candidate; a candidate with a parameter that cannot
// take its argument is never chosen.
const Sig* Compiler::find_intrinsic_typed(std::string_view cls, std::string_view name,
                                          const std::vector<Type>& args) {
    const std::vector<const Sig*>& found = candidates(cls, name, args.size());
    if (args.empty()) return found.empty() ? nullptr : found.front();
    const Sig* best = nullptr;
    int best_score = -1;
    for (const Sig* sig : found) {
        int score = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const int f = fit(args[i], sig->params[i]);
            if (f < 0) {
                score = -1;
                break;
            }
            score += f;
        }
        if (score > best_score) {
            best = sig;
            best_score = score;
        }
    }
    return best;
}

std::string_view Compiler::owner_of(std::string_view cls, const Sig* sig) const {
    std::string_view owner = cls;
    walk_ancestry(api, cls, [&](std::string_view table, const std::vector<Sig>& sigs) {
        // The very record, not an equal one: std::less orders any two pointers.
        const std::less<const Sig*> before;
        if (sigs.empty() || before(sig, sigs.data()) || !before(sig, sigs.data() + sigs.size())) return false;
        owner = table;
        return true;
    });
    return owner;
}

std::uint32_t Compiler::intrinsic(std::string_view owner, const std::string& text) {
    key_.assign(owner);
    key_ += '|';
    key_ += text;
    if (auto it = intrinsics.find(key_); it != intrinsics.end()) return it->second;
    std::string key = key_;
    const std::uint32_t cls = class_index(owner);
    result.natives.push_back({cls, text});
    const std::uint32_t index = std::uint32_t(result.natives.size() - 1);
    intrinsics.emplace(key, index);
    intrinsic_keys_.push_back(std::move(key));
    return index;
}

}  // namespace vm::pc
