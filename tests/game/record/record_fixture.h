#pragma once
// A world for the recording tests, with its real replay port: creatures
// with and without a state manager, made from data (so that they have a
// source GUID), and the class whose replicated lists hold every kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/record/record_port.h"
#include "game/record/replay_world.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/record_builders.h"

namespace record_test {

// The data: "Bot" (a creature with a state manager), "Mute" (a creature
// whose state manager sends and records nothing), "Plain" (a creature with
// none), "Prop" (an actor with a state manager) and the class "Keeper".
inline testkit::SampleData sample_data() {
    testkit::SampleData d;
    const auto bot = d.creature("Bot", testkit::creature_with_identity(0x16));
    testkit::add_state_manager(d, bot);
    const auto mute = d.creature("Mute", testkit::creature_with_identity(0x16));
    testkit::StateManagerRecord silent;
    silent.client_sends = silent.server_sends = silent.recorded = 0;
    testkit::add_state_manager(d, mute, silent);
    d.creature("Plain", testkit::creature_with_identity(0x16));
    const auto prop = d.actor("Prop");
    testkit::add_state_manager(d, prop);
    testkit::add_replicated_class(d.builder(), "Keeper");
    return d;
}

// The sample data with the looping class "Looper" (its class object of
// path "Class") and "Flat", a creature without a tick period whose states
// hold its position and orientation. `looper`: where the class object's
// index goes.
inline testkit::SampleData looping_data(std::uint32_t* looper = nullptr) {
    testkit::SampleData d = sample_data();
    const auto cls = testkit::add_looping_class(d.builder(), "Looper");
    if (looper) *looper = cls.index();
    testkit::CreatureRecord flat = testkit::creature_with_identity(0x16);
    flat.rate = 0;
    flat.state_flags->capture_position = 1;
    flat.state_flags->capture_orientation = 1;
    testkit::add_state_manager(d, d.creature("Flat", flat));
    return d;
}

class RecordWorld {
public:
    explicit RecordWorld(const testkit::SampleData& data = sample_data()) {
        folder_.add("Game", data);
        world_ = testkit::make_world(folder_);
        rw_ = &game::install_record_port(*world_);
    }

    game::World& w() { return *world_; }
    game::ReplayWorld& rw() { return *rw_; }

    // A fresh object made from the data row of that name (with its children).
    game::GameObject* make(const std::string& name, const std::string& class_path = "Actor\\Creature") {
        const qb::ObjectRef ref = world_->data.find(class_path, name);
        EXPECT_TRUE(ref) << name;
        game::GameObject* o = world_->copy_tree(*world_->global_object(ref), false);
        EXPECT_TRUE(o) << name;
        return o;
    }

private:
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::ReplayWorld* rw_ = nullptr;
};

}  // namespace record_test
