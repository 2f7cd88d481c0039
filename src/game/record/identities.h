#pragma once
// Identities: what names a managed object's states in a recording and on
// the other machines of a network game, built from what both sides share
// (the object's place in the tree, its name, the GUID of the data object it
// was made from, its creation time, numbers and identities its scripts add,
// the session description and slot it belongs to). An identity is bytes,
// not a text: its parts end with a zero byte or are binary, and it is
// compared whole.
#include <cstdint>
#include <string>

#include "data/contents.h"

namespace game {

class ReplayWorld;
struct GameObject;

std::string build_id(ReplayWorld& rw, const GameObject* object);

// Numbers a script gives its object: the digits of each number given, in
// turn, and one zero byte.
void set_instance_number(ReplayWorld& rw, const GameObject* object, std::int32_t n);
// Another creature's identity, added to the object's in network play.
void append_creature_id(ReplayWorld& rw, const GameObject* object, const GameObject* other);

// The 16 bytes in stored order as lower-case hex, 8-4-4-16 digits.
std::string guid_text(const qb::Guid& guid);
// The identity for a trace line: bytes outside 32..126 shown as '.'.
std::string printable(std::string_view identity);

}  // namespace game
