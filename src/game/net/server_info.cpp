/*
 * Turns settings into bounded network options, digests the loaded game data, and packs or unpacks
 * the block a server announces. net_options() reads its keys through reg_str() and reg_int(); its
 * result and the digest from net_data_hash() are what lan_server_info() combines with the hosted
 * session into a NetServerInfo. encode_server_info() and decode_server_info() must keep the same
 * field order, since the block holds no tags. Decoding runs through a Cursor that remembers a
 * failure, so most fields are read without a check and the verdict comes at the end.
 */
#include "game/net/server_info.h"

#include <algorithm>
#include <cstring>

#include "data/byte_order.h"
#include "data/scene.h"
#include "game/net/enet_link.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"

namespace game {
namespace {

// Objects of these classes are hashed by identity only: media may differ
// between two installations that play alike.
constexpr std::string_view kMediaPrefixes[] = {"Image", "Sound", "Mesh", "Animation",
                                               "Music", "Wave",  "Font", "Texture"};

bool is_media(std::string_view class_path) {
    // Compares only the start of the class path, so a longer path beginning with "Mesh" counts as
    // media too.
    return std::any_of(std::begin(kMediaPrefixes), std::end(kMediaPrefixes),
                       [class_path](std::string_view p) { return class_path.starts_with(p); });
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void append(qb::Md5& stream, std::span<const std::uint8_t> bytes) { stream.update(bytes); }

void append(qb::Md5& stream, std::string_view text) {
    stream.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Digests one file's part of the hashed stream; the stream is never joined
// (the data may be hundreds of megabytes).
void append_file(qb::Md5& stream, const std::string& stem, const qb::ObjectsFile& file) {
    append(stream, stem);
    const qb::ByteView bytes = file.bytes();
    const std::size_t size = bytes.size();
    std::vector<std::size_t> offsets;
    offsets.reserve(file.objects.size() + 1);
    for (const qb::ObjectInfo& info : file.objects) offsets.push_back(info.data_offset);
    // The file size closes the last record. It also guarantees that the search below finds an
    // entry beyond any data offset smaller than the size, so its result can be dereferenced.
    offsets.push_back(size);
    std::sort(offsets.begin(), offsets.end());
    // Objects are digested in file order, not in the sorted order of the offsets, so reordering
    // them changes the hash.
    for (const qb::ObjectInfo& info : file.objects) {
        append(stream, info.class_path);
        append(stream, info.name);
        append(stream, info.guid.bytes);
        if (is_media(info.class_path) || info.data_offset >= size) continue;
        // Up to the next record, or the end of the file.
        const std::size_t end = *std::upper_bound(offsets.begin(), offsets.end(), std::size_t(info.data_offset));
        // With offsets 100, 100 and 250 in a file of 400 bytes, both objects at 100 contribute
        // bytes 100 to 249 and the third 250 to 399. Looking for a strictly greater offset keeps
        // shared offsets from giving an empty range.
        append(stream, bytes.subspan(info.data_offset, end - info.data_offset));
    }
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put_string(std::vector<std::uint8_t>& out, std::string_view s) {
    // Cutting first keeps the u16 length and the bytes that follow in agreement.
    s = s.substr(0, 0xFFFF);
    put_u16(out, std::uint16_t(s.size()));
    append(out, s);
}

// Clamps before narrowing: 300 becomes 255 instead of wrapping to 44, and -1 becomes 0.
std::uint8_t clamp_count(int n) { return std::uint8_t(std::clamp(n, 0, 255)); }

// A reader that keeps its first failure: a read that does not fit fails,
// and so does every read after it.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::span<const std::uint8_t> raw(std::size_t n) {
        // at_ does not pass the size, so this subtraction cannot wrap.
        if (!ok_ || bytes_.size() - at_ < n) {
            ok_ = false;
            return {};
        }
        const auto view = bytes_.subspan(at_, n);
        at_ += n;
        return view;
    }
    std::uint8_t u8() {
        const auto b = raw(1);
        return b.empty() ? 0 : b[0];
    }
    std::uint16_t u16() {
        const auto b = raw(2);
        return b.empty() ? 0 : qb::load_le16(b.data());
    }
    std::uint32_t u32() {
        const auto b = raw(4);
        return b.empty() ? 0 : qb::load_le32(b.data());
    }
    std::string str() {
        // If the length does not fit, u16() gives 0 and raw() still fails because ok_ is already
        // false; the result is an empty string.
        const auto b = raw(u16());
        return std::string(b.begin(), b.end());
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

std::string reg_str(const Settings& settings, const std::string& key) {
    const auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
}

int reg_int(const Settings& settings, const std::string& key, int default_value) {
    const auto it = settings.find(key);
    if (it == settings.end() || it->second.empty()) return default_value;
    return net::decimal_value(it->second);
}

NetOptions net_options(const Settings& settings) {
    NetOptions o;
    o.player_name = reg_str(settings, "Network\\Player Name");
    o.server_name = reg_str(settings, "Network\\Server Name");
    o.server_password = reg_str(settings, "Network\\Server Password");
    o.admin_password = reg_str(settings, "Network\\Remote Admin Password");
    const int port = reg_int(settings, "Network\\Winsock\\Listener Port", 2002);
    // The range is checked on the int, before narrowing: 70000 falls back to 2002 rather than
    // turning into port 4464.
    o.port = port >= 1 && port <= 65535 ? std::uint16_t(port) : 2002;
    // The lower bound is applied while the value is signed; a negative setting cast directly would
    // become a huge unsigned time.
    o.kick_time_ms = std::uint32_t(std::max(reg_int(settings, "Network\\Kick Time", 60000), 1000));
    o.max_outgoing_bytes =
        std::uint32_t(std::max(reg_int(settings, "Network\\Winsock\\Maximum Outgoing Bytes", 16000), 1000));
    o.lan_only = reg_int(settings, "Network\\LAN Only", 1) != 0;
    o.delay_ms = float(std::max(reg_int(settings, "Network\\Winsock\\Delay Packet Time", 0), 0));
    o.variation_ms = float(std::max(reg_int(settings, "Network\\Winsock\\Delay Packet Time Added Variation", 0), 0));
    return o;
}

const std::string& net_engine_version() {
    static const std::string version = "0.0.0";
    return version;
}

qb::Md5Digest net_data_hash(const qb::World& data) {
    qb::Md5 stream;
    // The digest depends on the order in which the files are visited, so two peers get equal
    // hashes only if both walk them alike.
    for (const auto& [stem, file] : data.files) append_file(stream, stem, *file);
    return stream.finish();
}

std::string hash_text(const qb::Md5Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // High nibble first: a byte 0x0A gives "0a", so the text has eight digits.
    for (std::size_t i = 0; i < 4; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

std::vector<std::uint8_t> encode_server_info(const NetServerInfo& info) {
    std::vector<std::uint8_t> out;
    // Written without a length; the decoder takes exactly as many bytes as the name has.
    append(out, kNetProtocolName);
    put_u16(out, info.protocol_version);
    put_string(out, info.engine_version);
    append(out, info.data_hash);
    put_string(out, info.server_name);
    put_string(out, info.match);
    out.push_back(clamp_count(info.clients));
    out.push_back(clamp_count(info.max_clients));
    // A server with a password and a begun session sends 3.
    out.push_back(std::uint8_t((info.password_required ? 1 : 0) | (info.session_begun ? 2 : 0)));
    put_u16(out, info.port);
    // Low byte first, so 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(info.session_id >> shift));
    return out;
}

bool decode_server_info(std::span<const std::uint8_t> bytes, NetServerInfo& info) {
    Cursor in(bytes);
    const auto name = in.raw(kNetProtocolName.size());
    // ok() must come first: a block shorter than the name yields an empty view, which must not
    // reach memcmp.
    if (!in.ok() || std::memcmp(name.data(), kNetProtocolName.data(), name.size()) != 0) return false;
    // The version is stored without comparison, so a block of another version can still decode and
    // the caller has to look at this field.
    info.protocol_version = in.u16();
    info.engine_version = in.str();
    const auto hash = in.raw(info.data_hash.size());
    if (in.ok()) std::copy(hash.begin(), hash.end(), info.data_hash.begin());
    info.server_name = in.str();
    info.match = in.str();
    info.clients = in.u8();
    info.max_clients = in.u8();
    const std::uint8_t flags = in.u8();
    info.password_required = flags & 1;
    info.session_begun = flags & 2;
    info.port = in.u16();
    info.session_id = in.u32();
    // A block that ends early has filled the later fields with zeros and empty strings by now;
    // only this result tells them from real values.
    return in.ok();
}

NetServerInfo lan_server_info(const NetOptions& options, const qb::Md5Digest& data_hash, const SessionState* hosted,
                              std::uint16_t port, std::uint32_t session_id) {
    NetServerInfo info;
    info.protocol_version = kNetProtocolVersion;
    info.engine_version = net_engine_version();
    info.server_name = options.server_name.empty() ? std::string(kDefaultServerName) : options.server_name;
    // The minimum matters because resize() to the plain limit would pad a shorter name with zero
    // bytes.
    info.server_name.resize(std::min(info.server_name.size(), kAnnouncedNameBytes));
    info.data_hash = data_hash;
    if (hosted) {
        if (hosted->master_description) info.match = hosted->master_description->name;
        // Limited as a size_t, before the conversion to int, to what the one-byte count can carry.
        info.clients = int(std::min<std::size_t>(hosted->clients.size(), 255));
        info.max_clients = hosted->max_player_clients;
        info.session_begun = hosted->begun;
    }
    // Only the fact that a password is set enters the block, not the password.
    info.password_required = !options.server_password.empty();
    info.port = port;
    info.session_id = session_id;
    return info;
}

}  // namespace game
