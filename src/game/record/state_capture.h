#pragma once
// Capturing an object's state into its manager's timeline and giving a
// state back to its object: the script brains' variables and call frames,
// then, for a creature, its placement and physics.
//
// A state is one brain section per brain of the object (class variables,
// then the frame list), then the creature section; there is no count, no
// header and no terminator, so reader and writer walk the same brains and
// the same replicated lists.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "game/world/game_object.h"
#include "game/world/ports.h"

namespace vm {
struct ScriptMethod;
}

namespace game {

class ReplayWorld;
struct StateManager;

// Takes the object's state now into its manager's timeline. Objects without
// a direct "StateManager" child, under a menu layer, or whose manager is
// replayed are left alone.
void register_state(ReplayWorld& rw, GameObject* object, const StateCapture& capture);

// Puts the manager's object back to the state (time in the object's time
// base). `local_form`: the bytes were captured by this world, so their
// elements may name handles; bytes of a recording or a peer never do.
void restore(ReplayWorld& rw, StateManager& manager, std::uint32_t time, std::span<const std::uint8_t> bytes,
             bool local_form);

// The sections of the object's brains in a state, and the method of each
// section's innermost frame (null when its list was empty or stopped).
struct BrainSection {
    const vm::ScriptMethod* method = nullptr;
    std::vector<std::uint8_t> bytes;
};
struct SplitState {
    std::vector<BrainSection> sections;
    std::uint64_t end = 0;  // where the brain sections end
};
SplitState split_state(ReplayWorld& rw, GameObject* object, std::span<const std::uint8_t> bytes);
// The methods of the first brain's saved frames, outermost first (none when
// its list stops).
std::vector<const vm::ScriptMethod*> split_frames(ReplayWorld& rw, GameObject* object,
                                                  std::span<const std::uint8_t> bytes);

// Whether a network state may interrupt the method `from` with `to`: only
// a fighter's fall by an evasion, and its block by a counter.
bool can_state_interrupt(const GameObject* object, std::string_view from, std::string_view to);

// The three angles a creature's orientation is stored as, and the rotation
// rows built back from them.
Vec3 orientation_angles(const qb::Transform& t);
void set_orientation(qb::Transform& t, const Vec3& angles);

// The fighter's heading about the vertical axis, in 1/65536 turns, and the
// upright rotation a heading gives.
std::uint16_t heading_of(const qb::Transform& t);
void set_upright(qb::Transform& t, std::uint16_t heading);

}  // namespace game
