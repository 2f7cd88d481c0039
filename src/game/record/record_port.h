#pragma once
// The world's recording and replay port: the replay bookkeeping of one world
// (ReplayWorld), which the port owns, so that a world that ends leaves
// nothing behind and two worlds share nothing. The front end installs it in
// every run mode; a world without it answers as a single-player game.
#include <memory>

#include "game/record/replay_world.h"
#include "game/world/ports.h"

namespace game {

class World;

class RecordPort final : public ReplayPort {
public:
    explicit RecordPort(World& world);

    ReplayWorld& bookkeeping() { return *rw_; }

    NetRole net_role() override { return rw_->role; }
    bool locally_controlled(const GameObject* object) override;
    void set_locally_controlled(GameObject* object, bool local) override;
    void set_instance_number(GameObject* object, std::int32_t number) override;
    void append_creature_id(GameObject* creature, GameObject* other) override;
    void register_state(GameObject* object, const StateCapture& capture) override;
    void register_last_state(GameObject* object, LastState mark) override;
    void request_correction(GameObject* object) override;
    std::vector<NetManager> net_managers() override;
    void destroying(GameObject* object) override;
    void temporal_update(GameObject* scene) override;
    bool creature_state_tick(GameObject* creature) override;
    void creature_state_tick_end(GameObject* creature) override;
    bool held(GameObject* fighter) override;
    bool driven(const GameObject* object) override;
    void set_time(GameObject* creature, std::uint32_t ms) override;
    bool delta_ticked(const GameObject* creature) override;
    void delta_tick(GameObject* creature) override;
    bool net_format() override { return replay_net_format(*rw_); }
    void session_begun(SessionState& session) override;
    void session_ended(SessionState& session) override;
    void update() override;
    void after_pass() override;
    SessionState* session() override { return replay_session(*rw_); }
    bool replaying() override { return game::replaying(*rw_); }

private:
    // Shared with the world's reclaim hook, which holds it weakly: a port
    // replaced by another leaves a hook that names nothing.
    std::shared_ptr<ReplayWorld> rw_;
};

// Makes the world's port a RecordPort (when it is not one already); its
// bookkeeping.
ReplayWorld& install_record_port(World& world);
// The bookkeeping of the world's RecordPort, or null when another port is
// installed.
ReplayWorld* replay_world(World& world);
// Ends what the bookkeeping follows (a playback, a recording), as at the
// end of its session.
void forget_replay_objects(World& world);

}  // namespace game
