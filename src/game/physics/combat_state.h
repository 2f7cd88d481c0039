#pragma once
// The world's combat state: the engine side of every attack record, the hits
// recorded between attacks and victims, and the data buffers that hit
// effects travel in. The attack record itself lives in script memory at
// fixed offsets that the game's scripts share.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <cstring>
#include <vector>

#include "game/physics/testers.h"
#include "vm/memory.h"

namespace game {

class World;
struct GameObject;

// Field offsets of an attack record ("CObject::CAttackInfo") in its block.
namespace attack_field {
constexpr std::uint32_t kReaction = 68;
constexpr std::uint32_t kEffectType = 72;
constexpr std::uint32_t kAttackTypes = 76;
constexpr std::uint32_t kCleared88 = 88;
constexpr std::uint32_t kPower = 92;
constexpr std::uint32_t kStartPower = 96;
constexpr std::uint32_t kEnergyChange = 100;
constexpr std::uint32_t kSecondArgument = 104;
constexpr std::uint32_t kDefault108 = 108;
constexpr std::uint32_t kCleared112 = 112;
constexpr std::uint32_t kDefault116 = 116;
constexpr std::uint32_t kDefault120 = 120;
constexpr std::uint32_t kHitPoint = 124;
constexpr std::uint32_t kEffectDirection = 136;
constexpr std::uint32_t kEffectDirection2 = 148;
constexpr std::uint32_t kTransferedMomentum = 160;
constexpr std::uint32_t kReelDirection = 172;
constexpr std::uint32_t kHitStreamCount = 192;
constexpr std::uint32_t kFlags = 196;
}  // namespace attack_field

// Flag bits of an attack record.
enum AttackFlag : std::uint8_t {
    kAttackBlocked = 0x01,
    kAttackSuper = 0x04,
    kAttackMelee = 0x08,
    kAttackNoEvade = 0x10,
    kAttackForceComboHit = 0x20,
    kAttackNoCounter = 0x80,
};

// What names one prepared attack, or one slot of its hit stream. Compared
// field by field: the decimal texts run together ("1" "23" and "12" "3"
// read the same) and would refuse hits that are not repeats.
struct AttackKey {
    std::uint32_t method = 0;
    std::uint32_t owner = 0;
    std::uint32_t argument = 0;  // 0: none
    std::int64_t slot = -1;      // -1: the attack itself, else a hit-stream slot

    // The text the traces show: the numbers run together.
    std::string text() const;
    friend bool operator==(const AttackKey&, const AttackKey&) = default;
};

struct AttackState {
    GameObject* owner = nullptr;
    std::uint32_t serial = 0;
    AttackKey key;
    bool prepared = false;
    std::vector<GameObject*> stream_victims;
};

struct AttackConnection {
    std::uint32_t serial = 0;
    GameObject* owner = nullptr;
    GameObject* victim = nullptr;
};

struct CombatState {
    static constexpr std::size_t kMaxConnections = 256;

    std::map<std::uint32_t, AttackState> attacks;
    std::vector<AttackConnection> connections;  // newest first
    std::map<std::uint32_t, Tester> testers;  // by tester id
    // Single-collision handle -> (tester id, collision index); the index is
    // looked up again at each use. (The combat natives' `collision_infos`.)
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> singles;
    // Simple-physics property -> the tester id of its results.
    std::map<const GameObject*, std::uint32_t> keys;
    std::map<const GameObject*, std::vector<AttackKey>> hit_lists;
    std::uint32_t next_serial = 1;
    std::map<std::uint32_t, std::vector<std::uint8_t>> data_buffers;

    struct DangerTimer {
        float delay = 0.0f;
        std::uint32_t stamp = 0;
    };
    std::map<const GameObject*, DangerTimer> danger_timers;  // by danger property

    // The store's fighters in store order. The fighter flag is fixed when an
    // object is made and the store only grows, so only objects made since
    // the last look are looked at; registration and destruction are read
    // live at each use.
    std::vector<GameObject*> fighters;
    std::size_t fighters_scanned = 0;

    // The fighters of the scene in scene order, kept for one tick: made
    // again when the frame, the store, a destruction or a scene change
    // (numbering, parenting) says the scene may differ. Teams are read live.
    struct SceneFighters {
        bool made = false;
        std::uint32_t frame = 0;
        std::size_t objects = 0;
        std::size_t roots = 0;
        std::uint64_t serial = 0;
        std::uint64_t generation = 0;
        std::vector<GameObject*> list;
        std::vector<GameObject*> walk;  // the scene's objects, the walk's buffer
    };
    SceneFighters scene_fighters;
};

// The address of a record field; a record near the top of the address
// space raises the memory error instead of wrapping onto low memory.
std::uint32_t field_address(std::uint32_t record, std::uint32_t offset);

template <class T>
T read_field(const vm::Memory& memory, std::uint32_t record, std::uint32_t offset) {
    T v;
    std::memcpy(&v, memory.read(field_address(record, offset), sizeof(T)), sizeof(T));
    return v;
}

template <class T>
void write_field(vm::Memory& memory, std::uint32_t record, std::uint32_t offset, T v) {
    std::memcpy(memory.ptr(field_address(record, offset), sizeof(T)), &v, sizeof(T));
}

// The world's combat state, made on first use.
CombatState& combat(World& world);
// The store's fighters, brought up to date with the objects made since.
const std::vector<GameObject*>& store_fighters(World& world);
// The byte buffer of a script data value, empty on first use.
std::vector<std::uint8_t>& cdata_bytes(World& world, std::uint32_t id);

// The record's engine-side state, or null when it has none yet.
AttackState* attack_state(World& world, std::uint32_t record);

}  // namespace game
