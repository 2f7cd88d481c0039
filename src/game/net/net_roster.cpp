// Who plays in which slot, the clients' names, pings and votes, and the
// server's choice pages mirrored on the client they belong to.
//
// The server is the authority on the roster; a client trusts it for its
// own session. Pages are the other way round: what a client answers is
// taken only from the client the page was shown to, only while the page
// waits, and only when the answer is one of the choices offered.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/switches.h"
#include "game/net/net_game.h"
#include "game/net/net_session.h"
#include "game/session/description_readers.h"
#include "game/session/session_clients.h"
#include "game/world/game_object.h"
#include "game/world/references.h"
#include "game/world/world.h"

namespace game {

namespace {

// read_guid copies this many bytes into Guid::bytes, so it must match the size of that array and
// what the senders write with raw(g.bytes).
constexpr std::size_t kGuidBytes = 16;

// A player's name from a peer is cut as the lobby cuts it: no longer name
// reaches a line or a record by a later message.
std::string player_name(SessionReader& in) {
    // The whole string is taken off the reader before the cut, so the next field is read from the
    // right place. The limit counts bytes, not characters: a name of 70 bytes keeps its first 64.
    std::string name = in.str();
    if (name.size() > kPlayerNameBytes) name.resize(kPlayerNameBytes);
    return name;
}

// Tells the object playing in a slot that the slot's data changed. A slot without an object has no
// receiver, so callers may pass any slot.
void slot_data_updated(World& world, SessionSlot& slot) {
    if (!slot.object) return;
    const std::uint32_t event = new_event(world, "SessionSlotUpdated");
    const std::int32_t index = slot.index;
    // The slot index is the event's payload, four bytes at offset 4 in world memory. It has to be
    // written before the event is sent.
    std::memcpy(world.memory.ptr(event + 4, 4), &index, 4);
    world.send_event(slot.object, event);
}

// A short message gives an all-zero GUID, the same value as a GUID that was sent as zero. Callers
// must therefore check in.ok() before they use the result.
qb::Guid read_guid(SessionReader& in) {
    qb::Guid g{};
    const std::span<const std::uint8_t> b = in.raw(kGuidBytes);
    if (in.ok()) std::copy(b.begin(), b.end(), g.bytes.begin());
    return g;
}

// In a page's answer an all-zero model GUID stands for no model chosen.
bool zero(const qb::Guid& g) {
    return std::all_of(g.bytes.begin(), g.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The fraction is dropped, not rounded: 41.9 ms gives 41.
std::int32_t rounded_ping(float rtt_ms) { return std::int32_t(rtt_ms); }

// Whether a model GUID names one of the models the chosen description
// offers: the model description itself or the model it refers to.
bool offered_model(const World& world, const qb::Guid& chosen, const qb::Guid& model) {
    // A GUID that names no known description offers no models, so each model asked about is
    // refused.
    const qb::ObjectRef description = world.data.by_guid(chosen);
    if (!description) return false;
    for (const qb::ObjectRef& m : fighter_models(world.data, description)) {
        if (m.info().guid == model) return true;
        // Only the first passive reference counts as the model a description refers to; later ones
        // are not accepted.
        const std::vector<qb::ObjectRef> refs = passive_references(world.data, m);
        if (!refs.empty() && refs.front().info().guid == model) return true;
    }
    return false;
}

}  // namespace

// Runs work with the master session as the world's current one, then puts the earlier session
// back. When the master is no longer listed in the world the switch is skipped, but work still
// runs, under whatever session is current.
void NetSession::as_master(const std::function<void()>& work) {
    const std::shared_ptr<SessionState> previous = world_.current_session;
    if (std::shared_ptr<SessionState> m = listed(world_, master)) world_.current_session = m;
    work();
    // The work may have removed the earlier session from the world. It is put back only while
    // still listed, so a removed session does not become current again; having had no current
    // session is restored as such.
    if (!previous || listed(world_, previous.get())) world_.current_session = previous;
}

// Gives null for no master, a null page or a page without a record, so callers can pass the result
// of a handle lookup straight in and test once. The pointer leads into the master's own table and
// must not be kept past a change to that entry.
SessionState::UiManager* NetSession::page_record(const GameObject* page) const {
    if (!master || !page) return nullptr;
    const auto it = master->ui_managers.find(page);
    return it == master->ui_managers.end() ? nullptr : &it->second;
}

// The handle is the one the server gave its page, not the handle of the local mirror, which
// differs.
GameObject* NetSession::remote_page(std::uint32_t handle) const {
    const auto it = remote_pages_.find(handle);
    if (it == remote_pages_.end() || !it->second) return nullptr;
    // The mirror may have been destroyed since: only a live object counts.
    return world_.object(it->second->handle) == it->second ? it->second : nullptr;
}

// Puts into text what a roster says of each client, so two rosters can be compared as strings.
// Client 3 named Al in slot 0 gives "3:2:Al:0;", and without a slot the last number is -1. The
// name's length comes first so that a name holding ':' or ';' cannot pass for other fields.
std::string NetSession::roster_signature() const {
    std::string sig;
    if (!master) return sig;
    for (const auto& c : master->clients) {
        if (!c || c->network_id == 0) continue;
        sig += std::to_string(c->network_id) + ':' + std::to_string(c->player_name.size()) + ':' + c->player_name +
               ':' + std::to_string(c->slot ? c->slot->index : -1) + ';';
    }
    return sig;
}

// Writes the full roster for one peer and keeps the caller's signature on that peer as the record
// of what it was last sent. The field order must stay in step with receive_roster.
void NetSession::send_roster(Peer& peer, const std::string& signature) {
    if (!master) return;
    SessionWriter w = session_message(kRoster);
    std::uint32_t n = 0;
    // The count must use the same test as the loop below, because receive_roster throws the whole
    // list away when the entries do not match it. Clients without a network id are left out of
    // both.
    for (const auto& c : master->clients) n += c && c->network_id != 0 ? 1 : 0;
    w.squeezed(n);
    for (const auto& c : master->clients) {
        if (!c || c->network_id == 0) continue;
        w.squeezed(c->network_id);
        w.str(c->player_name);
        // Slots travel as index + 1 so that 0 can mean no slot: slot 0 is sent as 1, slot 3 as 4.
        w.squeezed(c->slot ? std::uint32_t(c->slot->index + 1) : 0);
        w.u8(c->local && c->user_controlled ? 1 : 0);
    }
    // The receiver's own id closes the message and differs from peer to peer; it tells a client
    // which entry is itself. It is 0 for a peer without a client.
    w.squeezed(peer.client ? peer.client->network_id : 0);
    send(peer, net::Channel::kReliable, std::move(w.bytes));
    peer.roster_signature = signature;
    ++counters.rosters;
}

// Makes the local client list match the server's. The message is read in full before anything
// changes; then unlisted clients are dropped, the listed ones added or updated and put in their
// slots, and the slot objects told.
void NetSession::receive_roster(SessionReader& in) {
    struct Entry {
        std::uint32_t id;
        std::string name;
        std::uint32_t slot;
    };
    std::vector<Entry> entries;
    const std::uint32_t n = in.squeezed();
    // Each entry takes at least four bytes: the count cannot size more.
    for (std::uint32_t i = 0; i < n && in.ok() && in.left() >= 4; ++i) {
        Entry e;
        e.id = in.squeezed();
        e.name = player_name(in);
        e.slot = in.squeezed();
        // The sender's control flag is read only to reach the next entry. Who is played here is
        // decided by the own id at the end.
        in.u8();
        if (in.ok()) entries.push_back(std::move(e));
    }
    // A short message, or a count larger than the bytes can hold, ends the loop early and leaves
    // too few entries. Applying them would drop clients who are still playing.
    if (entries.size() != n) return;
    const std::uint32_t own = in.squeezed();
    if (!in.ok() || !master) return;
    // Has to be set before the entries are applied, as each one is compared with it to find this
    // machine's own client.
    my_client_id = own;
    roster_slots = true;
    SessionState& m = *master;
    as_master([&] {
        // The walk runs from the end and checks i again on each turn, so a drop that shortens the
        // list, even by more than one, neither skips a client nor reads past the end.
        for (std::size_t i = m.clients.size(); i-- > 0;) {
            if (i >= m.clients.size()) continue;
            SessionClient* c = m.clients[i].get();
            const bool listed_id = std::any_of(entries.begin(), entries.end(),
                                               [&](const Entry& e) { return c && e.id == c->network_id; });
            if (c && !listed_id) drop_client(world_, m, *c);
        }
        // Clients are matched by network id, not by name, so a rename updates the same record.
        for (const Entry& e : entries) {
            const bool mine = e.id == my_client_id;
            SessionClient* client = nullptr;
            for (const auto& c : m.clients)
                if (c && c->network_id == e.id) client = c.get();
            if (!client) {
                client = add_client_to(world_, m, mine, e.name);
                // The id is set at once, so that later messages and the next roster find this
                // client instead of adding it again.
                client->network_id = e.id;
            }
            // Only this machine's own client is played here.
            client->local = mine;
            client->user_controlled = mine;
            client->player_name = e.name;
            // Without a slot, or with a number beyond this session's slots, the name and flags
            // above still hold but no slot is touched. With 4 slots, 1 to 4 are accepted and 5 is
            // passed over.
            if (e.slot == 0 || e.slot > m.slots.size()) continue;
            SessionSlot& slot = *m.slots[e.slot - 1];
            slot.locally_controlled = mine;
            for (GameObject* modifier : slot.modifiers) world_.replay->set_locally_controlled(modifier, mine);
            // A repeated roster finds the client already in its slot and does not connect it a
            // second time.
            if (slot.client != client) connect_client(world_, m, *client, slot);
        }
        // Every slot is told, not just those in the roster, since a drop above may have changed a
        // slot that no entry names.
        for (std::size_t i = 0; i < m.slots.size(); ++i) slot_data_updated(world_, *m.slots[i]);
    });
    if (master && master->status == 100) report(101);
}

// Runs at most once in 1000 ms. The unsigned difference stays right when the clock wraps: from
// 0xFFFFFF00 to 0x300 is 1024 ms, so it sends. A server tells its peers about each client; a
// client sends its own name, ping and votes.
void NetSession::client_data(std::uint32_t t) {
    if (!master || t - last_client_data_ms_ < 1000) return;
    last_client_data_ms_ = t;
    if (role_ == NetRole::kServer) {
        for (Peer& p : peers_)
            if (p.client) p.client->ping = rounded_ping(p.rtt_ms);
        // Votes are counted before the messages are built, so whatever the count changes in the
        // client records goes out in this same round.
        update_vote_results();
        for (Peer& p : peers_) {
            if (!p.client || p.status != 1000) continue;
            for (const auto& c : master->clients) {
                if (!c || c->network_id == 0) continue;
                SessionWriter w = session_message(kClientInfo);
                w.squeezed(c->network_id);
                w.str(c->player_name);
                // squeezed takes an unsigned number, so a negative value would go out as a huge
                // one; it is sent as 0 instead.
                w.squeezed(std::uint32_t(std::max(0, c->ping)));
                w.squeezed(c->administrator);
                w.squeezed(std::uint32_t(std::max(0, c->kick_votes_needed)));
                send(p, net::Channel::kReliable, std::move(w.bytes));
            }
        }
        return;
    }
    if (peers_.empty()) return;
    SessionWriter w = session_message(kClientData);
    // Stays empty until a roster has given this machine its id. The server keeps the name it has
    // when an empty one arrives.
    std::string own;
    for (const auto& c : master->clients)
        if (c && c->network_id == my_client_id && my_client_id != 0) own = c->player_name;
    w.str(own);
    w.squeezed(std::uint32_t(std::max(0, rounded_ping(peers_.front().rtt_ms))));
    // This count covers the whole client list, so the loop below must write one pair for each
    // client and skip none.
    w.squeezed(std::uint32_t(master->clients.size()));
    for (const auto& c : master->clients) {
        // The votes -1, 0 and 1 travel as 0, 1 and 2; the server takes the 1 off again.
        w.squeezed(std::uint32_t(std::clamp(c->host_vote, -1, 1) + 1));
        w.squeezed(c->network_id);
    }
    send(peers_.front(), net::Channel::kReliable, std::move(w.bytes));
}

// Shows a server page on the client it belongs to. The page's handle goes along as the name both
// sides use for it in answers and updates. A page without a record has nothing to show and sends
// nothing.
void NetSession::launch_remote_ui(SessionClient& client, GameObject* page) {
    const SessionState::UiManager* record = page_record(page);
    if (!record) return;
    for (Peer& p : peers_) {
        if (p.client != &client) continue;
        SessionWriter w = session_message(kRemoteUi);
        w.squeezed(page->handle);
        w.u8(record->choose_fighter ? 1 : 0);
        w.str(record->description);
        w.str(record->autoselect);
        w.squeezed(std::uint32_t(record->available.size()));
        for (const qb::Guid& g : record->available) w.raw(g.bytes);
        send(p, net::Channel::kReliable, std::move(w.bytes));
    }
}

// Builds or refreshes the local mirror of a server page. The fields are read in the order
// launch_remote_ui writes them, and nothing is created until the whole message has been read.
void NetSession::receive_remote_ui(SessionReader& in) {
    const std::uint32_t handle = in.squeezed();
    const std::uint8_t kind = in.u8();
    const std::string first = in.str();
    const std::string second = in.str();
    const std::uint32_t n = in.squeezed();
    std::vector<qb::Guid> offered;
    // The list grows as GUIDs are really read, so a false count ends with the message instead of
    // reserving memory for it.
    for (std::uint32_t i = 0; i < n && in.ok(); ++i) {
        const qb::Guid g = read_guid(in);
        if (in.ok()) offered.push_back(g);
    }
    if (!in.ok() || !master) return;
    // A second message for the same handle reuses the mirror while it lives and overwrites its
    // record, so the server can send a page again without a duplicate appearing.
    GameObject* page = remote_page(handle);
    if (!page) {
        page = world_.create_child(nullptr, "RemoteUIManager",
                                   kind ? "UIManager\\GenericDescriptionSelector\\ChooseFighter"
                                        : "UIManager\\GenericDescriptionSelector");
        remote_pages_[handle] = page;
    }
    SessionState::UiManager& record = master->ui_managers[page];
    record.description = first;
    record.autoselect = second;
    record.available = std::move(offered);
    record.active = true;
    record.choose_fighter = kind != 0;
    // A remote id other than 0 marks the page as a mirror. remote_ui_complete and the port's calls
    // test it before they tell the server anything.
    record.remote_id = handle;
    as_master([&] {
        if (!world_.ui->launch_remote(page))
            world_.script_errors.push_back("session: no UI to show the server's \"" + first + "\"");
    });
}

// Sends the choice made on a mirrored page back to the server. A page with remote id 0 was not
// opened by the server and is left alone.
void NetSession::remote_ui_complete(GameObject* page) {
    const SessionState::UiManager* record = page_record(page);
    if (!record || record->remote_id == 0 || peers_.empty()) return;
    SessionWriter w = session_message(kUiComplete);
    w.squeezed(record->remote_id);
    w.raw(record->chosen.bytes);
    w.raw(record->chosen_model.bytes);
    // The handle is forgotten once answered: later updates for it find no page, and if the server
    // shows that handle again a new mirror is made.
    remote_pages_.erase(record->remote_id);
    send(peers_.front(), net::Channel::kReliable, std::move(w.bytes));
}

void NetSession::send_remote_active(std::uint32_t handle) {
    if (peers_.empty()) return;
    SessionWriter w = session_message(kRemoteActive);
    w.squeezed(handle);
    send(peers_.front(), net::Channel::kReliable, std::move(w.bytes));
}

void NetSession::request_page_update(bool all, std::uint32_t handle) {
    if (peers_.empty()) return;
    SessionWriter w = session_message(kPageUpdateRequest);
    w.u8(all ? 1 : 0);
    // The handle is written only when a single page is asked for; answer_page_update reads it
    // under the same condition.
    if (!all) w.squeezed(handle);
    send(peers_.front(), net::Channel::kUnsequenced, std::move(w.bytes));
}

void NetSession::reselect_fighter() {
    if (peers_.empty()) return;
    // The message has no body: the server takes the player from the connection it arrived on.
    send(peers_.front(), net::Channel::kReliable, session_message(kReselectFighter).bytes);
}

void NetSession::answer_page_update(Peer& peer, SessionReader& in) {
    const std::uint8_t all = in.u8();
    const std::uint32_t handle = all ? 0 : in.squeezed();
    if (!in.ok() || !master) return;
    SessionWriter w = session_message(kPageUpdate);
    if (all) {
        w.u8(all);
        w.squeezed(std::uint32_t(master->clients.size()));
        for (const auto& c : master->clients) {
            w.squeezed(c->network_id);
            w.str(c->player_name);
            w.squeezed(std::uint32_t(std::max(0, c->ping)));
        }
    } else {
        // The handle comes from the peer and may name nothing, or an object that is no page. Both
        // give no record, and then no reply is sent.
        const SessionState::UiManager* record = page_record(world_.object(handle));
        if (!record) return;
        w.u8(0);
        w.squeezed(handle);
        // receive_page_update takes the choice only when this flag is 1.
        w.u8(1);
        w.raw(record->chosen.bytes);
    }
    send(peer, net::Channel::kUnsequenced, std::move(w.bytes));
}

void NetSession::receive_page_update(SessionReader& in) {
    const std::uint8_t all = in.u8();
    if (!in.ok() || !master) return;
    if (all) {
        const std::uint32_t n = in.squeezed();
        for (std::uint32_t i = 0; i < n && in.ok(); ++i) {
            const std::uint32_t id = in.squeezed();
            const std::string name = player_name(in);
            const std::uint32_t ping = in.squeezed();
            if (!in.ok()) break;
            for (const auto& c : master->clients) {
                // The full list also carries clients whose id is still 0. They cannot be told
                // apart by id, so they are passed over.
                if (id == 0 || c->network_id != id) continue;
                if (!name.empty()) c->player_name = name;
                // The limit keeps a large number from turning negative in the signed field:
                // 4294967295 is stored as 2147483647.
                c->ping = std::int32_t(std::min<std::uint32_t>(ping, 0x7FFFFFFF));
            }
            if (qb::switch_on(qb::Switch::kDebugNetStates))
                std::printf("[net %u] client list: %u %s ping %u\n", world_.frame, id, escaped(name).c_str(), ping);
        }
        return;
    }
    const std::uint32_t handle = in.squeezed();
    const std::uint8_t flag = in.u8();
    const qb::Guid chosen = read_guid(in);
    // The lookup runs before the read is checked, but its result is used only if the read
    // succeeded.
    GameObject* page = remote_page(handle);
    if (!in.ok() || flag != 1 || !page) return;
    if (SessionState::UiManager* record = page_record(page)) record->chosen = chosen;
}

// Returns true for each kind handled here, even when the body was short or the content refused, so
// the caller does not try it elsewhere. False means the kind is not one of these.
bool NetSession::roster_message(Peer& peer, std::uint16_t kind, SessionReader& in) {
    switch (kind) {
    case kRoster: receive_roster(in); return true;
    case kRemoteUi: receive_remote_ui(in); return true;
    case kPageUpdate: receive_page_update(in); return true;
    case kPageUpdateRequest: answer_page_update(peer, in); return true;
    case kClientInfo: {
        const std::uint32_t id = in.squeezed();
        const std::string name = player_name(in);
        const std::uint32_t ping = in.squeezed();
        const std::uint32_t administrator = in.squeezed();
        const std::uint32_t votes_needed = in.squeezed();
        if (!in.ok() || !master) return true;
        for (const auto& c : master->clients) {
            if (c->network_id != id) continue;
            if (!name.empty()) c->player_name = name;
            c->ping = std::int32_t(std::min<std::uint32_t>(ping, 0x7FFFFFFF));
            c->administrator = administrator;
            c->kick_votes_needed = std::int32_t(std::min<std::uint32_t>(votes_needed, 0x7FFFFFFF));
        }
        return true;
    }
    // A client's report about itself is applied to the client tied to the connection, so it
    // carries no id of its own. The ping it gives lasts until client_data next sets it from the
    // server's own measurement.
    case kClientData: {
        const std::string name = player_name(in);
        const std::uint32_t ping = in.squeezed();
        const std::uint32_t n = in.squeezed();
        // Pairs of vote and target id. On the wire 0, 1 and 2 mean -1, 0 and 1; 0xFFFFFFFF is read
        // as -1, becomes -2 and is clamped to -1. The subtraction is done in 64 bits because the
        // lowest 32-bit number would overflow.
        std::vector<std::pair<std::int32_t, std::uint32_t>> votes;
        // Votes are clamped and one per other client: the list never
        // outgrows the session.
        for (std::uint32_t i = 0; i < n && in.ok(); ++i) {
            // The wire holds vote + 1 as a signed number: any remove vote,
            // however large, counts as one.
            const std::int32_t vote =
                std::int32_t(std::clamp<std::int64_t>(std::int64_t(std::int32_t(in.squeezed())) - 1, -1, 1));
            const std::uint32_t target = in.squeezed();
            if (!in.ok()) break;
            // The first vote for a target counts and repeats are ignored. Surplus pairs are still
            // read, so the reader stays in step.
            const bool seen = std::any_of(votes.begin(), votes.end(), [&](const auto& v) { return v.second == target; });
            if (!seen && (!master || votes.size() < master->clients.size())) votes.emplace_back(vote, target);
        }
        if (!in.ok() || !peer.client) return true;
        SessionClient& c = *peer.client;
        if (!name.empty()) c.player_name = name;
        c.ping = std::int32_t(std::min<std::uint32_t>(ping, 0x7FFFFFFF));
        // The new list replaces the old one whole: a vote missing from this message no longer
        // stands.
        c.votes = std::move(votes);
        if (c.slot) slot_data_updated(world_, *c.slot);
        return true;
    }
    case kUiComplete: {
        const std::uint32_t handle = in.squeezed();
        const qb::Guid chosen = read_guid(in);
        const qb::Guid model = read_guid(in);
        GameObject* page = world_.object(handle);
        const SessionState::UiManager* record = page_record(page);
        if (!in.ok() || !record) return true;
        // Only the page's own client answers, once, with a choice it was offered.
        if (!peer.client || peer.client->ui_manager != page || !record->active) return true;
        // The choice must be among the GUIDs that launch_remote_ui sent for this page, so a zero
        // choice is refused too unless it was offered.
        if (std::find(record->available.begin(), record->available.end(), chosen) == record->available.end())
            return true;
        // A zero model is allowed and is passed on as null below; any other must belong to the
        // chosen description.
        if (!zero(model) && !offered_model(world_, chosen, model)) return true;
        as_master([&] { complete_ui(world_, page, chosen, zero(model) ? nullptr : &model); });
        return true;
    }
    case kRemoteActive: {
        const std::uint32_t handle = in.squeezed();
        GameObject* page = world_.object(handle);
        const SessionState::UiManager* record = page_record(page);
        if (!in.ok() || !record) return true;
        // The same ownership test as for an answer: a client can activate only the page it was
        // given, and only while that page waits.
        if (!peer.client || peer.client->ui_manager != page || !record->active) return true;
        if (qb::switch_on(qb::Switch::kDebugNetStates))
            std::fprintf(stderr, "net: %s activated \"%s\"\n", escaped(peer.client->player_name).c_str(),
                         escaped(record->description).c_str());
        as_master([&] { remote_ui_activated(world_, *master, page, peer.client); });
        return true;
    }
    case kReselectFighter:
        // Without a slot or an object in it there is no one to receive the event, and the request
        // is dropped.
        if (peer.client && peer.client->slot && peer.client->slot->object)
            world_.send_event(peer.client->slot->object, new_event(world_, "SessionClientReselectFighter"));
        return true;
    default: return false;
    }
}

// ---- the port: what sessions, natives and menus ask of the session ----

void NetPlayPort::change_fighter() {
    if (!session) return;
    // A client does not raise the event itself. It asks the server, which raises the same event on
    // the player's slot object in roster_message.
    if (session->role() == NetRole::kClient) return session->reselect_fighter();
    SessionState* m = session->master;
    if (!m) return;
    World& world = session->world();
    // In the other roles the event goes straight to the slot objects of the clients played on this
    // machine.
    for (const auto& c : m->clients)
        if (c->local && c->user_controlled && c->slot && c->slot->object)
            world.send_event(c->slot->object, new_event(world, "SessionClientReselectFighter"));
}

void NetPlayPort::force_clients_to_load() {
    if (session && session->role() == NetRole::kServer) session->force_clients_to_load();
}

// Pages are pushed from server to client only, so the call does nothing in another role or without
// a session.
void NetPlayPort::launch_remote_ui(SessionClient& client, GameObject* page) {
    if (session && session->role() == NetRole::kServer) session->launch_remote_ui(client, page);
}

void NetPlayPort::remote_ui_complete(GameObject* page) {
    if (session && session->role() == NetRole::kClient) session->remote_ui_complete(page);
}

// Reports only mirrored pages; one with remote id 0 has no counterpart on the server to activate.
void NetPlayPort::ui_activated(GameObject* page) {
    if (!session || session->role() != NetRole::kClient || !session->master || !page) return;
    const auto it = session->master->ui_managers.find(page);
    if (it != session->master->ui_managers.end() && it->second.remote_id != 0)
        session->send_remote_active(it->second.remote_id);
}

void NetPlayPort::request_page_update(GameObject* page, PageScope scope) {
    if (!session || session->role() != NetRole::kClient || !session->master) return;
    // The request for all pages needs no page, so it is handled before the null test.
    if (scope == PageScope::kAllPages) return session->request_page_update(true, 0);
    if (!page) return;
    const auto it = session->master->ui_managers.find(page);
    // The server knows the page by its own handle, so the remote id is sent and not the handle of
    // the local mirror.
    if (it != session->master->ui_managers.end() && it->second.remote_id != 0)
        session->request_page_update(false, it->second.remote_id);
}

}  // namespace game
