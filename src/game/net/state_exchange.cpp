// State exchange: which object states a peer gets each frame, their
// acknowledgements, the announcement of server ids to clients, the
// requests a client makes for ids it lacks and for states it awaits, and
// deletions on the server's word.
//
// The scheduler weighs how long a state has waited against how urgent it
// is: a repeated state backs off, a spent byte budget stretches every
// threshold, and distant or less significant objects wait longer.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>

#include "data/switches.h"
#include "game/net/net_session.h"
#include "game/record/net_timelines.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace {

// Milliseconds indexed by send class: class 0 repeats an acknowledged state after 10000, class 4
// after 400. The receiver uses the same table to time its acknowledgements.
constexpr std::array<std::uint32_t, 5> kKeepAlive{10000, 5000, 1000, 700, 400};
// Indexed by the repeats of a record; the last two entries are equal, so the back-off stops
// growing at 6.
constexpr std::array<float, 8> kWeight{1, 18, 30, 70, 125, 200, 500, 500};
// Indexed by significance. A smaller factor lowers the send threshold, so significance 3 goes out
// soonest.
constexpr std::array<float, 4> kSignificance{1.0f, 0.6f, 0.3f, 0.2f};
// How long each send class waits between looks, class 3 down to 0.
constexpr std::array<std::uint32_t, 4> kClassGate{1000, 300, 100, 50};
constexpr std::size_t kStatesMessageBytes = 500;

std::uint32_t keep_alive(std::uint32_t send_class) { return kKeepAlive[std::min<std::uint32_t>(send_class, 4)]; }

// The flags byte: authority, significance, then the travelling flags.
std::uint8_t flags_byte(const NetState& s) {
    // Authority 2, significance 3 and time critical give 2 | 12 | 0x20 = 0x2E. The wire bits are
    // fixed here, apart from the values of the kState constants, and read_flags_byte() must mirror
    // them.
    return std::uint8_t((s.authority & 3) | (s.significance & 3) << 2 | (s.flags & kStateNoInterrupt ? 0x10 : 0) |
                        (s.flags & kStateTimeCritical ? 0x20 : 0) | (s.flags & kStateCorrection ? 0x40 : 0));
}

void read_flags_byte(std::uint8_t b, NetState& s) {
    s.authority = b & 3;
    s.significance = (b >> 2) & 3;
    s.flags = (b & 0x10 ? kStateNoInterrupt : 0u) | (b & 0x20 ? kStateTimeCritical : 0u) |
              (b & 0x40 ? kStateCorrection : 0u);
}

void write_state(SessionWriter& w, const NetState& s) {
    // on_states() reads these fields in this order after the id; the size must precede the bytes
    // so that a receiver can step over a state it does not use.
    w.squeezed(s.time);
    w.u8(flags_byte(s));
    w.u32(std::uint32_t(s.bytes.size()));
    w.raw(s.bytes);
}

// The result points into the given vector, so it is good only while that vector lives unchanged;
// null when the object has no manager.
const NetManager* manager_of(const std::vector<NetManager>& managers, const GameObject* object) {
    for (const NetManager& m : managers)
        if (m.object == object) return &m;
    return nullptr;
}

void reset_record(NetSession::Peer::Record& rec) {
    // Makes the newest state count as unacknowledged and restarts the back-off. The serial, the
    // acked mark and the correction mark stay as they are.
    rec.acked_time = NetSession::Peer::kNotAcked;
    rec.repeats = 0;
}

}  // namespace

void NetSession::take_due_classes(std::uint32_t now) {
    // Each slower class is looked at only when the next faster one is due.
    due_.fill(false);
    // Class 4 has no gate and is due on each call.
    due_[4] = true;
    for (int c = 3; c >= 0; --c) {
        // The break skips all slower classes. If class 3 last ran 50 ms ago and class 2 only 80 ms
        // ago, class 3 is due, class 2 misses its 100 ms, and classes 1 and 0 are not looked at
        // even if their own gates have passed.
        if (now - class_sent_ms_[c] < kClassGate[c]) break;
        due_[c] = true;
        class_sent_ms_[c] = now;
    }
}

bool NetSession::sends(const NetManager& m) const {
    if (role_ == NetRole::kServer) return m.server_sends;
    // A client needs both the manager's permission and local control of the object.
    return m.client_sends && world_.replay->locally_controlled(m.object);
}

// On the server a client may speak only for its own creature and its
// slot's modifiers.
bool NetSession::controls(const Peer& peer, const GameObject* object) const {
    // Comes before the slot check, so it holds for a peer without a client too. The object must
    // not be null, or it would match a peer that has no clock object; the callers test that first.
    if (object == peer.clock_object) return true;
    if (!peer.client || !peer.client->slot) return false;
    const auto& mods = peer.client->slot->modifiers;
    return std::find(mods.begin(), mods.end(), object) != mods.end();
}

float NetSession::distance_factor(const Peer& peer, const GameObject* object) const {
    const GameObject* own = peer.clock_object;
    // Where distance has no meaning, the neutral factor 1 leaves the threshold as it is.
    if (!own || object == own || object->destroyed || !object->is("Actor") || !in_scene(object)) return 1.0f;
    const auto a = object->world().m;
    const auto b = own->world().m;
    const float dx = a[9] - b[9], dy = a[10] - b[10], dz = a[11] - b[11];
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // 180 units apart gives 2, and from 540 units on the factor stays at 4.
    return std::min(4.0f, distance / 180.0f + 1.0f);
}

// Works in two passes. The first walks the managers of the due classes, updates their records and
// collects the states urgent enough to send; the second writes them into one message until its
// bytes are spent. take_due_classes() has to have set due_ beforehand, as this method only reads
// it.
void NetSession::send_states(Peer& peer, std::uint32_t now) {
    std::vector<NetManager> managers = net_managers(world_);
    // Higher classes come first, so when the message fills up it is the lower ones that wait; the
    // stable sort keeps the given order within a class.
    std::stable_sort(managers.begin(), managers.end(),
                     [](const NetManager& a, const NetManager& b) { return a.send_class > b.send_class; });

    // Records of objects that are gone go with them.
    std::set<const GameObject*> live;
    for (const NetManager& m : managers) live.insert(m.object);
    // Records are keyed by address, so a leftover one could be taken for that of a new object
    // placed at the same address.
    std::erase_if(peer.records, [&](const auto& r) { return !live.contains(r.first); });

    const float q = quality();
    // At quality 1, f is 1 and urgency rests on waiting alone; at 0.5 it is 0.7, and a constant
    // 0.3 is added to the urgency.
    const float f = 0.6f * q + 0.4f;
    const bool server = role_ == NetRole::kServer;
    // Holds pointers into managers and peer.records. The vector must not change until the message
    // is written, and records added later in the loop must not move earlier ones.
    struct Candidate {
        const NetManager* manager;
        NetState state;
        Peer::Record* record;
    };
    std::vector<Candidate> candidates;

    for (const NetManager& m : managers) {
        // Id 0 ends the list in a states message, so an object without an id cannot be sent. The
        // class is tested before it indexes due_.
        if (m.server_id == 0 || m.send_class > 4 || !due_[m.send_class]) continue;
        Peer::Record& rec = peer.records[m.object];
        // The server marks its own record so the state goes out as a correction; a client can only
        // ask the server for one. This comes before sends(), so it also covers objects this side
        // does not send.
        if (net_take_resend(world_, m.object)) {
            if (server) {
                rec.correction = 1;
                reset_record(rec);
            } else {
                SessionWriter w = session_message(kCorrectionRequest);
                w.squeezed(m.server_id);
                send(peer, net::Channel::kUnsequenced, std::move(w.bytes));
                ++counters.correction_requests;
            }
        }
        NetState s;
        if (!sends(m) || !net_newest_state(world_, m.object, s)) continue;
        // A new serial restarts the back-off and moves newest_time, after which an acknowledgement
        // of the older time no longer counts.
        if (s.serial != rec.serial) {
            rec.serial = s.serial;
            rec.repeats = 0;
            rec.newest_time = s.time;
        }
        debug_unacked(peer, m, s, rec);
        const bool forced = (s.flags & kStateCorrection) || rec.correction;
        // A client is never sent its own creature except as a correction.
        const bool own = server && m.object == peer.clock_object;
        if (own && !forced) continue;
        const float keep = float(keep_alive(m.send_class));
        const float waited = float(now - rec.last_sent_ms);

        // The peer has the newest state, so it is only repeated as a keep-alive, without weighing
        // urgency.
        if (rec.acked_time == rec.newest_time && !rec.correction) {
            if (waited >= keep) candidates.push_back({&m, std::move(s), &rec});
            continue;
        }
        // With authority 0 or 1 an unacknowledged state is not sent unless forced, yet its repeats
        // and send time advance as if it had been.
        if (s.authority <= 1 && !forced) {
            rec.repeats = std::min(rec.repeats + 1, 7);
            rec.last_sent_ms = now;
            continue;
        }
        // With lag 50, repeats 2, factor 1, quality 1 and significance 0 the threshold is 100 * 30
        // * 0.003 / 2 = 4.5. A class 4 state acknowledged before then waits 1800 ms (1800 / 400 =
        // 4.5); one for a record with neither acknowledgement mark has its urgency multiplied by
        // 12 and waits 150 ms. Quality 0.5 doubles the threshold. Corrections of objects other
        // than the peer's own need only 1.
        const float threshold = rec.correction && !own
                                    ? 1.0f
                                    : (50.0f + lag_ms) * kWeight[std::clamp(rec.repeats, 0, 7)] *
                                          distance_factor(peer, m.object) * 0.003f / (2.0f * q) *
                                          kSignificance[s.significance & 3];
        float urgency = waited * f / keep + (1.0f - f);
        if (rec.acked_time == Peer::kNotAcked) urgency *= 3.0f;
        if (!rec.acked) urgency *= 4.0f;
        if (urgency >= threshold) candidates.push_back({&m, std::move(s), &rec});
    }

    if (candidates.empty()) return;
    SessionWriter w = session_message(kStates);
    std::uint64_t n = 0;
    for (Candidate& c : candidates) {
        // A first state goes out whatever its size; later ones only within the message's bytes.
        if (n > 0 && w.bytes.size() + c.state.bytes.size() + 12 > kStatesMessageBytes) break;
        if (c.record->correction) c.state.flags |= kStateCorrection;
        w.squeezed(c.manager->server_id);
        write_state(w, c.state);
        // Only states that were written are booked. Those cut off by the size limit keep their
        // send time and correction mark, so their urgency goes on growing until a later call.
        c.record->repeats = std::min(c.record->repeats + 1, 7);
        c.record->correction = 0;
        c.record->last_sent_ms = now;
        if (server) net_sent(world_, c.manager->object, c.state.time);
        ++n;
    }
    // The id 0 ends the list, which has no count in front.
    w.squeezed(0);
    send(peer, net::Channel::kUnsequenced, std::move(w.bytes));
    counters.states_sent += n;
}

void NetSession::debug_unacked(const Peer&, const NetManager& m, const NetState& s, const Peer::Record& rec) const {
    // Limits the output to objects with fighter stats on each 25th frame, and below to states
    // still awaiting acknowledgement.
    if (!m.object->has_fighter_stats || world_.frame % 25 != 0) return;
    if (rec.acked_time == rec.newest_time && !rec.correction) return;
    if (!qb::switch_on(qb::Switch::kDebugNetStates)) return;
    std::printf("[net %u] %s newest %u a%u s%u f%x index %d acked %lld\n", world_.frame, m.object->name.c_str(),
                s.time, unsigned(s.authority), unsigned(s.significance), unsigned(s.flags), int(rec.repeats),
                static_cast<long long>(static_cast<std::int64_t>(rec.acked_time)));
}

void NetSession::send_acks(Peer& peer, std::uint32_t now, bool force) {
    if (peer.pending_acks.empty()) return;
    const std::uint32_t age = now - peer.first_pending_ms;
    // Acknowledgements are gathered until about 70 percent of the shortest keep-alive among them
    // has passed: with 400 ms they go at 286 ms, since 1.4 * 286 exceeds 400. That leaves time to
    // arrive before the sender repeats. At 1000 ms they go regardless.
    if (!force && age <= 999 && double(peer.ack_deadline_ms) >= 1.4 * double(age)) return;
    SessionWriter w = session_message(kAcks);
    for (const auto& [id, time] : peer.pending_acks) {
        w.squeezed(id);
        w.squeezed(time);
    }
    w.squeezed(0);
    peer.pending_acks.clear();
    send(peer, net::Channel::kUnsequenced, std::move(w.bytes));
}

void NetSession::on_states(Peer& peer, SessionReader& in, std::uint32_t now) {
    const bool server = role_ == NetRole::kServer;
    std::vector<NetManager> managers;
    for (;;) {
        const std::uint32_t id = in.squeezed();
        if (!in.ok() || id == 0) return;
        NetState state;
        state.time = in.squeezed();
        read_flags_byte(in.u8(), state);
        const std::uint32_t n = in.u32();
        // A length beyond the remaining bytes ends the message; the states before it stay applied.
        if (!in.ok() || n > in.left()) return;
        const auto bytes = in.raw(n);
        state.bytes.assign(bytes.begin(), bytes.end());
        // Any arriving state ends the wait for this id, even one that is then skipped or refused.
        awaited_ids_.erase(id);

        GameObject* object = net_owner(world_, id);
        // The state's bytes are already consumed, so skipping it leaves the reader at the next id.
        if (!object || (server && !controls(peer, object))) continue;
        const int r = net_receive_state(world_, object, state, server ? lag_of(peer) : lag_ms);
        if (r == kNetRefused) continue;
        // The first pending acknowledgement starts the clock; the deadline begins at the maximum
        // so that each state's keep-alive can lower it.
        if (peer.pending_acks.empty()) {
            peer.first_pending_ms = now;
            peer.ack_deadline_ms = ~0u;
        }
        peer.pending_acks.emplace_back(id, state.time);
        // Built at most once per message that has managers, and only when a state was accepted for
        // acknowledgement.
        if (managers.empty()) managers = net_managers(world_);
        if (const NetManager* m = manager_of(managers, object))
            peer.ack_deadline_ms = std::min(peer.ack_deadline_ms, keep_alive(m->send_class));
        // A rejected state is still acknowledged to its sender, but this side's own state for the
        // object counts as unacknowledged again.
        if (r == kNetRejected) peer.records[object].acked_time = Peer::kNotAcked;
    }
}

void NetSession::on_acks(Peer& peer, SessionReader& in) {
    for (;;) {
        const std::uint32_t id = in.squeezed();
        // The closing 0 has no time behind it, so this read fails there; the loop ends in either
        // case.
        const std::uint32_t time = in.squeezed();
        if (!in.ok() || id == 0) return;
        GameObject* object = net_owner(world_, id);
        if (!object) continue;
        // Only the newest time counts: with newest_time 900, a late acknowledgement of 850 leaves
        // the record open. find() avoids creating a record for an object not yet sent.
        if (auto it = peer.records.find(object); it != peer.records.end() && it->second.newest_time == time) {
            it->second.acked = 1;
            it->second.acked_time = time;
        }
        // A correction the server waits for is acknowledged only by the
        // client that controls the object.
        if (role_ == NetRole::kClient || controls(peer, object)) net_acked(world_, object, time);
    }
}

// With the flow, answers the ids the peer asked for through on_id_request(); without it, tells the
// peer of all objects it has not heard of and then sends changed preload states. Names go out
// before the preloads on the same reliable channel.
void NetSession::announce(Peer& peer) {
    const std::vector<NetManager> managers = net_managers(world_);
    auto manager_with = [&](std::uint32_t id) -> const NetManager* {
        for (const NetManager& m : managers)
            if (m.server_id == id) return &m;
        return nullptr;
    };
    if (config_.flow) {
        if (peer.id_queue.empty()) return;
        SessionWriter w = session_message(kAnnounce);
        w.squeezed(std::uint32_t(peer.id_queue.size()));
        for (const std::uint32_t id : peer.id_queue) {
            const NetManager* m = manager_with(id);
            w.squeezed(id);
            // An object may have gone since its id was queued. The entry is still written, with an
            // empty name, because the count is already in the message.
            w.str(m ? m->name : std::string());
            peer.told[id] = true;
            if (m) {
                // Clearing both acknowledgement marks and the repeats gives the object's first
                // state the lowest weight and twelvefold urgency.
                Peer::Record& rec = peer.records[m->object];
                reset_record(rec);
                rec.acked = 0;
            }
        }
        peer.id_queue.clear();
        send(peer, net::Channel::kReliable, std::move(w.bytes));
        return;
    }

    // Without the flow every peer hears of every object at once, with the
    // states of the objects it should have before it loads.
    SessionWriter names = session_message(kAnnounce);
    // Collected first because the count precedes the entries.
    std::vector<const NetManager*> fresh;
    for (const NetManager& m : managers)
        if (m.server_id != 0 && !peer.told[m.server_id]) fresh.push_back(&m);
    names.squeezed(std::uint32_t(fresh.size()));
    for (const NetManager* m : fresh) {
        names.squeezed(m->server_id);
        names.str(m->name);
        peer.told[m->server_id] = true;
    }
    if (!fresh.empty()) send(peer, net::Channel::kReliable, std::move(names.bytes));

    SessionWriter preload = session_message(kPreload);
    bool any = false;
    for (const NetManager& m : managers) {
        NetState s;
        if (!m.preload || m.server_id == 0 || !net_newest_state(world_, m.object, s)) continue;
        // A preload is repeated only once the object has a state with another serial.
        if (auto it = peer.preloaded.find(m.object); it != peer.preloaded.end() && it->second == s.serial) continue;
        peer.preloaded[m.object] = s.serial;
        // A 1 precedes each entry and a 0 ends the list, so no count is needed.
        preload.u8(1);
        preload.squeezed(m.server_id);
        preload.str(m.name);
        s.flags = 0;  // only authority and significance travel in a preload
        write_state(preload, s);
        any = true;
    }
    preload.u8(0);
    if (any) send(peer, net::Channel::kReliable, std::move(preload.bytes));
}

void NetSession::on_announce(SessionReader& in, std::uint32_t now) {
    const std::uint32_t n = in.squeezed();
    // Testing ok() ends the loop early when the count claims more entries than the message holds.
    for (std::uint32_t i = 0; i < n && in.ok(); ++i) {
        const std::uint32_t id = in.squeezed();
        const std::string name = in.str();
        if (!in.ok()) return;
        const bool linked = net_link(world_, id, name);
        // Remembers when the wait for this object's first state began; request_resends() works
        // from this time.
        if (linked && config_.flow) awaited_ids_[id] = now;
        if (qb::switch_on(qb::Switch::kDebugNetStates)) {
            const GameObject* owner = net_owner(world_, id);
            std::printf("[net %u] link %u %s\n", world_.frame, id, owner ? owner->name.c_str() : "(none)");
        }
    }
}

void NetSession::request_ids(std::uint32_t now) {
    if (peers_.empty()) return;
    for (const NetManager& m : net_managers(world_)) {
        if (m.server_id != 0 || m.name.empty()) continue;
        // Each name is asked for at most once in 1000 ms; the request repeats until the object has
        // an id.
        if (auto it = id_requests_.find(m.name); it != id_requests_.end() && now - it->second < 1000) continue;
        id_requests_[m.name] = now;
        if (qb::switch_on(qb::Switch::kDebugNetStates))
            std::printf("[net %u] asks for %s's ID\n", world_.frame, m.name.c_str());
        SessionWriter w = session_message(kIdRequest);
        w.str(m.name);
        send(peers_.front(), net::Channel::kUnsequenced, std::move(w.bytes));
        ++counters.id_requests;
    }
}

void NetSession::request_resends(std::uint32_t now) {
    if (peers_.empty() || now - last_resend_check_ms_ < 1000) return;
    last_resend_check_ms_ = now;
    for (auto& [id, since] : awaited_ids_) {
        if (now - since <= 4999) continue;
        // Restarts the 5000 ms wait but keeps the entry, so requests go on until on_states() or
        // on_object_deleted() removes the id.
        since = now;
        SessionWriter w = session_message(kResendRequest);
        w.squeezed(id);
        send(peers_.front(), net::Channel::kUnsequenced, std::move(w.bytes));
    }
}

void NetSession::on_id_request(Peer& peer, SessionReader& in) {
    const std::string name = in.str();
    if (!in.ok()) return;
    std::uint32_t id = 0;
    for (const NetManager& m : net_managers(world_))
        if (m.name == name && m.server_id != 0) id = m.server_id;
    if (id != 0) {
        // A client repeats its request while it waits, so an id already queued is not added twice;
        // announce() empties the queue.
        if (std::find(peer.id_queue.begin(), peer.id_queue.end(), id) == peer.id_queue.end())
            peer.id_queue.push_back(id);
        return;
    }
    SessionWriter w = session_message(kUnknownName);
    w.str(name);
    send(peer, net::Channel::kUnsequenced, std::move(w.bytes));
}

void NetSession::on_unknown_name(SessionReader& in) {
    const std::string name = in.str();
    if (!in.ok()) return;
    bool kept = false;
    for (const NetManager& m : net_managers(world_)) {
        // An object that has received its id in the meantime is left alone, so a late answer does
        // not delete it.
        if (m.name != name || m.server_id != 0) continue;
        // What a player here controls stays, whatever the server says.
        if (world_.replay->locally_controlled(m.object)) {
            kept = true;
            continue;
        }
        world_.clean_later(m.object);
        ++counters.deletes;
        world_.script_errors.push_back("net: the server knows no " + escaped(name) + "; deleted");
    }
    if (kept) world_.script_errors.push_back("net: the server knows no " + escaped(name) + "; kept, controlled here");
}

void NetSession::on_resend_request(Peer& peer, SessionReader& in) {
    const std::uint32_t id = in.squeezed();
    if (!in.ok()) return;
    if (GameObject* object = net_owner(world_, id)) {
        // The correction mark forces the state past the ownership and authority checks in
        // send_states() at the next due look.
        Peer::Record& rec = peer.records[object];
        rec.correction = 1;
        reset_record(rec);
        return;
    }
    // The id has no owner here, so the client is told to drop its object and stop asking.
    SessionWriter w = session_message(kObjectDeleted);
    w.squeezed(id);
    send(peer, net::Channel::kUnsequenced, std::move(w.bytes));
}

void NetSession::on_object_deleted(SessionReader& in) {
    const std::uint32_t id = in.squeezed();
    if (!in.ok()) return;
    if (GameObject* object = net_owner(world_, id)) {
        world_.clean_later(object);
        ++counters.deletes;
    }
    // Done even when no object was found, or request_resends() would keep asking for this id.
    awaited_ids_.erase(id);
}

void NetSession::on_correction_request(Peer& peer, SessionReader& in) {
    const std::uint32_t id = in.squeezed();
    if (!in.ok()) return;
    GameObject* object = net_owner(world_, id);
    if (!object) return;
    Peer::Record& rec = peer.records[object];
    rec.correction = 1;
    rec.acked_time = Peer::kNotAcked;
    // Unlike a resend request, this takes back just one step of the back-off: repeats 3 becomes 2
    // and the weight falls from 70 to 30. The weight matters only for the peer's own object, as
    // other corrections use the fixed threshold.
    if (rec.repeats > 0) --rec.repeats;
}

}  // namespace game
