#pragma once
// The script group of natives and the parts of the core group that work on
// the same script values (texts, events): the shared word access, the
// canonical handle of a text slot and the registration pieces, one per topic
// file, called in group order by register_script_natives.
#include <cstdint>
#include <string>
#include <vector>

#include "game/world/native_call.h"
#include "vm/script.h"

namespace vm {
class Memory;
}

namespace qb {
class ObjectsFile;
}

namespace game {

class World;

// One bounds-tested 32-bit word of script memory; address 0 fails too.
std::uint32_t load_word(const vm::Memory& memory, std::uint32_t address);
void store_word(vm::Memory& memory, std::uint32_t address, std::uint32_t value);

// Raises the bad-address error of the first of `count` reads of `size`
// bytes from `data` on that would fail, before any is made: a hostile
// count then costs nothing and sizes nothing.
void check_run(vm::Memory& memory, std::uint32_t data, std::uint32_t count, std::uint32_t size);

// The interned address of the text a slot (a CText or a named handle)
// holds: 0 for slot 0, an empty slot or an empty text.
std::uint32_t interned(World& world, std::uint32_t slot);

// Equal lengths and bytes, the ASCII letters compared without case.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b);

// The signed decimal text of an int.
std::string int_text(std::int32_t v);

// The objects files in the order GatherAllObjectsDerivedFrom visits them
// backwards: files without a "<key>.QBObjects" in the data folder first,
// in key order, then the others by upper-cased file name. Worked out once
// per world and loaded set of files.
const std::vector<const qb::ObjectsFile*>& gather_file_order(World& world);

// Core group pieces.
void register_core_texts(World& world);   // CText assignment, append, conversion; named-handle text
void register_core_events(World& world);  // the event natives the script group replaces
void register_core_scene_natives(World& world);  // scene queries, placement, images, rendering
void register_core_idle_natives(World& world);   // the two that do nothing, registered last

// Script group pieces, in group order.
void register_script_descriptions(World& world);
void register_script_events(World& world);
void register_script_event_fields(World& world);
void register_script_sends(World& world);
void register_script_guids(World& world);
void register_script_arrays(World& world);
// The direct form of an array native (indexing, element addresses and
// stores, the length), which the executor runs without the generic call;
// null for any other native.
vm::DirectNative direct_array_native(NativeFn fn);
void register_script_values(World& world);
void register_script_texts(World& world);
void register_script_utilities(World& world);
void register_script_noises(World& world);
void register_script_incidents_and_hooks(World& world);
void register_script_rules_displays(World& world);
void register_script_primitives(World& world);
void register_script_impulse_robot(World& world);

}  // namespace game
