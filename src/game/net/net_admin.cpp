// Administration of a hosted match: players vote a client off, an
// administrator (the server's own player, or a client that logged in with
// the administrator password) bans or keeps it, and the server tells the
// banned client why and for how long.
#include "game/net/net_admin.h"

#include <algorithm>
#include <vector>

#include "game/net/net_session.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

// Examples: 0 gives "0 Hours", 24 gives "1 Day", 47 gives "1 Day, 23 Hours" and 48 gives "2 Days".
// The hours part is left out when the days come out even.
std::string ban_duration_text(std::uint32_t hours) {
    if (hours <= 23) return std::to_string(hours) + " Hours";
    std::string text = std::to_string(hours / 24) + (hours <= 47 ? " Day" : " Days");
    if (hours % 24 != 0) text += ", " + std::to_string(hours % 24) + " Hours";
    return text;
}

// Half the voters, rounded up: 3 gives 2.01 and so 2, 4 gives 2.51 and so 2, 5 gives 3.01 and so
// 3.
std::int32_t votes_needed(std::size_t voters) {
    return voters >= 3 ? std::int32_t(double(voters) * 0.5 + 0.51) : kUnremovable;
}

namespace {

// A voter's vote on a client: the first it cast on that client's number.
std::int32_t vote_on(const SessionClient& voter, const SessionClient& target) {
    // 0 marks a client that has no number yet, so no vote can be meant for it.
    if (target.network_id == 0) return 0;
    for (const auto& [vote, id] : voter.votes)
        if (id == target.network_id) return vote;
    return 0;
}

}  // namespace

void NetSession::update_vote_results() {
    if (role_ != NetRole::kServer || !master || master->clients.empty()) return;
    // Computer players do not vote.
    const std::size_t voters = std::size_t(std::count_if(master->clients.begin(), master->clients.end(),
                                                         [](const auto& c) { return c && (c->user_controlled || !c->local); }));
    // The count includes a remote target itself, though its own vote is skipped below. With three
    // voters two votes are needed, so both others must agree.
    const std::int32_t needed = votes_needed(voters);
    // Bans are collected here and carried out after the loops, so that the hooks they call do not
    // run while the client list is being walked.
    std::vector<std::pair<SessionClient*, const char*>> banned;
    for (const auto& c : master->clients) {
        if (!c) continue;
        if (c->local) {
            c->kick_votes_needed = kUnremovable;
            continue;
        }
        std::int64_t admin = 0, total = 0;
        for (const auto& s : master->clients) {
            if (!s || s == c) continue;
            if (s->local && s->user_controlled)
                admin += std::clamp(c->host_vote, -1, 1);
            else if (!s->local)
                (s->administrator ? admin : total) += vote_on(*s, *c);
        }
        // Administrators come first: any negative sum of theirs bans and any positive one
        // protects, whatever the players voted. Only a sum of 0, a tie included, leaves it to the
        // players.
        if (admin < 0) {
            banned.emplace_back(c.get(), "You have been banned by a server administrator.");
        } else if (admin > 0) {
            c->kick_votes_needed = kUnremovable;
        } else if (total <= -std::int64_t(needed)) {
            banned.emplace_back(c.get(), "The other players have voted you off the server.");
        } else {
            // Votes against are negative, so this is what is still missing: 3 needed with a total
            // of -1 shows 2, with a total of +1 it shows 4.
            c->kick_votes_needed = std::int32_t(needed + total);
        }
    }
    for (const auto& [client, reason] : banned) ban(*client, reason, kBanHours);
}

// Does nothing for a client without a peer. The banned mark makes repeated calls harmless, since
// the vote count can come out the same again before the connection has ended.
void NetSession::ban(SessionClient& client, const std::string& reason, std::uint32_t hours) {
    for (Peer& p : peers_) {
        if (p.client != &client) continue;
        if (p.banned) return;
        p.banned = true;
        SessionWriter w = session_message(kBan);
        w.str(reason);
        w.u32(hours);
        send(p, net::Channel::kReliable, std::move(w.bytes));
        // Comes after the message is queued, because the hook starts ending the connection.
        if (ban_hook) ban_hook(p.endpoint, hours);
        return;
    }
}

void NetSession::send_user_message(Peer& peer, const std::string& title, const std::string& text) {
    SessionWriter w = session_message(kUserMessage);
    w.str(title);
    w.str(text);
    send(peer, net::Channel::kReliable, std::move(w.bytes));
}

void NetSession::admin_login(Peer& peer, SessionReader& in) {
    const std::string password = in.str();
    if (!in.ok() || !peer.client) return;
    // Guessing is slow: one login a second is read, the rest are dropped.
    const std::uint32_t t = now();
    // A dropped login neither counts as a failure nor moves the time, so a client that keeps
    // sending still gets one read each second.
    if (peer.last_login_ms && t - *peer.last_login_ms < kAdminLoginGapMs) return;
    peer.last_login_ms = t;
    // An empty server password turns logins off; without the first test an empty attempt would
    // match it.
    if (!admin_password.empty() && password == admin_password) {
        peer.login_failures = 0;
        peer.client->administrator = 1;
        send_user_message(peer, "Admin Granted", "The password is correct, administration access granted.");
        return;
    }
    // The count rises first, so five failures are answered and the sixth in a row drops the peer.
    // A correct password sets it back to 0.
    if (++peer.login_failures > kAdminLoginFailures) {
        if (drop_hook) drop_hook(peer.endpoint);
        return;
    }
    send_user_message(peer, "Invalid Password", "The password supplied is invalid, administration access denied.");
}

// True means the kind belongs here, even when the message was malformed and ignored; false leaves
// it to other handlers.
bool NetSession::admin_message(Peer& peer, std::uint16_t kind, SessionReader& in) {
    switch (kind) {
    case kAdminLogin: admin_login(peer, in); return true;
    case kBan: {
        const std::string reason = in.str();
        const std::uint32_t hours = in.u32();
        if (!in.ok()) return true;
        // Only recorded here. NetGame::update looks at the flag after the session's update has
        // returned, because showing the notice destroys this session.
        notice_pending = true;
        notice_title = "Banned From Server";
        notice_text = reason + "\nDurration: " + ban_duration_text(hours);
        return true;
    }
    case kUserMessage: {
        const std::string title = in.str();
        const std::string text = in.str();
        if (in.ok() && message_hook) message_hook(title, text);
        return true;
    }
    default: return false;
    }
}

void net_admin_login(World& world, const std::string& password) {
    NetSession* session = net_session(world);
    if (!session || session->role() != NetRole::kClient || session->peers().empty()) return;
    SessionWriter w = session_message(kAdminLogin);
    w.str(password);
    session->send_raw(std::move(w.bytes));
}

void NetPlayPort::admin_login(const std::string& password) {
    if (session) net_admin_login(session->world(), password);
}

void NetPlayPort::admin_password(const std::string& password, Rights rights) {
    if (!session || session->role() != NetRole::kServer) return;
    // Takes effect for later logins. Clients already granted rights keep them unless the call also
    // revokes.
    session->admin_password = password;
    if (rights != Rights::kRevoked || !session->master) return;
    // The server's own players keep theirs: only logins are revoked.
    for (const auto& c : session->master->clients)
        if (c && !c->local) c->administrator = 0;
}

}  // namespace game
