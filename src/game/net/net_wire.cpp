/*
 * Packs the integers and strings of session and lobby messages into bytes and reads them back.
 * Field reads end in raw(), which moves the position and clears the flag when too few bytes are
 * left, so little(), squeezed() and both str() need no bounds checks of their own. The writers
 * append to one vector that session_message() and lobby_message() start with the packet byte and
 * kind, so fields must be added in the order the reader takes them.
 */
#include "game/net/net_wire.h"

#include <algorithm>
#include <cstdio>

namespace game {

std::span<const std::uint8_t> WireCursor::raw(std::size_t n) {
    // While ok_ holds, at_ is at most the size, so the subtraction cannot wrap, as at_ + n could
    // for a huge n.
    if (!ok_ || bytes_.size() - at_ < n) {
        ok_ = false;
        return {};
    }
    const std::span<const std::uint8_t> out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
}

std::uint64_t WireCursor::little(std::size_t n) {
    const std::span<const std::uint8_t> b = raw(n);
    std::uint64_t v = 0;
    // Starts at the last byte, so 2C 01 gives 0x012C; a failed read leaves b empty and v 0.
    for (std::size_t i = b.size(); i-- > 0;) v = v << 8 | b[i];
    return v;
}

std::uint32_t SessionReader::squeezed() {
    const std::uint8_t b = u8();
    if (b == 254) return u16();
    if (b == 255) return u32();
    return b;
}

std::string SessionReader::str() {
    const std::uint32_t n = squeezed();
    return std::string(as_text(raw(n)));
}

std::string LobbyReader::str() {
    const std::uint16_t n = u16();
    return std::string(as_text(raw(n)));
}

void WireWriter::u16(std::uint16_t v) {
    bytes.push_back(std::uint8_t(v));
    bytes.push_back(std::uint8_t(v >> 8));
}

void WireWriter::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
}

void SessionWriter::squeezed(std::uint32_t v) {
    if (v <= 253) return u8(std::uint8_t(v));
    // 300 travels as 254, 2C, 01. 65535 takes the 255 form.
    if (v <= 65534) {
        u8(254);
        return u16(std::uint16_t(v));
    }
    u8(255);
    u32(v);
}

void SessionWriter::str(std::string_view s) {
    squeezed(std::uint32_t(std::min<std::size_t>(s.size(), UINT32_MAX)));
    bytes.insert(bytes.end(), s.begin(), s.begin() + std::ptrdiff_t(std::min<std::size_t>(s.size(), UINT32_MAX)));
}

void LobbyWriter::str(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 65535);
    u16(std::uint16_t(n));
    bytes.insert(bytes.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
}

SessionWriter session_message(std::uint16_t kind) {
    SessionWriter w;
    w.u8(kSessionPacket);
    w.u16(kind);
    return w;
}

LobbyWriter lobby_message(std::uint16_t kind) {
    LobbyWriter w;
    w.u8(kLobbyPacket);
    w.u16(kind);
    return w;
}

std::string escaped(std::string_view remote) {
    std::string out;
    out.reserve(remote.size());
    for (const char ch : remote) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace game
