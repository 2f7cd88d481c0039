// A state from a peer placed into an object's timeline, as a server or a
// client receives it: matched against the object's own state (its brain
// frames compared, its position shifted), merged, held or refused. The
// bytes are never trusted: placement ends in an answer, never a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/record/net_timelines.h"
#include "game/record/replay_world.h"
#include "game/record/state_capture.h"
#include "restore_world.h"

namespace {

// An input: mode, flags, authority, significance, time (two bytes), then
// the state's bytes.
enum ReceiveMode : std::uint8_t {
    kClient = 0x02,
    kLagCompensated = 0x04,
    kVisible = 0x08,
};
constexpr std::size_t kHeader = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) return 0;
    fuzz::RestoreWorld r;
    game::ReplayWorld& rw = r.bookkeeping();
    game::World& w = r.world();
    const std::uint8_t mode = data[0];
    rw.role = mode & kClient ? game::NetRole::kClient : game::NetRole::kServer;
    game::GameObject* o = mode & fuzz::kToFighter ? r.fighter() : r.prop();
    if (mode & kVisible) w.enter_scene(o);
    w.scene_ms = 40;
    o->tick_count = 2;
    game::register_state(rw, o, {});
    game::StateManager* m = game::manager_of(rw, o);
    if (!m) return 0;
    m->lag_compensated = mode & kLagCompensated;
    game::set_lag(rw, *m, 20);
    game::NetState s;
    s.flags = data[1];
    s.authority = data[2];
    s.significance = data[3];
    s.time = std::uint32_t(data[4]) | std::uint32_t(data[5]) << 8;
    s.bytes.assign(data + kHeader, data + size);
    (void)game::net_receive_state(w, o, s, 20);
    (void)game::net_receive_state(w, o, s, 20);  // a resent copy
    game::NetState out;
    (void)game::net_newest_state(w, o, out);
    return 0;
}
