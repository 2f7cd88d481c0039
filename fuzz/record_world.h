#pragma once
// The world that the state-bytes target reads each input into, and its
// seeds are made in: a creature with a state manager and a brain of the
// class whose replicated lists hold every kind, a script object behind each
// of its script-object variables, and the managers of two objects joined
// (so that identities in the bytes can name them). Every byte of script
// memory that no value may reach is filled with a mark, which the target
// checks after each input.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "game/record/record_port.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/record_builders.h"

namespace fuzz {

class RecordWorld {
public:
    static constexpr std::uint8_t kMark = 0xA5;
    static constexpr std::uint32_t kObjectSize = 64;

    // The data are written once per process; the world is made anew for
    // each input, as the other world targets make theirs.
    RecordWorld() {
        world_ = testkit::make_world(folder());
        game::World& w = *world_;
        rw_ = &game::install_record_port(w);
        bot_ = w.copy_tree(*w.global_object(w.data.find("Actor\\Creature", "Bot")), false);
        prop_ = w.copy_tree(*w.global_object(w.data.find("Actor", "Prop")), false);
        game::join(*rw_, bot_);
        game::join(*rw_, prop_);
        brain_ = w.attach_brain(bot_, w.data.find("Behavior", "Keeper"), "Main");
        // Members past the listed variables are never written.
        std::memset(w.memory.ptr(brain_->instance.members, brain_->instance.members_size), kMark,
                    brain_->instance.members_size);
        for (const game::Replicated& r : list()) {
            if (r.kind == 0) std::memset(w.memory.ptr(brain_->instance.members + r.offset, r.value), 0, r.value);
            if (r.kind != 2) continue;
            const std::uint32_t object = w.memory.alloc(kObjectSize, 8);
            std::memset(w.memory.ptr(object, kObjectSize), kMark, kObjectSize);
            std::memcpy(w.memory.ptr(brain_->instance.members + r.offset, 4), &object, 4);
            objects_.emplace_back(object, reach(r.value));
        }
    }

    game::World& world() { return *world_; }
    game::ReplayWorld& bookkeeping() { return *rw_; }
    game::Brain& brain() { return *brain_; }
    game::GameObject* bot() { return bot_; }
    game::GameObject* prop() { return prop_; }
    const std::vector<game::Replicated>& list() const { return brain_->cls.compiled->behaviors[0].replicated; }

    // Whether every mark is still in place.
    bool marks_intact() {
        const vm::Memory& m = world_->memory;
        const std::uint8_t* members = m.read(brain_->instance.members, brain_->instance.members_size);
        for (std::uint32_t i = 0; i < brain_->instance.members_size; ++i)
            if (!listed(i) && members[i] != kMark) return false;
        for (const auto& [object, reach] : objects_) {
            const std::uint8_t* bytes = m.read(object, kObjectSize);
            for (std::uint32_t i = reach; i < kObjectSize; ++i)
                if (bytes[i] != kMark) return false;
        }
        return true;
    }

private:
    static const testkit::GameFolder& folder() {
        static testkit::GameFolder f;
        static const bool written = [] {
            testkit::SampleData d;
            testkit::add_state_manager(d, d.creature("Bot", testkit::creature_with_identity(0x16)));
            testkit::add_state_manager(d, d.actor("Prop"));
            testkit::add_replicated_class(d.builder(), "Keeper");
            f.add("Game", d);
            return true;
        }();
        (void)written;
        return f;
    }

    // How far a restore may write into the script object of each type of
    // the class table (testkit::replicated_class's order).
    static std::uint32_t reach(std::uint32_t type) {
        constexpr std::uint32_t kReach[] = {4, 0, 16, 8, 12, 36, 12, 0};
        return type < std::size(kReach) ? kReach[type] : 0;
    }
    bool listed(std::uint32_t offset) const {
        for (const game::Replicated& r : list()) {
            const std::uint32_t size = r.kind == 0 ? r.value : r.kind == 2 ? 4 : 0;
            if (offset >= r.offset && offset < r.offset + size) return true;
        }
        return false;
    }

    std::unique_ptr<game::World> world_;
    game::ReplayWorld* rw_ = nullptr;
    game::GameObject* bot_ = nullptr;
    game::GameObject* prop_ = nullptr;
    game::Brain* brain_ = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> objects_;  // script object, bytes a value may reach
};

// An input's first byte: how its bytes are read.
enum InputMode : std::uint8_t {
    kLocalForm = 0x01,  // a state of this world: handles are taken
    kNetworkFormat = 0x02,  // network play: primitive arrays travel too
};

}  // namespace fuzz
