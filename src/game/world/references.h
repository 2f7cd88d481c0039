#pragma once
// How game data links objects: lists of stored references in an object's
// links, reference objects that stand for a copy of another data tree, and
// object-reference placeholders that ask for one.
#include <cstdint>
#include <vector>

#include "data/contents.h"
#include "data/scene.h"

namespace game {

class World;
struct GameObject;

struct ReferenceFlags {
    std::uint32_t placement = 0;  // 0: under the reference's local placement, else its world placement
    std::uint32_t mode = 0;
    bool add = false;         // the result enters the scene
    bool deactivate = false;  // the result is not listed
};

// One list of reference groups per chunk of a row's links.
using ReferenceGroup = std::vector<qb::ObjectRef>;
using ReferenceList = std::vector<ReferenceGroup>;

// The reference record of an object's data row; false when there is none.
bool read_reference(const GameObject* o, ReferenceFlags& flags, qb::Guid& target, bool& rename);

// The reference lists of a data row; what was read before a fault.
std::vector<ReferenceList> reference_lists(const qb::World& data, const qb::ObjectRef& ref);

// The data objects a row's contents name by GUID, found by a byte scan.
std::vector<qb::ObjectRef> passive_references(const qb::World& data, const qb::ObjectRef& ref);

// The placed copy of a reference's target, or null.
GameObject* reference_target(World& world, GameObject* r, const ReferenceFlags& flags, const qb::Guid& target,
                             bool rename);

}  // namespace game
