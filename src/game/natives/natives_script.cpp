// The script group: registered seventh, after the session group, so its
// event bodies replace the core group's of the same texts.
#include "game/natives/natives_script.h"

#include <cstring>
#include <string>

#include "game/world/native_call.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

// memcpy allows an unaligned address; read tests the four bytes before they are copied.
std::uint32_t load_word(const vm::Memory& memory, std::uint32_t address) {
    std::uint32_t v;
    std::memcpy(&v, memory.read(address, 4), 4);
    return v;
}

void store_word(vm::Memory& memory, std::uint32_t address, std::uint32_t value) {
    std::memcpy(memory.ptr(address, 4), &value, 4);
}

// With top 100, data 90 and size 4, two elements fit. For a count of 5 the read is made at 98, the
// first that would cross the top. A size of 0 is not allowed, since it divides.
void check_run(vm::Memory& memory, std::uint32_t data, std::uint32_t count, std::uint32_t size) {
    if (count == 0) return;
    const std::uint64_t top = memory.top();
    // Worked in 64 bits, and divided instead of multiplying count by size, so a huge count cannot
    // wrap round and pass.
    const std::uint64_t fit = data == 0 || data >= top ? 0 : (top - data) / size;
    if (fit < count) memory.read(std::uint32_t(data + fit * size), size);
}

std::uint32_t interned(World& world, std::uint32_t slot) {
    if (slot == 0) return 0;
    const std::uint32_t text = load_word(world.memory, slot);
    if (text == 0) return 0;
    const std::string s = world.read_string(text);
    // Equal texts lead to the same address, so callers can compare addresses instead of bytes.
    return s.empty() ? 0 : world.string(s);
}

std::string int_text(std::int32_t v) { return std::to_string(v); }

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Only A to Z are shifted, by 32 ('A' 65 to 'a' 97). Other bytes, accented letters included,
    // must match exactly, whatever the locale.
    const auto lower = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void register_script_natives(World& world) {
    register_script_descriptions(world);
    register_script_events(world);
    register_script_event_fields(world);
    register_script_sends(world);
    register_script_guids(world);
    register_script_arrays(world);
    register_script_values(world);
    register_script_texts(world);
    register_script_utilities(world);
    register_script_noises(world);
    register_script_incidents_and_hooks(world);
    register_script_rules_displays(world);
    register_script_primitives(world);
    register_script_impulse_robot(world);
}

}  // namespace game
