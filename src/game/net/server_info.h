#pragma once
// What both ends of a network game agree on before they talk: the network
// options from the settings, the digest of the loaded game data (a server
// refuses clients whose data differs), and the server information block
// that LAN answers carry and the server browser lists.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/md5.h"

namespace qb {
class World;
}

namespace game {

struct SessionState;

inline constexpr std::string_view kNetProtocolName = "QRVTK-NET";
inline constexpr std::uint16_t kNetProtocolVersion = 1;
// The name a server with an empty "Network\\Server Name" announces.
inline constexpr std::string_view kDefaultServerName = "Zorvalindrest Server";
// LAN answers carry at most this much of the server's name.
inline constexpr std::size_t kAnnouncedNameBytes = 64;

using Settings = std::map<std::string, std::string>;

struct NetOptions {
    std::string player_name;
    std::string server_name;
    std::string server_password;
    std::string admin_password;
    std::uint16_t port = 2002;
    float delay_ms = 0;
    float variation_ms = 0;
    std::uint32_t kick_time_ms = 60000;
    std::uint32_t max_outgoing_bytes = 16000;
    // Only players of the local network may join and see the server.
    bool lan_only = true;
};

// The options from the "Network\\" keys, with their defaults and bounds.
NetOptions net_options(const Settings& settings);
// The key's value; empty when absent.
std::string reg_str(const Settings& settings, const std::string& key);
// The key's value as a signed decimal; the default when absent or empty.
int reg_int(const Settings& settings, const std::string& key, int default_value);

// "0.0.0".
const std::string& net_engine_version();

// MD5 over every loaded file's stem and every object's class path, name,
// GUID and stored contents, media objects by identity only.
qb::Md5Digest net_data_hash(const qb::World& data);
// The first four digest bytes as eight lower-case hexadecimal digits.
std::string hash_text(const qb::Md5Digest& digest);

struct NetServerInfo {
    std::uint16_t protocol_version = 0;
    std::string engine_version;
    std::string server_name;
    std::string match;  // the name of the served master description
    qb::Md5Digest data_hash{};
    int clients = 0;
    int max_clients = 0;
    bool password_required = false;
    bool session_begun = false;
    std::uint16_t port = 0;
    std::uint32_t session_id = 0;  // the same in every answer of one hosting
};

// The block: "QRVTK-NET", u16 protocol version, engine version, 16 hash
// bytes, server name, match, u8 clients, u8 maximum clients (both clamped to
// 0..255), u8 flags (1 password, 2 begun), u16 port, u32 session id; strings
// as a u16 length and at most 65535 bytes, numbers little-endian.
std::vector<std::uint8_t> encode_server_info(const NetServerInfo& info);
// False for a foreign or truncated block, whose fields are then not to be
// used (decode into a fresh record); bytes after the session id are ignored.
bool decode_server_info(std::span<const std::uint8_t> bytes, NetServerInfo& info);

// What a hosting server announces: the name (the default when empty, cut
// to kAnnouncedNameBytes), whether a password is asked, and the match,
// clients, room and begun flag of the hosted session (none: empty and 0).
NetServerInfo lan_server_info(const NetOptions& options, const qb::Md5Digest& data_hash, const SessionState* hosted,
                              std::uint16_t port, std::uint32_t session_id);

}  // namespace game
