#pragma once
// Administration of a hosted match: how long a ban lasts as players read
// it, and what a client asks of its server (administrator rights). The
// vote count, bans, logins and user messages themselves are members of
// game::NetSession (net_admin.cpp).
//
//   ban_duration_text(30);              // "1 Day, 6 Hours"
//   net_admin_login(world, "secret");   // on a client: asks for rights
#include <cstdint>
#include <string>

namespace game {

class World;

// Votes needed that no count reaches: a client that cannot be voted off.
inline constexpr std::int32_t kUnremovable = 99999;
// How long a vote or an administrator bans a client.
inline constexpr std::uint32_t kBanHours = 24;
// Administrator logins a client may get wrong in a row; the next wrong
// one ends its connection.
inline constexpr std::uint32_t kAdminLoginFailures = 5;
// A client's logins are read at most once in this many ms.
inline constexpr std::uint32_t kAdminLoginGapMs = 1000;

// "h Hours" up to a day, else "d Day"/"d Days" and ", h Hours" for the rest.
std::string ban_duration_text(std::uint32_t hours);
// The votes needed to remove a client among this many voters (kUnremovable
// with fewer than three).
std::int32_t votes_needed(std::size_t voters);

// On a client with a server: sends the password as an administrator login.
void net_admin_login(World& world, const std::string& password);

}  // namespace game
