// Clients join, take free slots and leave; connecting calls the connect
// hooks before the event, dropping sends the event before the disconnect
// hooks.
#include "game/session/session_clients.h"

#include <algorithm>

#include "game/session/session_life.h"
#include "game/world/game_object.h"
#include "game/world/world.h"

namespace game {

// Keeps a session's client records, their two-way links to slots, and the answers given by
// user-interface managers. A client is appended active and without a slot; the session update
// later pairs it with a free one through connect_client, and drop_client cuts the link and erases
// the record. Hooks are called from copied lists, since the scripts behind them may alter the
// session meanwhile. complete_ui stores the choice for a local manager, and the next session
// update calls the completion hooks.
std::string bounded_text(const std::string& text) { return text.substr(0, kMaxPlayerText); }

bool record_vote(SessionState& session, SessionClient& voter, std::int32_t vote, std::uint32_t network_id) {
    const bool known = std::any_of(session.clients.begin(), session.clients.end(), [&](const auto& c) {
        return c.get() != &voter && c->network_id == network_id;
    });
    if (!known) return false;
    // Entries are pairs of vote and target id, so a second vote on id 7 overwrites the first and
    // the list keeps its length.
    for (auto& v : voter.votes)
        if (v.second == network_id) {
            v.first = vote;
            return true;
        }
    // One vote per other client: the list never outgrows the session.
    voter.votes.emplace_back(vote, network_id);
    return true;
}

void set_max_player_clients(SessionState& session, std::int64_t count) {
    // The limit is applied in 64 bits before narrowing: 5000000000 becomes 256 instead of
    // wrapping, while 0 and -3 become 16.
    session.max_player_clients = count <= 0 ? 16 : std::int32_t(std::min<std::int64_t>(count, kMostPlayerClients));
}

SessionClient* add_client_to(World& world, SessionState& session, bool user_controlled, const std::string& player_name) {
    session.clients.push_back(std::make_unique<SessionClient>());
    SessionClient& c = *session.clients.back();
    // The record is already in the list, so counting starts at 1 and the first client's object is
    // named Client1.
    c.object = world.create_child(session.root, "Client" + std::to_string(session.clients.size()), "Client\\Standard");
    c.user_controlled = user_controlled;
    c.local = true;
    c.active = true;
    c.player_name = bounded_text(player_name);
    return &c;
}

SessionClient* add_client(World& world, bool user_controlled, const std::string& player_name) {
    // Needs a current session; the pointer is not checked.
    return add_client_to(world, *world.current_session, user_controlled, player_name);
}

void connect_client(World& world, SessionState& session, SessionClient& client, SessionSlot& slot) {
    // Both old links are cut before the new one is made, so no third party keeps pointing at this
    // client or slot.
    if (client.slot) client.slot->client = nullptr;
    if (slot.client && slot.client != &client) slot.client->slot = nullptr;
    slot.client = &client;
    client.slot = &slot;
    const std::vector<ScriptHook> hooks = session.slot_connect_hooks;
    for (const ScriptHook& hook : hooks) call_hook(world, hook, slot.object->handle, true);
    world.send_event(slot.object, new_event(world, "SessionSlotNewClient"));
}

void drop_client(World& world, SessionState& session, SessionClient& client) {
    if (SessionSlot* slot = client.slot) {
        world.send_event(slot->object, new_event(world, "SessionSlotResetAll"));
        const std::vector<ScriptHook> hooks = session.slot_disconnect_hooks;
        for (const ScriptHook& hook : hooks) call_hook(world, hook, slot->object->handle, true);
        // The hooks may have moved the connection already.
        if (client.slot) client.slot->client = nullptr;
        client.slot = nullptr;
    }
    // Read before the erase: the list owns the record, and the client reference is dead
    // afterwards.
    GameObject* object = client.object;
    const auto it = std::find_if(session.clients.begin(), session.clients.end(),
                                 [&](const auto& c) { return c.get() == &client; });
    if (it != session.clients.end()) session.clients.erase(it);
    world.clean_later(object);
}

void remote_ui_activated(World& world, SessionState& session, GameObject* ui_manager, SessionClient* client) {
    if (session.nodes.empty() || !ui_manager) return;
    std::vector<ScriptHook> hooks;
    for (const auto& [key, node] : session.nodes) {
        if (!node) continue;
        // A node without a slot concerns every activation; one with a slot needs a client in that
        // same slot.
        const bool concerns = !node->slot || (client && node->slot == client->slot);
        if (concerns && node->ui_manager_activate_hook.set()) hooks.push_back(node->ui_manager_activate_hook);
    }
    for (const ScriptHook& hook : hooks) call_hook(world, hook, ui_manager->handle, true);
}

void complete_ui(World& world, GameObject* ui_manager, const qb::Guid& chosen, const qb::Guid* chosen_model) {
    if (!ui_manager) return;
    SessionState::UiManager* entry = nullptr;
    for (const auto& s : world.sessions)
        if (s)
            if (const auto it = s->ui_managers.find(ui_manager); it != s->ui_managers.end()) entry = &it->second;
    if (!entry) return;
    entry->chosen = chosen;
    if (chosen_model) entry->chosen_model = *chosen_model;
    entry->active = false;
    // A manager with a remote id answers over the network and leaves completed unset, so the
    // update calls no completion hooks on account of this call.
    if (entry->remote_id != 0) {
        if (world.network->session_running()) world.network->remote_ui_complete(ui_manager);
        return;
    }
    entry->completed = true;
}

}  // namespace game
