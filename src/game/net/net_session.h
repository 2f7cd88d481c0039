#pragma once
// The network side of a world's sessions once a match is hosted or joined:
// the peers, the framing of every message after the lobby, the per-second
// byte budget and the per-frame step. A server has one peer per admitted
// client; a client has one, its server.
//
//   NetSession session(world, NetRole::kServer, {16000, 1.0f, 1});
//   NetSession::Peer& p = session.add_peer(endpoint, nullptr);
//   session.update();   // once a frame: receive, probe, flow, states
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/net/enet_link.h"
#include "game/net/net_wire.h"
#include "game/world/ports.h"
#include "game/world/session_records.h"

namespace game {

class World;
struct GameObject;
struct SessionClient;
struct SessionState;
struct NetState;

struct NetConfig {
    std::uint32_t max_outgoing_bytes = 16000;  // per second
    float quality_cap = 1.0f;
    // With the flag clear there is no join or load flow, no client data,
    // and states go to every peer whatever its status.
    std::uint8_t flow = 1;
};

class NetSession {
public:
    struct Peer {
        // What this peer has of one object's states.
        struct Record {
            std::uint64_t serial = 0;  // of the newest state seen
            std::uint32_t newest_time = 0;
            std::int32_t repeats = 0;  // 0 to 7, since it became the newest
            std::uint32_t last_sent_ms = 0;
            std::uint64_t acked_time = 0;  // kNotAcked: none, resend
            std::uint8_t acked = 0;  // an acknowledgement matched
            std::uint8_t correction = 0;  // send the newest as a correction
        };
        static constexpr std::uint64_t kNotAcked = ~std::uint64_t(0);
        net::Endpoint* endpoint = nullptr;
        GameObject* clock_object = nullptr;
        float rtt_ms = 0.0f;
        std::uint64_t bytes_sent = 0;
        std::map<const GameObject*, Record> records;
        std::map<std::uint32_t, bool> told;
        std::map<const GameObject*, std::uint64_t> preloaded;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pending_acks;
        std::uint32_t first_pending_ms = 0;
        std::uint32_t ack_deadline_ms = 0;
        SessionClient* client = nullptr;
        std::int32_t status = 1000;
        std::string roster_signature;
        std::int32_t preloaded_status = 0;
        std::uint32_t last_authorize_ms = 0;
        // A repeated report preloads again, at most once a second.
        std::int32_t last_preload_status = 0;
        std::uint32_t last_preload_ms = 0;
        // The status a ForceStatus sent this peer to; 0 when none is pending.
        std::int32_t forced_status = 0;
        std::vector<std::uint32_t> id_queue;
        std::uint32_t last_heard_ms = 0;
        // Clock samples answered in the second since clock_window_ms.
        std::uint32_t clock_window_ms = 0;
        std::uint32_t clock_answers = 0;
        // Administrator logins: when the last one was read, and the wrong
        // ones in a row.
        std::optional<std::uint32_t> last_login_ms;
        std::uint32_t login_failures = 0;
        // Told of its ban: its connection is ending, the next count leaves it be.
        bool banned = false;
    };

    // The eight diagnostic counters.
    struct Counters {
        std::uint64_t id_requests = 0, deletes = 0, rosters = 0, states_sent = 0, packets = 0, clock_jumps = 0,
                      late_samples = 0, correction_requests = 0;
    };

    NetSession(World& world, NetRole role, NetConfig config);
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    std::function<void(net::Endpoint*, std::uint32_t hours)> ban_hook;
    std::string admin_password;
    bool notice_pending = false;
    std::string notice_title;
    std::string notice_text;
    SessionState* master = nullptr;
    std::uint32_t my_client_id = 0;
    std::function<void(const std::string& title, const std::string& text)> message_hook;
    // Ends a peer's connection once what was sent to it is delivered.
    std::function<void(net::Endpoint*)> drop_hook;
    Counters counters;
    std::int32_t clock_adjust_ms = 0;
    float lag_ms = 10.0f;
    float send_credit = 1.0f;
    // Set by the server's roster once it places the clients in their slots.
    bool roster_slots = false;

    NetRole role() const { return role_; }
    const NetConfig& config() const { return config_; }
    World& world() { return world_; }
    const std::deque<Peer>& peers() const { return peers_; }

    Peer& add_peer(net::Endpoint* endpoint, GameObject* clock_object);
    void remove_peer(net::Endpoint* endpoint);
    Peer* peer_of(net::Endpoint* endpoint);
    // Takes over a reconnecting client: a fresh record for the new peer with
    // the client and the ids that were announced to its old peer.
    Peer& reconnect(net::Endpoint* endpoint, SessionClient* client, const std::vector<std::uint32_t>& told_ids);

    void update();
    void receive(Peer& peer, const net::Packet& packet);
    void send(Peer& peer, net::Channel channel, net::Bytes bytes);
    void send_raw(net::Bytes bytes);

    // Every session byte sent, to the peers of now and of before.
    std::uint64_t bytes_sent() const;
    float quality() const;
    std::uint32_t frame_ms(std::uint32_t step);
    GameObject* clock_object(const Peer& peer) const;

    // Rosters, client data and remote pages. The signature changes whenever
    // a numbered client is renamed, moves to another slot or is numbered.
    std::string roster_signature() const;
    void send_roster(Peer& peer, const std::string& signature);
    void client_data(std::uint32_t now);
    void launch_remote_ui(SessionClient& client, GameObject* page);
    void remote_ui_complete(GameObject* page);
    void send_remote_active(std::uint32_t handle);
    void request_page_update(bool all, std::uint32_t handle);
    void reselect_fighter();
    // The local page that mirrors a server page; null when none does.
    GameObject* remote_page(std::uint32_t handle) const;

    // Join and load sequencing: the per-frame steps of each role, a
    // client's status report, the server's preload and forced loading.
    void server_flow(std::uint32_t now);
    void client_flow(std::uint32_t now);
    void report(std::int32_t status);
    void preload(Peer& peer);
    void force_clients_to_load();
    std::int32_t reported_status() const { return reported_status_; }

    // State exchange, per peer once a frame: the server announces ids, then
    // states go out by urgency within the budget and acknowledgements in
    // batches. The due send classes are taken once per update for all peers.
    void announce(Peer& peer);
    void send_states(Peer& peer, std::uint32_t now);
    void send_acks(Peer& peer, std::uint32_t now, bool force);
    // A client's id and resend requests, once its match is sequenced.
    void request_ids(std::uint32_t now);
    void request_resends(std::uint32_t now);
    // A client's clock sample to the server.
    void send_clock(std::uint32_t now);

    std::int32_t clock_rtt_ms() const { return rtt_ms_; }
    bool clock_synced() const { return clock_synced_; }
    const std::map<std::uint32_t, std::uint32_t>& awaited_ids() const { return awaited_ids_; }

    // Administration (server): the votes needed of every client, banning
    // those voted off; a ban told to the client's peer and handed to the
    // ban hook; a message shown to one peer's player.
    void update_vote_results();
    void ban(SessionClient& client, const std::string& reason, std::uint32_t hours);
    void send_user_message(Peer& peer, const std::string& title, const std::string& text);

    // Messages that were accepted and dispatched and that no handler read,
    // by message kind. Tests read it.
    const std::map<std::uint16_t, std::uint64_t>& unhandled() const { return unhandled_; }

private:
    std::uint32_t now() const;
    void probe_answer(Peer& peer, const net::Packet& packet, std::uint32_t now);
    void dispatch(Peer& peer, std::uint16_t kind, SessionReader& reader);
    void refresh_lag(const Peer& peer);
    // The lag with which the peer's states arrive.
    float lag_of(const Peer& peer) const;
    void take_due_classes(std::uint32_t now);
    void exchange_states(std::uint32_t now);
    float distance_factor(const Peer& peer, const GameObject* object) const;
    bool sends(const NetManager& m) const;
    bool controls(const Peer& peer, const GameObject* object) const;
    void on_states(Peer& peer, SessionReader& in, std::uint32_t now);
    void on_acks(Peer& peer, SessionReader& in);
    void on_announce(SessionReader& in, std::uint32_t now);
    void on_id_request(Peer& peer, SessionReader& in);
    void on_unknown_name(SessionReader& in);
    void on_resend_request(Peer& peer, SessionReader& in);
    void on_object_deleted(SessionReader& in);
    void on_correction_request(Peer& peer, SessionReader& in);
    void debug_unacked(const Peer& peer, const NetManager& m, const NetState& s, const Peer::Record& rec) const;
    void on_clock(Peer& peer, const net::Packet& packet, std::uint32_t now);
    void answer_clock(Peer& peer, const net::Packet& packet);
    void use_clock_answer(Peer& peer, const net::Packet& packet, std::uint32_t now);
    void later_work(std::uint16_t what) { ++unhandled_[what]; }
    // The handlers of each group; false when the kind is not theirs.
    bool roster_message(Peer& peer, std::uint16_t kind, SessionReader& in);
    bool flow_message(Peer& peer, std::uint16_t kind, SessionReader& in);
    bool admin_message(Peer& peer, std::uint16_t kind, SessionReader& in);
    void admin_login(Peer& peer, SessionReader& in);
    void receive_roster(SessionReader& in);
    void receive_remote_ui(SessionReader& in);
    void receive_page_update(SessionReader& in);
    void answer_page_update(Peer& peer, SessionReader& in);
    void status_report(Peer& peer, SessionReader& in);
    void receive_preload(SessionReader& in);
    // The master session's record of a page object; null when it has none.
    SessionState::UiManager* page_record(const GameObject* page) const;
    // Runs work with the master session current, then restores the previous one.
    void as_master(const std::function<void()>& work);

    World& world_;
    NetRole role_;
    NetConfig config_;
    std::deque<Peer> peers_;
    std::uint64_t departed_bytes_ = 0;  // sent to peers removed since
    std::uint32_t last_probe_ms_ = 0;
    std::uint32_t last_update_ms_ = 0;
    std::array<std::uint32_t, 4> class_sent_ms_{};
    std::array<bool, 5> due_{false, false, false, false, true};
    std::uint8_t clock_serial_ = 0;
    std::uint8_t answered_serial_ = 0;  // of the last clock answer taken
    std::int32_t rtt_ms_ = 1000;
    std::int32_t reported_status_ = 0;
    bool clock_synced_ = false;
    std::uint32_t last_clock_ms_ = 0;
    std::uint32_t last_resend_check_ms_ = 0;
    std::uint32_t last_client_data_ms_ = 0;
    std::map<std::uint32_t, GameObject*> remote_pages_;
    std::map<std::uint32_t, std::uint32_t> awaited_ids_;
    std::map<std::string, std::uint32_t> id_requests_;
    std::uint32_t next_client_id_ = 1;
    std::map<std::uint16_t, std::uint64_t> unhandled_;
};

// The network session registered for the world, or null.
NetSession* net_session(World& world);

// The world's network port: what the simulation and the menus ask of the
// world's network session. The session it answers for registers itself
// while it lives (one per world: two worlds share nothing).
class NetPlayPort final : public NetPort {
public:
    NetSession* session = nullptr;

    bool session_running() override { return session != nullptr; }
    SessionState* served() override { return session ? session->master : nullptr; }
    std::uint32_t own_client_id() override;
    std::optional<float> server_round_trip() override;
    bool roster_slots() override { return session && session->roster_slots; }
    bool has_host() override { return session != nullptr; }
    void change_fighter() override;
    void force_clients_to_load() override;
    void launch_remote_ui(SessionClient& client, GameObject* page) override;
    void remote_ui_complete(GameObject* page) override;
    void ui_activated(GameObject* page) override;
    void request_page_update(GameObject* page, PageScope scope) override;
    void align_creature_time(GameObject* creature) override;
    void admin_login(const std::string& password) override;
    void admin_password(const std::string& password, Rights rights) override;
};

// On a networked world, counts the creature's ticks from its tick origin by
// the session clock, so that every machine ticks it at the same scene times.
void net_align_creature_time(World& world, GameObject* creature);

// Makes the world's network port a NetPlayPort (when it is not one yet).
NetPlayPort& install_net_port(World& world);

}  // namespace game
