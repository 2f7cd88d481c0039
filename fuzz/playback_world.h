#pragma once
// The world that the playback target plays each input's recording in, and
// its seeds are recorded in: the match "Duel" whose session the recording
// names, "Walker", a creature whose states hold its position, and "Prop",
// an actor with a brain of the looping class (nested calls, a wait, every
// replicated kind), each with a state manager.
#include <memory>

#include "game/record/record_port.h"
#include "game/record/replay_world.h"
#include "game/session/session_life.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/app_builders.h"
#include "testkit/game_builders.h"
#include "testkit/record_builders.h"

namespace fuzz {

class PlaybackWorld {
public:
    PlaybackWorld() {
        world_ = testkit::make_world(folder());
        rw_ = &game::install_record_port(*world_);
    }

    game::World& world() { return *world_; }
    game::ReplayWorld& bookkeeping() { return *rw_; }
    qb::ObjectRef master() const { return world_->data.find("Description\\SessionMaster", "Duel"); }

    // What the session's scripts would make: its scene begun, Walker and
    // Prop in it.
    void populate(game::SessionState& s) {
        game::World& w = *world_;
        w.scene_genesis(s.root);
        for (const auto& [path, name] : {std::pair{"Actor\\Creature", "Walker"}, std::pair{"Actor", "Prop"}}) {
            game::GameObject* o = w.copy_tree(*w.global_object(w.data.find(path, name)), false);
            if (!o) continue;
            w.scene_sessions[o] = s.root;
            w.enter_scene(o);
            if (o->name != "Prop") continue;
            game::Brain* b = w.attach_brain(o, w.data.find("Class", "Looper"), "Main");
            w.start_brain(b);
        }
    }

private:
    static const testkit::GameFolder& folder() {
        static testkit::GameFolder f;
        static const bool written = [] {
            testkit::SampleData d;
            testkit::CreatureRecord walker = testkit::creature_with_identity(0x16);
            walker.state_flags->capture_position = 1;
            testkit::add_state_manager(d, d.creature("Walker", walker));
            testkit::add_state_manager(d, d.actor("Prop"));
            testkit::add_looping_class(d.builder(), "Looper");
            testkit::add_match(d.builder(), {.master = "Duel"});
            f.add("Game", d);
            return true;
        }();
        (void)written;
        return f;
    }

    std::unique_ptr<game::World> world_;
    game::ReplayWorld* rw_ = nullptr;
};

// An input's first byte: the frame of one seek of the played scene (its
// low five bits), which way it goes, and whether the recording keeps the
// match it names (else it plays the world's own).
enum PlaybackControl : std::uint8_t {
    kSeekFrame = 0x1F,
    kSeekBack = 0x20,
    kSeekFar = 0x40,
    kOwnMaster = 0x80,
};

}  // namespace fuzz
