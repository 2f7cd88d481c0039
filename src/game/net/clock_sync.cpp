// Clock synchronisation: a client keeps the scene clock of its match close
// to the server's. It samples the server's scene time, filters the round
// trips (a sample slower than the estimate is late and only raises the
// estimate), and corrects its clock gradually through the frame step, or at
// once when it is more than a second off.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game/net/net_session.h"
#include "game/record/net_timelines.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace {

constexpr std::uint32_t kClockAnswersPerSecond = 10;
// A pending correction beyond this is not spread over frames: a clock
// that far off jumps instead.
constexpr std::int32_t kMaxClockAdjustMs = 2000;
constexpr std::uint32_t kMaxFrameMs = 2000;
// How many of the newest samples an answer may belong to.
constexpr std::uint8_t kSamplesInFlight = 8;

}  // namespace

float NetSession::lag_of(const Peer& peer) const {
    if (!peer.clock_object) return 0.5f * peer.rtt_ms + 10.0f;
    const float rate = float(world_.scene_clock(world_.clock_key(peer.clock_object)).rate);
    return rate * peer.rtt_ms * 0.5f + 10.0f;
}

void NetSession::send_clock(std::uint32_t now) {
    if (peers_.empty()) return;
    ++clock_serial_;
    SessionWriter w;
    w.u8(kClockSample);
    w.u32(now);
    w.u8(clock_serial_);
    w.squeezed(std::uint32_t(master ? master->status : 1000));
    send(peers_.front(), net::Channel::kUnsequenced, std::move(w.bytes));
    last_clock_ms_ = now;
}

void NetSession::on_clock(Peer& peer, const net::Packet& packet, std::uint32_t now) {
    if (role_ == NetRole::kServer) {
        // A flood of samples gets a bounded number of answers.
        if (now - peer.clock_window_ms >= 1000) {
            peer.clock_window_ms = now;
            peer.clock_answers = 0;
        }
        if (peer.clock_answers >= kClockAnswersPerSecond) return;
        ++peer.clock_answers;
        answer_clock(peer, packet);
        return;
    }
    if (role_ == NetRole::kClient) use_clock_answer(peer, packet, now);
}

void NetSession::answer_clock(Peer& peer, const net::Packet& packet) {
    WireCursor in(packet.bytes, 1);
    std::uint32_t client_time = in.u32();
    if (!in.ok()) client_time = 0;
    const std::uint8_t serial = packet.bytes.size() > 5 ? packet.bytes[5] : 0;
    GameObject* object = clock_object(peer);
    SessionWriter w;
    w.u8(kClockSample);
    w.u32(client_time);
    w.u32(object ? world_.precise_ms_of(object) : 0);
    w.u8(serial);
    send(peer, net::Channel::kUnsequenced, std::move(w.bytes));
}

void NetSession::use_clock_answer(Peer& peer, const net::Packet& packet, std::uint32_t now) {
    if (packet.bytes.size() < 10) return;
    GameObject* object = clock_object(peer);
    if (!object) return;
    WireCursor in(packet.bytes, 1);
    const std::uint32_t echoed = in.u32();
    const std::uint32_t server_ms = in.u32();
    // Samples go out every 200 ms until one is answered: with a round trip
    // longer than that, the answer to the newest sample never comes before
    // the next one leaves. An answer to any of the last few samples is
    // taken, as long as it is newer than the last one taken; its round
    // trip is measured from the time it echoes.
    const std::uint8_t serial = in.u8();
    const std::uint8_t age = std::uint8_t(clock_serial_ - serial);
    if (age >= kSamplesInFlight || (clock_synced_ && age >= std::uint8_t(clock_serial_ - answered_serial_))) return;
    const std::int32_t r = std::int32_t(now - echoed);
    if (r < 0) return;
    answered_serial_ = serial;

    if (r > rtt_ms_) {
        rtt_ms_ += 25;
        ++counters.late_samples;
        return;
    }
    if (double(rtt_ms_) > 1.5 * r) rtt_ms_ = std::int32_t(1.5 * r + 50);

    GameObject* key = world_.clock_key(object);
    World::SceneClock& clock = world_.scene_clock(key);
    const std::int64_t est = std::int64_t(server_ms) + std::int64_t(r * 0.5 * clock.rate);
    clock_synced_ = true;
    if (config_.flow && !clock.started) {
        // The match's clock starts at the server's time.
        clock.initial_ms = std::uint32_t(std::clamp<std::int64_t>(est, 0, 0xFFFFFFFF));
        return;
    }

    const std::int64_t here = std::int64_t(world_.scene_ms_of(object)) + clock_adjust_ms;
    double d = double(est - here);
    if (std::fabs(d) > 1000) {
        ++counters.clock_jumps;
        if (config_.flow) {
            std::printf("net: scene clock set from %lld to %lld ms\n", static_cast<long long>(here),
                        static_cast<long long>(est));
            std::fflush(stdout);
        }
        if (config_.flow && est > 0) {
            world_.set_initial_scene_time(key, std::uint32_t(std::min<std::int64_t>(est, 0xFFFFFFFF)));
            clock_adjust_ms = 0;
            return;
        }
    } else {
        // Small errors are taken in part: samples jitter by more than they
        // say about the clock.
        if (std::fabs(d) < 120) d /= 2;
        if (std::fabs(d) < 40) d /= 2;
        if (std::fabs(d) < 10) d /= 2;
    }
    const std::int64_t pending = std::int64_t(clock_adjust_ms) + std::int64_t(d);
    clock_adjust_ms = std::int32_t(std::clamp<std::int64_t>(pending, -kMaxClockAdjustMs, kMaxClockAdjustMs));
}

std::uint32_t NetSession::frame_ms(std::uint32_t step) {
    const std::int64_t total = std::int64_t(step) + clock_adjust_ms;
    const std::int64_t result = std::clamp<std::int64_t>(total, 0, kMaxFrameMs);
    clock_adjust_ms = std::int32_t(clock_adjust_ms - (result - std::int64_t(step)));
    return std::uint32_t(result);
}

void net_align_creature_time(World& world, GameObject* creature) {
    if (!creature || net_role(world) == NetRole::kNone) return;
    const std::uint32_t rate = world.creature_rate(creature);
    const std::uint32_t t = world.scene_ms_of(creature);
    if (rate != 0 && t >= creature->tick_base) creature->tick_count = (t - creature->tick_base) / rate;
}

void NetPlayPort::align_creature_time(GameObject* creature) {
    if (session) net_align_creature_time(session->world(), creature);
}

}  // namespace game
