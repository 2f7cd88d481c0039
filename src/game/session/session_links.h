#pragma once
// The world services that sessions call and that the world runtime is still
// gaining (data references, resources, events, scene entry, descriptions).
// Each keeps the final name inside `standin`; when the world's own arrives
// the callers drop the namespace and this file goes.
#include <cstdint>
#include <string>
#include <vector>

#include "data/scene.h"

namespace game {

class World;
struct GameObject;

namespace standin {

// Per links chunk, its parts (ended by a 0 byte), each a list of references.
using ReferenceLists = std::vector<std::vector<std::vector<qb::ObjectRef>>>;

ReferenceLists reference_lists(const qb::World& data, const qb::ObjectRef& ref);
// The data objects a row's contents name by GUID (the byte scan).
std::vector<qb::ObjectRef> passive_references(const qb::World& data, const qb::ObjectRef& ref);
// The first part of the second links chunk of a row.
std::vector<qb::ObjectRef> actor_properties(const qb::World& data, const qb::ObjectRef& ref);

// The object a description stands for: a fighter through the world's
// fighter factory, anything else the object itself.
GameObject* new_resource(World& world, GameObject* description, const qb::Guid* guid);
// A generic event object named `name`; its handle.
std::uint32_t new_event(World& world, const std::string& name);
// Calls every relay of the object with the event handle, over a copy.
void send_event(World& world, GameObject* object, std::uint32_t event);
// Brings a parentless object into the scene roots once.
void enter_scene(World& world, GameObject* object);
// The player index; the all-AI switch makes everyone computer-controlled.
void set_user_controlled(World& world, GameObject* object, int index);

// Description readers: empty until the description records are read.
std::vector<qb::ObjectRef> required_casts(const qb::World& data, const qb::ObjectRef& master);
std::vector<qb::ObjectRef> modifier_member_casts(const qb::World& data, const qb::ObjectRef& description);
std::vector<qb::ObjectRef> fighter_models(const qb::World& data, const qb::ObjectRef& fighter_description);
std::vector<qb::ObjectRef> description_references(const qb::World& data, const qb::ObjectRef& description);

}  // namespace standin

}  // namespace game
