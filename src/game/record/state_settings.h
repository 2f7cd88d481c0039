#pragma once
// The two small records of the data that steer states: the settings of an
// object's state manager (its first direct "StateManager" child) and the
// flags of a creature (what its identity is made of, what its states hold).
// Records that cannot be read give the defaults for what was not read.
#include <cstdint>

namespace game {

struct GameObject;

struct ManagerSettings {
    bool client_sends = false;
    bool server_sends = true;
    bool recorded = true;
    bool lag_compensated = false;
    bool managed = true;  // recorded, server sends or client sends
    std::uint8_t authority = 1;
    std::uint8_t significance = 1;
    std::uint32_t send_class = 0;
    bool preload = false;
};

// The bits of CreatureFlags::identity.
enum IdentityFlag : std::uint32_t {
    kIdentityCreationTime = 0x02,
    kIdentitySourceGuid = 0x04,
    kIdentityName = 0x08,
    kIdentityPath = 0x40,
};

struct CreatureFlags {
    std::uint32_t identity = 0x16;
    bool capture_position = false;
    bool capture_orientation = false;
    std::uint32_t delta_ticked = 0;  // nonzero: states are stamped by delta ticks
};

// The object's first direct child of class "StateManager", or null.
const GameObject* state_manager_child(const GameObject* object);

ManagerSettings manager_flags(const GameObject* object);
CreatureFlags creature_flags(const GameObject* creature);

}  // namespace game
