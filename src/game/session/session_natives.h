#pragma once
// What the session natives share: the call's session and scene, the calling
// brain, and the GUID blocks and pools of script memory. Internal to the
// session natives.
#include <cstdint>
#include <string>
#include <vector>

#include "data/contents.h"
#include "game/world/session_records.h"
#include "game/world/native_call.h"

namespace game {

class World;
struct Brain;
struct GameObject;

void register_session_natives(World& world);

namespace session_natives {

// Stores fn under the text (insert or replace).
// The session the call works on: self's, the calling brain's object's, the
// current one; null when none.
SessionState* call_session(const NativeContext& c);
// Only the first step of that search: the session of self.
SessionState* self_session(const NativeContext& c);
// The scene object a session-scene native works on.
GameObject* call_scene(const NativeContext& c);
Brain* calling_brain(const NativeContext& c);

void ret_object(const NativeContext& c, const GameObject* o);
// NumSlot() and Slot(int) of the call's session, for the session and its modifiers.
void num_slot(const NativeContext& c);
void slot_at(const NativeContext& c);
void ret_text(const NativeContext& c, const std::string& text);  // 0 for an empty text

// A new passing "CObject::CGUID" block holding g (a native returns it); its
// address.
std::uint32_t new_guid_block(World& world, const qb::Guid& g);
// The 16 bytes at a script address; raises the script-memory error.
qb::Guid read_guid(World& world, std::uint32_t address);
// The GUIDs of a pool block, the whole array checked before anything is read.
std::vector<qb::Guid> read_guid_pool(World& world, std::uint32_t pool);
// Fills a pool block with a fresh array holding the GUIDs.
void write_guid_pool(World& world, std::uint32_t pool, const std::vector<qb::Guid>& guids);

void register_modifier_natives(World& world);
void register_environment_natives(World& world);
void register_slot_natives(World& world);
// The session natives with the client, event and description natives that
// stand among them in registration order.
void register_session_group(World& world);
void register_client_queries_before(World& world);  // NewClient, LastClient, Client(int)
void register_client_queries_after(World& world);   // ControllingClient, NumClients, NumPlayersAfterPopulation
void register_client_natives(World& world);
void register_event_natives(World& world);
void register_ui_natives(World& world);
void register_description_natives(World& world);
void register_is_member_of(World& world);
void register_scene_natives(World& world);

}  // namespace session_natives

}  // namespace game
