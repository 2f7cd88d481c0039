#include "authoring/script/native_interface.h"

#include <cctype>
#include <cstdint>

#include "authoring/script/pcode_builder.h"

namespace authoring {

namespace {

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

NativeKey split_native_key(std::string_view key) {
    // The class is the run of "Name::" pieces at the front; the signature
    // starts where a piece is not followed by "::" (a blank, "(" or the end).
    std::size_t cut = 0;
    for (std::size_t i = 0;;) {
        std::size_t j = i;
        while (j < key.size() && ident_char(key[j])) ++j;
        if (j == i || key.substr(j, 2) != "::") break;
        cut = j;
        i = j + 2;
    }
    if (cut == 0) return {std::string(), std::string(key)};
    return {std::string(key.substr(0, cut)), std::string(key.substr(cut + 2))};
}

ObjectsBuilder::Object add_native_interface(ObjectsBuilder& b, const std::vector<std::string>& keys) {
    NativeDeclarations declarations;
    for (const std::string& key : keys) {
        const NativeKey k = split_native_key(key);
        std::uint32_t index = 0;
        while (index < declarations.classes.size() && declarations.classes[index].name != k.cls) ++index;
        if (index == declarations.classes.size()) declarations.classes.push_back({k.cls, 0});
        declarations.natives.push_back({index, k.signature});
    }
    return add_native_class(b, "Natives", declarations);
}

}  // namespace authoring
