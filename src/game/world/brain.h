#pragma once
// A brain: one script behavior running for one game object, with its own
// loaded copy of its class's code (the class it shares with the behavior's
// other brains), its instance and its executor.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/scene.h"
#include "vm/executor.h"
#include "vm/script.h"

namespace game {

class World;
struct GameObject;

struct Brain {
    // First: the executor knows the class by its address and keeps the
    // direct natives of its imports there, so every brain finds its own;
    // the bindings behind them are the compiled class's, which the
    // behavior's brains share.
    vm::ScriptClass cls;
    vm::Instance instance;
    std::unique_ptr<vm::Executor> executor;
    GameObject* object = nullptr;
    std::map<std::string, std::uint32_t> reference_cache;  // "kind:name" -> address
    std::map<std::uint32_t, std::uint32_t> final_instances;
    std::vector<std::uint32_t> behavior_ids;
    std::uint64_t own_behaviors = 0;
    std::vector<std::string> behavior_names;
    bool started = false;
    bool start_at_once = true;
    std::int32_t property_flag = -1;
    std::uint32_t rate = 0;
    bool registered = false;
    bool blocks_released = false;  // members and class code given back
    // The instance blocks made for it (members, finals): (address, length).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> owned_blocks;
    std::vector<qb::ObjectRef> globals;

    bool stopped() const { return instance.stop; }
    // Runs a method found by declaration text ("float NormalizedHealth()")
    // synchronously; bytes grows to the method's argument block and holds its
    // result afterwards. False when it could not run or raised.
    bool call(World& world, const std::string& name, std::vector<unsigned char>& bytes);
    // Runs the method with this handle (resolved against the current state
    // when virtual) with bytes after its result area; bytes is not changed.
    bool call_handle(World& world, unsigned handle, std::span<const unsigned char> bytes);
};

// One pulse of a running brain; a script error stops that brain only.
void pulse(World& world, Brain* brain);
// The two pulses owed after a call that restarted the executor.
void settle(World& world, Brain& brain, unsigned long long start_count);

// The method to run for m: a virtual one resolved against the state the
// brain's executor is in (its innermost state frame, else its method).
vm::ScriptMethod* resolve_in_state(Brain& brain, vm::ScriptMethod* m);

// What an executor property of the data asks for.
struct ExecutorClass {
    qb::ObjectRef behavior;
    std::string entry = "Entry";
    std::uint32_t rate = 0;
    bool start_at_once = true;
    std::uint8_t second_flag = 1;
};

ExecutorClass executor_class(const qb::World& data, const qb::ObjectRef& property);

}  // namespace game
