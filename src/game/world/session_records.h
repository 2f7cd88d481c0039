#pragma once
// The records of a session: one running match or menu flow of a world, its
// modifiers with their script hooks, its clients and slots and the
// user-interface managers its scripts show. Records are plain structures;
// game objects are referred to by pointer (objects never move), clients and
// slots are owned through unique pointers so that hooks which add or drop
// them mid-walk never move the others.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/contents.h"
#include "data/scene.h"

namespace game {

class World;
struct Brain;
struct GameObject;
struct SessionSlot;
struct SessionClient;
struct SessionRecord;

// A script method registered by a session's scripts.
struct ScriptHook {
    Brain* brain = nullptr;
    std::uint32_t method = 0;

    bool set() const { return brain && method; }
    friend bool operator==(const ScriptHook&, const ScriptHook&) = default;
};

// The session's record of one modifier object (or slot modifier).
struct SessionNode {
    GameObject* modifier = nullptr;
    std::vector<GameObject*> properties;
    std::vector<qb::ObjectRef> sub_modifiers;
    std::vector<qb::ObjectRef> extra_references;
    ScriptHook begin_hook;
    ScriptHook update_hook;
    ScriptHook set_as_master_hook;
    ScriptHook ui_manager_activate_hook;
    ScriptHook ui_manager_complete_hook;
    ScriptHook state_changed_hook;
    ScriptHook end_hook;
    SessionSlot* slot = nullptr;
    bool initialized = false;
    bool begun = false;
};

struct SessionClient {
    GameObject* object = nullptr;
    bool user_controlled = false;
    bool local = true;
    bool active = true;
    std::string player_name;
    std::string description;
    SessionSlot* slot = nullptr;
    GameObject* ui_manager = nullptr;
    std::uint32_t network_id = 0;
    std::int32_t ping = -1;
    std::uint32_t administrator = 0;
    std::int32_t kick_votes_needed = 0;
    std::vector<std::pair<std::int32_t, std::uint32_t>> votes;
    std::int32_t host_vote = 0;
};

struct SessionSlot {
    GameObject* object = nullptr;
    std::int32_t index = 0;
    std::vector<GameObject*> modifiers;
    GameObject* creature = nullptr;
    SessionClient* client = nullptr;
    bool locally_controlled = false;
    bool remote_controllable = false;
    bool client_connectable = true;
    bool begun = false;
};

struct SessionState {
    struct UiManager {
        std::string description;
        std::string autoselect;
        std::vector<qb::Guid> available;
        bool choose_fighter = false;
        qb::Guid chosen{};
        qb::Guid chosen_model{};
        bool completed = false;
        bool active = false;
        std::uint32_t remote_id = 0;
        bool edit_string = false;
        std::string user_input;
    };

    GameObject* root = nullptr;
    SessionState* master = nullptr;
    GameObject* master_description = nullptr;
    GameObject* info = nullptr;
    std::vector<qb::Guid> modifier_guids;
    bool single_player = false;
    bool requirements_pending = false;
    bool ended = false;
    std::vector<GameObject*> modifiers;
    std::vector<std::unique_ptr<SessionSlot>> slots;
    std::vector<std::unique_ptr<SessionClient>> clients;
    std::map<const GameObject*, std::unique_ptr<SessionNode>> nodes;
    GameObject* environment = nullptr;
    qb::Guid environment_guid{};
    GameObject* camera = nullptr;
    std::int32_t max_player_clients = 2;
    bool begun = false;
    std::int32_t status = 1000;
    bool scene_started = false;
    bool scene_watchers_active = false;
    std::vector<ScriptHook> slot_connect_hooks;
    std::vector<ScriptHook> slot_disconnect_hooks;
    std::map<const GameObject*, UiManager> ui_managers;
    // The parentless UI managers its scripts made, by handle: they end with it.
    std::vector<std::uint32_t> made_ui_managers;
    std::shared_ptr<SessionRecord> record;
    bool replaying = false;

    // Record slots that the world clears when their object is destroyed.
    std::vector<GameObject**> object_records;

    SessionNode* node(const GameObject* o) const;
    // The slot whose object this is, the first in slot order; null if none.
    SessionSlot* slot_of(const GameObject* slot_object) const;
    SessionClient* client_of(const GameObject* client_object) const;

private:
    // Where slot_of finds each object: slot natives ask it on every call,
    // and a session can hold thousands of slots. An entry is only a hint,
    // checked against the slot it names.
    mutable std::unordered_map<const GameObject*, std::size_t> slot_index_;
    mutable std::size_t slots_indexed_ = 0;
};

SessionState* session_of(World& world, const GameObject* object);
SessionState* master_session(SessionState* session);
bool session_joinable(World& world, SessionState* session);
const char* net_status_description(int status);

// Shares of session objects in the world's list (null when not listed).
std::shared_ptr<SessionState> listed(World& world, const SessionState* session);

}  // namespace game
