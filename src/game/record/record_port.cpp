#include "game/record/record_port.h"

#include "game/record/identities.h"
#include "game/record/state_settings.h"
#include "game/world/world.h"

namespace game {

RecordPort::RecordPort(World& world) : rw_(std::make_shared<ReplayWorld>(world)) {
    world.address_holders.push_back([held = std::weak_ptr<ReplayWorld>(rw_)](std::vector<std::uint32_t>& out) {
        if (const std::shared_ptr<ReplayWorld> rw = held.lock()) rw->held_handles(out);
    });
}

bool RecordPort::locally_controlled(const GameObject* object) { return game::locally_controlled(*rw_, object); }

void RecordPort::set_locally_controlled(GameObject* object, bool local) {
    game::set_locally_controlled(*rw_, object, local);
}

void RecordPort::set_instance_number(GameObject* object, std::int32_t number) {
    game::set_instance_number(*rw_, object, number);
}

void RecordPort::append_creature_id(GameObject* creature, GameObject* other) {
    game::append_creature_id(*rw_, creature, other);
}

void RecordPort::destroying(GameObject* object) { replay_destroying(*rw_, object); }

bool RecordPort::delta_ticked(const GameObject* creature) { return creature_flags(creature).delta_ticked != 0; }

void RecordPort::update() {
    // Objects join while something records, plays or exchanges their states.
    if (!rw_->record && rw_->role == NetRole::kNone) return;
    join_pass(*rw_);
}

ReplayWorld& install_record_port(World& world) {
    if (ReplayWorld* rw = replay_world(world)) return *rw;
    auto port = std::make_shared<RecordPort>(world);
    world.replay = port;
    return port->bookkeeping();
}

ReplayWorld* replay_world(World& world) {
    auto* port = dynamic_cast<RecordPort*>(world.replay.get());
    return port ? &port->bookkeeping() : nullptr;
}

void forget_replay_objects(World& world) {
    if (ReplayWorld* rw = replay_world(world)) forget(*rw);
}

}  // namespace game
