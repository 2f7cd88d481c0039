#pragma once
// The bytes of a state: the buffer a state is written into and read from,
// and the encoding of each piece that goes into it (squeezed integers,
// references to other objects, the replicated variables of a script class,
// the physics part of a fighter). All numbers are little-endian, floats
// binary32, with no padding anywhere.
//
// A state has two forms that differ only in how a reference is written:
// local form names the object by its handle (valid in this world only, and
// listed in the state's links), network form by the identity of the object's
// state manager, which a peer or a later run finds again.
//
// Reading never fails: a read past the end yields zeros, and the position
// moves to the end. Only script-memory accesses may throw (vm::MemoryError,
// for an address outside script memory).
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "game/world/game_object.h"
#include "vm/vmcode.h"

namespace vm {
struct ScriptClass;
}

namespace game {

class ReplayWorld;
struct LocalState;

// One element written in local form: where its tag byte lies and the handle.
struct StateLink {
    std::uint64_t offset = 0;
    std::uint32_t handle = 0;
    friend bool operator==(const StateLink&, const StateLink&) = default;
};

class Packer {
public:
    Packer() = default;
    explicit Packer(std::vector<std::uint8_t> state) : bytes(std::move(state)) {}

    std::vector<std::uint8_t> bytes;
    std::uint64_t pos = 0;  // the next byte to read
    // Writing: elements in local form. Reading: a kind-3 element (a handle)
    // is taken only when set, for a state this world captured itself; bytes
    // from a peer or a file never name a handle of ours.
    bool local_form = false;
    std::vector<StateLink> links;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { append(&v, 2); }  // little-endian hosts only (data/byte_order.h)
    void u32(std::uint32_t v) { append(&v, 4); }
    void f32(float v) { append(&v, 4); }
    void raw(std::span<const std::uint8_t> b) { append(b.data(), b.size()); }
    void squeezed(std::uint32_t v);
    // Inline: a capture appends every variable, most of them a few bytes
    // long. An insert copies into the room it makes; a resize would zero it
    // first.
    void append(const void* src, std::size_t n) {
        const auto* from = static_cast<const std::uint8_t*>(src);
        bytes.insert(bytes.end(), from, from + n);
    }

    // The next n bytes into dst; when fewer remain, dst is zero-filled and
    // the position moves to the end. Inline: a restore takes every variable
    // through it.
    void take(void* dst, std::uint64_t n) {
        if (n > remaining()) [[unlikely]] {
            std::memset(dst, 0, n);
            pos = bytes.size();
            return;
        }
        std::memcpy(dst, bytes.data() + pos, n);
        pos += n;
    }
    std::uint8_t ru8() {
        std::uint8_t v;
        take(&v, 1);
        return v;
    }
    std::uint16_t ru16() {
        std::uint16_t v;
        take(&v, 2);
        return v;  // little-endian hosts only (data/byte_order.h)
    }
    std::uint32_t ru32() {
        std::uint32_t v;
        take(&v, 4);
        return v;
    }
    float rf32() { return std::bit_cast<float>(ru32()); }
    // 0, with the position at the end, when the prefix or its value is cut.
    std::uint32_t rsqueezed();

    std::uint64_t remaining() const { return pos < bytes.size() ? bytes.size() - pos : 0; }
    bool at_end() const { return pos >= bytes.size(); }
};

// References to objects. 0 names no object.
void add_element(ReplayWorld& rw, Packer& p, std::uint32_t handle);
// The handle the element names in this world, 0 for none.
std::uint32_t extract_element(ReplayWorld& rw, Packer& p);

// The kind of value a script-object variable of that type name holds (0 to 7).
enum class ValueKind : std::uint8_t {
    kNone = 0,
    kText = 1,
    kData = 2,
    kGuid = 3,
    kGuidPool = 4,
    kVector = 5,
    kCoordinateSystem = 6,
    kPrimitiveArray = 7,
};
ValueKind value_kind(const ReplayWorld& rw, std::string_view type_name);

using Replicated = vm::CompiledMethod::Replicated;

// The variables of one replicated list, at `base` (an instance's members or a
// frame) with the element handles that kinds 3 and 4 index.
void add_variables(ReplayWorld& rw, Packer& p, const vm::ScriptClass& cls, const std::vector<Replicated>& list,
                   std::uint32_t base, const std::vector<std::uint32_t>& handles);
// Reads them back into script memory; kinds 3 and 4 write the handle list.
void extract_variables(ReplayWorld& rw, Packer& p, const vm::ScriptClass& cls, const std::vector<Replicated>& list,
                       std::uint32_t base, std::vector<std::uint32_t>& handles);

// The physics part of a fighter.
struct FighterState {
    Vec3 momentum{};
    Vec3 carried_momentum{};
    Vec3 position{};
    std::uint16_t heading = 0;  // about the vertical axis, in 1/65536 turns
    float gravity_multiplier = 1.0f;
    float gravity_recover = 1.0f;
    float turn_speed = 0.0f;
    float walk_speed = 0.0f;
    float guide_strength = 0.0f;
    std::uint8_t jumping = 0;
    std::uint8_t skip_fighter_collision = 0;
    std::uint8_t resting_on_floor = 0;
    std::uint32_t last_actor_hit = 0;  // handles, 0 for none
    std::uint32_t last_actor_hit_by = 0;
    std::uint32_t guide_mode = 0;  // 0 none, 1 last actor hit, 2 last actor hit by, 3 best melee target
    std::int32_t guide_count = -1;
    std::uint32_t invulnerability_frames = 0;
    friend bool operator==(const FighterState&, const FighterState&) = default;
};

// The flags word that opens the physics part.
enum PhysicsFlag : std::uint16_t {
    kHitFollows = 0x0001,
    kHitByFollows = 0x0002,
    kGravityFollows = 0x0004,
    kCarriedFollows = 0x0008,
    kMomentumFollows = 0x0010,
    kJumping = 0x0020,
    kSkipFighterCollision = 0x0040,
    kRestingOnFloor = 0x0080,
    kTurnSpeedFollows = 0x0100,
    kWalkSpeedFollows = 0x0200,
    kGuideModeMask = 0x0C00,
    kInvulnerabilityFollows = 0x1000,
};
constexpr int kGuideModeShift = 10;

void encode_physics(ReplayWorld& rw, Packer& p, const FighterState& state, bool hit_state_seen);
// Fields the bytes leave out take their defaults; a float that is not
// finite keeps the value `current` has (the fighter as it is now).
FighterState decode_physics(ReplayWorld& rw, Packer& p, const FighterState& current = {});

// The network form of a state captured here: each link's element written
// by identity, and the physics part written again with its heading as a
// restore followed by a capture would give it. The result has no links.
std::vector<std::uint8_t> repack_state(ReplayWorld& rw, const LocalState& state, bool hit_state_seen);

// Every handle a local-form state names: its links and the elements of its
// physics part (which are in no link).
void state_handles(const LocalState& state, std::vector<std::uint32_t>& out);

}  // namespace game
