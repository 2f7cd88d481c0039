#pragma once
// Steering and tracing a run through TARNEK_* switches: menu keys and votes,
// handing fighters to the computer, knock-outs, teleports, ending sessions,
// dumps of the tree, the settings and memory, and the per-frame network
// trace.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/settings.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace app {

class TestDrivers {
public:
    TestDrivers(game::World& world, game::ui::AppManager& apps, const Settings& startup)
        : world_(world), apps_(apps), startup_(startup) {}
    ~TestDrivers();
    TestDrivers(const TestDrivers&) = delete;
    TestDrivers& operator=(const TestDrivers&) = delete;

    void run(std::int32_t frame);
    // wall_ms: the system clock when the step read its time.
    void net_trace(std::int32_t frame, long long wall_ms);
    void knock_out(std::int32_t frame);
    // The records the network session keeps for its peers' objects, for
    // the memory lines (none without a session).
    std::function<std::size_t()> peer_records;

private:
    void read_once();
    void net_test(std::int32_t frame);
    // Ends the match that runs and hosts the named master: match after match in one run.
    void host_again(const std::string& master_name);
    void autoplay(std::int32_t frame);
    void ko_switch(std::int32_t frame);
    void cast_vote(const std::string& argument);
    void help_cycle(std::int32_t frame);
    void snapshot_test();
    void place(std::int32_t frame);
    void tree(std::int32_t frame);
    void registry();
    void trace_projectiles();
    void credit_knock_out(game::Brain& brain, std::uint32_t by);

    game::World& world_;
    game::ui::AppManager& apps_;
    Settings startup_;
    bool read_ = false;
    std::int32_t quit_session_ = -1;
    std::int32_t change_fighter_ = -1;
    std::int32_t test_snapshot_ = -1;
    std::int32_t memory_every_ = 0;
    bool debug_registry_ = false;
    std::int32_t started_ = -1;
    bool trace_opened_ = false;
    std::FILE* trace_ = nullptr;
};

// The brain of the object's first child whose class is the named one; the
// name of a brain is that of the class it was attached from.
bool is_brain_named(const game::Brain* brain, const std::string& name);

// The state a brain is running, as the network trace prints it.
std::string state_signature(const game::GameObject* creature);

}  // namespace app
