#pragma once
// The byte forms of the messages peers exchange after the link is up. The
// session protocol squeezes its integers (one byte up to 253, else 254 and a
// u16 or 255 and a u32) and its strings (a squeezed length, then the
// bytes); the lobby writes plain u16 numbers and strings with a u16 length.
// Both readers keep an ok flag: a read that does not fit clears it and
// yields 0 or nothing, and every later read fails too, so a handler reads
// all its fields and then looks at the flag once.
//
//   SessionWriter w = session_message(kStates);   // 0, u16 kind
//   w.squeezed(id); w.str(name);
//   SessionReader r(bytes, 3);
//   const std::uint32_t id = r.squeezed();
//   if (!r.ok()) return;
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "game/net/enet_link.h"

namespace game {

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What both readers share: little-endian raw fields over a span.
class WireCursor {
public:
    explicit WireCursor(std::span<const std::uint8_t> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {
        if (at_ > bytes_.size()) ok_ = false;
    }

    bool ok() const { return ok_; }
    std::size_t position() const { return at_; }
    std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

    std::uint8_t u8() { return std::uint8_t(little(1)); }
    std::uint16_t u16() { return std::uint16_t(little(2)); }
    std::uint32_t u32() { return std::uint32_t(little(4)); }
    // n bytes as they lie; nothing (and the position kept) when they do not fit.
    std::span<const std::uint8_t> raw(std::size_t n);

protected:
    std::uint64_t little(std::size_t n);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

class SessionReader : public WireCursor {
public:
    using WireCursor::WireCursor;
    std::uint32_t squeezed();
    std::string str();
};

class LobbyReader : public WireCursor {
public:
    using WireCursor::WireCursor;
    std::string str();
};

// Appends to one byte vector, moved out whole when sent.
class WireWriter {
public:
    net::Bytes bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void raw(std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

class SessionWriter : public WireWriter {
public:
    void squeezed(std::uint32_t v);
    void str(std::string_view s);
};

class LobbyWriter : public WireWriter {
public:
    // At most 65535 bytes; longer strings are cut.
    void str(std::string_view s);
};

// The first byte of every packet a session peer receives.
enum PacketKind : std::uint8_t {
    kSessionPacket = 0,
    kClockSample = 2,
    kLobbyPacket = 3,
    kProbeAnswer = 14,
    kProbe = 15,
};

// The kinds of session messages; the numbers missing here are never sent.
enum MessageKind : std::uint16_t {
    kRoster = 1,
    kRemoteUi = 3,
    kUiComplete = 4,
    kRemoteActive = 6,
    kPageUpdate = 8,
    kPageUpdateRequest = 9,
    kClientData = 11,
    kClientInfo = 12,
    kAnnounce = 13,
    kPreload = 14,
    kForceStatus = 15,
    kLoadAuthorized = 16,
    kStates = 17,
    kAcks = 18,
    kResendRequest = 19,
    kObjectDeleted = 20,
    kIdRequest = 21,
    kUnknownName = 22,
    kStatusReport = 23,
    kCorrectionRequest = 25,
    kBan = 26,
    kAdminLogin = 27,
    kUserMessage = 28,
    kReselectFighter = 29,
};
inline constexpr std::uint16_t kLastMessageKind = 29;

// The lobby's kinds.
enum LobbyKind : std::uint16_t { kJoin = 2, kGranted = 4, kRefused = 5 };

// A session message begun: 0 and the kind.
SessionWriter session_message(std::uint16_t kind);
// A lobby message begun: 3 and the kind.
LobbyWriter lobby_message(std::uint16_t kind);

// A text from a peer as one line may show it: bytes below 0x20 and 0x7F
// become \xNN, so a name cannot forge a line.
std::string escaped(std::string_view remote);

}  // namespace game
