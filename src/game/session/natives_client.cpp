// Client natives: session scripts make and list clients; a client object's
// script reads and sets its own record.
#include <optional>
#include <algorithm>

#include "data/float_int.h"
#include "game/session/session_clients.h"
#include "game/session/session_natives.h"
#include "game/world/game_object.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game::session_natives {

namespace {

// Gives scripts access to the client records of their session. Session natives index or search the
// client list directly, while a client's own methods go through own_client, which looks up the
// record for the calling object. When there is no session or record, queries answer 0 or null and
// setters do nothing. The flags the setters write are what the later queries, Ping and
// IsAdministrator decide by. The session queries sit in two tables with separate register
// functions, so the caller chooses what is inserted between them.
SessionClient* own_client(const NativeContext& c) {
    const SessionState* s = call_session(c);
    return s ? s->client_of(c.self()) : nullptr;
}

void new_client(const NativeContext& c) {
    SessionState* s = call_session(c);
    if (!s) return c.ret_u32(0);
    SessionClient* client = add_client_to(c.world, *s, false, "");
    // Both flags are cleared after creation, so a client made by a script stays neither local nor
    // active until SetAsLocal, SetAsUserControlled or Activate is called on it.
    client->local = false;
    client->active = false;
    ret_object(c, client->object);
}

void last_client(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // The empty test has to come before back(), which is undefined on an empty vector.
    ret_object(c, s && !s->clients.empty() ? s->clients.back()->object : nullptr);
}

void client_at(const NativeContext& c) {
    const SessionState* s = call_session(c);
    const std::int32_t i = c.arg<std::int32_t>(0);
    // With two clients, indexes 0 and 1 pass, while -1 and 2 answer 0.
    if (!s || i < 0 || std::size_t(i) >= s->clients.size()) return c.ret_u32(0);
    ret_object(c, s->clients[std::size_t(i)]->object);
}

// If several clients are user controlled, the first in list order is returned.
void controlling_client(const NativeContext& c) {
    const SessionState* s = call_session(c);
    if (s)
        for (const auto& client : s->clients)
            if (client->user_controlled) return ret_object(c, client->object);
    c.ret_u32(0);
}

void num_clients(const NativeContext& c) {
    const SessionState* s = call_session(c);
    c.ret_u32(s ? std::uint32_t(s->clients.size()) : 0);
}

// The flag is a template argument, so each script query gets a plain function of its own that fits
// the native table. A missing client reads as false.
template <bool SessionClient::*Flag>
void get_flag(const NativeContext& c) {
    const SessionClient* client = own_client(c);
    c.ret_u32(client && client->*Flag ? 1 : 0);
}

void ping(const NativeContext& c) {
    const SessionClient* client = own_client(c);
    NetPort& net = *c.world.network;
    if (!client || !net.session_running()) return c.ret_u32(0);
    // Tested before the local flag, so this machine's own client reports the measured round trip
    // to the server even when it is marked local. Without a measurement it falls through to the
    // rules below.
    if (const std::optional<float> rtt = net.server_round_trip(); rtt && client->network_id == net.own_client_id())
        return c.ret_u32(std::uint32_t(qb::truncate_to_int32(*rtt)));
    if (client->local) return c.ret_u32(0);
    // Clamped before the cast, since a stored -1 would otherwise come out as 4294967295.
    c.ret_u32(std::uint32_t(std::max(client->ping, 0)));
}

void player_name(const NativeContext& c) {
    const SessionClient* client = own_client(c);
    if (!client) return c.ret_u32(0);
    ret_text(c, client->player_name);
}

void set_player_name(const NativeContext& c) {
    if (SessionClient* client = own_client(c)) client->player_name = bounded_text(c.arg_string(0));
}

void set_description(const NativeContext& c) {
    if (SessionClient* client = own_client(c)) client->description = bounded_text(c.arg_string(0));
}

void set_as_local(const NativeContext& c) {
    if (SessionClient* client = own_client(c)) client->local = true;
}

void set_as_user_controlled(const NativeContext& c) {
    // User control implies local, but SetAsLocal does not imply user control. IsAdministrator
    // relies on both being set.
    if (SessionClient* client = own_client(c)) client->user_controlled = client->local = true;
}

void activate(const NativeContext& c) {
    if (SessionClient* client = own_client(c)) client->active = true;
}

void is_administrator(const NativeContext& c) {
    const SessionClient* client = own_client(c);
    if (!client) return c.ret_u32(0);
    // The local user counts as administrator unless this world is a network client; in the
    // remaining cases the record's own flag decides.
    if (client->local && client->user_controlled && c.world.replay->net_role() != NetRole::kClient) return c.ret_u32(1);
    c.ret_u32(client->administrator);
}

void destroy_client(const NativeContext& c) {
    SessionState* s = call_session(c);
    GameObject* self = c.self();
    if (!s || !self) return;
    const auto it = std::find_if(s->clients.begin(), s->clients.end(),
                                 [&](const auto& client) { return client->object == self; });
    if (it != s->clients.end()) {
        // The slot's link is cleared while the record can still be reached. CurrentClient follows
        // slot->client and would otherwise go on using a record that has left the list.
        if ((*it)->slot) (*it)->slot->client = nullptr;
        s->clients.erase(it);
    }
    // Reached even when no record matched, so an object that has already lost its record is still
    // handed over for cleaning.
    c.world.clean_later(self);
}

constexpr NativeEntry kClientQueriesBeforeNatives[] = {
    {"CSession::class CClient NewClient()", new_client},
    {"CSession::class CClient LastClient()", last_client},
    {"CSession::class CClient Client(int)", client_at},
};

}  // namespace

void register_client_queries_before(World& world) { insert_natives(world, kClientQueriesBeforeNatives); }

namespace {

// NumPlayersAfterPopulation shares num_clients, so it counts every record in the list, including
// clients that are inactive or not user controlled.
constexpr NativeEntry kClientQueriesAfterNatives[] = {
    {"CSession::class CClient ControllingClient()", controlling_client},
    {"CSession::int NumClients()", num_clients},
    {"CSession::int NumPlayersAfterPopulation()", num_clients},
};

}  // namespace

void register_client_queries_after(World& world) { insert_natives(world, kClientQueriesAfterNatives); }

namespace {

constexpr NativeEntry kClientNatives[] = {
    {"CClient::bool IsUserControlled()", get_flag<&SessionClient::user_controlled>},
    {"CClient::int Ping()", ping},
    {"CClient::bool IsLocal()", get_flag<&SessionClient::local>},
    {"CClient::string PlayerName()", player_name},
    {"CClient::SetPlayerName(string)", set_player_name},
    {"CClient::SetDescription(string)", set_description},
    {"CClient::SetAsLocal()", set_as_local},
    {"CClient::SetAsUserControlled()", set_as_user_controlled},
    {"CClient::Activate()", activate},
    {"CClient::bool IsAdministrator()", is_administrator},
    {"CClient::DestroyClient()", destroy_client},
};

}  // namespace

void register_client_natives(World& world) {
    insert_natives(world, kClientNatives);
}

}  // namespace game::session_natives
