#pragma once
// The life of a session: started from descriptions, its modifiers made and
// initialised, begun (master hook, then the begin hooks), updated once per
// world tick, ended (its objects queued for destruction) and purged once its
// root object is gone.
#include <cstdint>
#include <memory>
#include <vector>

#include "data/scene.h"
#include "game/world/session_records.h"

namespace game {

class World;
struct GameObject;

SessionState* start_session(World& world, const std::vector<qb::ObjectRef>& descriptions);
void begin_session(World& world);
void update_session(World& world);
void end_session(World& world, SessionState& session);
void end_session_object(World& world, GameObject* object);
void destroy_all_sessions(World& world);
SessionNode* add_session_modifier(World& world, GameObject* object);
bool master_requirements_met(World& world, const SessionState& session);

// Shared with the session natives.
std::shared_ptr<SessionState> new_session(World& world, const char* name);
SessionNode* make_node(World& world, SessionState& session, GameObject* object);
void initialize_node(World& world, SessionState& session, SessionNode& node);
void begin(World& world, SessionState& session);
// Calls a set hook; with_handle passes the handle as its one argument.
void call_hook(World& world, const ScriptHook& hook, std::uint32_t handle, bool with_handle);
// Makes `child` a child of `parent`: out of its former parent's children,
// appended to the new parent's. What is in the scene may change with it, so
// the affector list is rebuilt.
void reparent(World& world, GameObject* parent, GameObject* child);

// The most steps one re-read walk over `modifiers` or `slots` takes: hooks
// that keep growing the list end the walk with a script-error line.
inline constexpr std::size_t kMaxWalk = 10000;

}  // namespace game
