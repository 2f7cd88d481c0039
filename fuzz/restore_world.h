#pragma once
// The world that the restore target gives each input to, and its seeds are
// captured in: a prop and a fighter, each with a state manager and a brain
// of the looping class (nested calls, a wait, every replicated kind), run a
// few steps so that its frames are deep.
#include <memory>

#include "game/record/record_port.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/record_builders.h"

namespace fuzz {

class RestoreWorld {
public:
    RestoreWorld() {
        world_ = testkit::make_world(folder());
        game::World& w = *world_;
        rw_ = &game::install_record_port(w);
        prop_ = start(w.copy_tree(*w.global_object(w.data.find("Actor", "Prop")), false));
        fighter_ = start(w.copy_tree(*w.global_object(w.data.find("Actor\\Creature", "Flat")), false));
        fighter_->has_fighter_stats = true;
    }

    game::World& world() { return *world_; }
    game::ReplayWorld& bookkeeping() { return *rw_; }
    game::GameObject* prop() { return prop_; }
    game::GameObject* fighter() { return fighter_; }

private:
    static const testkit::GameFolder& folder() {
        static testkit::GameFolder f;
        static const bool written = [] {
            testkit::SampleData d;
            testkit::add_state_manager(d, d.actor("Prop"));
            testkit::CreatureRecord flat = testkit::creature_with_identity(0x16);
            flat.rate = 0;
            flat.state_flags->capture_position = 1;
            flat.state_flags->capture_orientation = 1;
            testkit::add_state_manager(d, d.creature("Flat", flat));
            testkit::add_looping_class(d.builder(), "Looper");
            f.add("Game", d);
            return true;
        }();
        (void)written;
        return f;
    }
    game::GameObject* start(game::GameObject* o) {
        game::World& w = *world_;
        game::Brain* b = w.attach_brain(o, w.data.find("Class", "Looper"), "Main");
        w.start_brain(b);
        for (int i = 0; i < 4; ++i) (void)b->executor->pulse();
        return o;
    }

    std::unique_ptr<game::World> world_;
    game::ReplayWorld* rw_ = nullptr;
    game::GameObject* prop_ = nullptr;
    game::GameObject* fighter_ = nullptr;
};

// An input's first byte: which object takes the state, and how it reads.
enum RestoreMode : std::uint8_t {
    kToFighter = 0x01,
    kLocalState = 0x02,  // a state of this world: handles are taken
};

}  // namespace fuzz
