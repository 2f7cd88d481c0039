#pragma once
// The orders a creature's scripts queue for it, their priority order, the
// per-tick choice of the active order and the calls of the order hooks.
#include <cstdint>

namespace game {

class World;
struct GameObject;

// Order kinds; a mask of kinds is their bitwise or.
enum CommandKind : std::int32_t {
    kCommandMoveTo = 2,
    kCommandLookAt = 4,
    kCommandReserved = 8,  // takes part in the choice and the trim, never issued
    kCommandAttack = 16,
    kCommandAcquire = 32,
};

// Every kind that takes part in the choice of the active order.
constexpr std::uint32_t kCommandKinds = 0x3e;

// Recomputes the weights and the priority order of the queue.
void sort_commands(World& world, GameObject& o);

// Whether the object forgets old orders: a command-manager property whose
// data names a forget modifier.
bool reads_forget_mode(World& world, GameObject& o);

// Registers the queue's natives (hooks, issue, forget).
void register_command_natives(World& world);

}  // namespace game
