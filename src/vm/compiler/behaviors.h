#pragma once
// What a behavior object's links say to the compiler: the behaviors it
// references, the objects of its global slots, the behaviors a class can see,
// and the change stamps a compiled class keeps. Reads only; a behavior whose
// links are malformed contributes what was read before the fault.
#include <cstdint>
#include <vector>

#include "data/scene.h"

namespace vm {

// The resolving references of the reference chunk, in stored order, repeats
// included.
std::vector<qb::ObjectRef> referenced_behaviors(const qb::World& world, const qb::ObjectRef& behavior);

// One entry per global slot, an empty ref where a slot has no object; empty
// unless the slot chunk's id is 2.
std::vector<qb::ObjectRef> behavior_globals(const qb::World& world, const qb::ObjectRef& behavior);

// The seeds, then every behavior reachable from them, each once, depth first
// in pre-order with the last seed's references explored first.
std::vector<qb::ObjectRef> visible_behaviors(const qb::World& world, const std::vector<qb::ObjectRef>& seeds);

// Per behavior: its change stamp, then those of the behaviors it references;
// u32 little-endian each, no header.
std::vector<std::uint8_t> change_information(const qb::World& world, const std::vector<qb::ObjectRef>& behaviors);

}  // namespace vm
