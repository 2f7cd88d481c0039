// Text values: a CText is one word of script memory holding the address of
// an interned text. Every change interns the new text; old texts stay, so an
// address a script kept never goes stale.
#include <string>

#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

std::string slot_text(const NativeContext& c) {
    const std::uint32_t slot = c.self_handle();
    return slot ? c.world.read_string(load_word(c.mem(), slot)) : std::string();
}

void set_slot(const NativeContext& c, const std::string& text) {
    const std::uint32_t slot = c.self_handle();
    if (slot) store_word(c.mem(), slot, c.world.string(text));
}

// Each occurrence is replaced once; the search goes on behind the inserted
// text, so a replacement that contains the pattern cannot grow forever.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

void text_assign(const NativeContext& c) { set_slot(c, c.arg_string(0)); }

void text_add_assign(const NativeContext& c) {
    if (c.self_handle() == 0) return;
    set_slot(c, slot_text(c) + c.arg_string(0));
}

void text_conversion(const NativeContext& c) {
    const std::uint32_t slot = c.self_handle();
    c.ret_u32(slot ? load_word(c.mem(), slot) : 0);
}

// An empty text is interned too: the handle is not 0, but it names no event.
void named_handle_assign(const NativeContext& c) {
    const std::uint32_t slot = c.self_handle();
    if (slot) store_word(c.mem(), slot, c.world.string(c.arg_string(0)));
}

constexpr NativeEntry kCoreTextsNatives[] = {
    {"CObject::CText::(opp =)(string)", text_assign},
    {"CObject::CText::(opp +=)(string)", text_add_assign},
    {"CObject::CText::string Conversion()", text_conversion},
    {"CGenericEvent::CNamedHandle::(opp =)(string)", named_handle_assign},
};

void text_replace(const NativeContext& c) {
    if (c.self_handle() == 0) return;
    set_slot(c, replace_all(slot_text(c), c.arg_string(0), c.arg_string(1)));
}

void text_length(const NativeContext& c) { c.ret_u32(std::uint32_t(slot_text(c).size())); }

void text_assign_int(const NativeContext& c) {
    if (c.self_handle() == 0) return;
    set_slot(c, int_text(c.arg<int>(0)));
}

void text_add_assign_int(const NativeContext& c) {
    if (c.self_handle() == 0) return;
    set_slot(c, slot_text(c) + int_text(c.arg<int>(0)));
}

void text_equals(const NativeContext& c) { c.ret_u32(slot_text(c) == c.arg_string(0) ? 1 : 0); }

void text_not_equals(const NativeContext& c) { c.ret_u32(slot_text(c) != c.arg_string(0) ? 1 : 0); }

void text_case_insensitive_is_equal(const NativeContext& c) {
    c.ret_u32(equal_ignoring_ascii_case(slot_text(c), c.arg_string(0)) ? 1 : 0);
}

constexpr NativeEntry kScriptTextsNatives[] = {
    {"CObject::CText::Replace(string,string)", text_replace},
    {"CObject::CText::int Length()", text_length},
    {"CObject::CText::(opp =)(int)", text_assign_int},
    {"CObject::CText::(opp +=)(int)", text_add_assign_int},
    {"CObject::CText::bool (opp ==)(string)", text_equals},
    {"CObject::CText::bool (opp !=)(string)", text_not_equals},
    {"CObject::CText::bool CaseInsensitiveIsEqual(string)", text_case_insensitive_is_equal},
};

}  // namespace

void register_core_texts(World& world) { insert_natives(world, kCoreTextsNatives); }

void register_script_texts(World& world) { insert_natives(world, kScriptTextsNatives); }

}  // namespace game
