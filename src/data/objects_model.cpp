/*
 * Converts between the raw bytes an objects file stores and the text people read and type: names,
 * GUIDs, hex and Latin-1. The functions keep no state and can be called in any order. GUID parsing
 * builds on the hex reader, and the info accessors on the NUL-dropping text conversion. Input that
 * a conversion rejects raises Error, and decompression failures are turned into it too.
 */
#include "data/objects_model.h"

#include <cstdio>
#include <exception>

#include "data/contents.h"
#include "data/read_faults.h"

namespace qbo {

namespace {

// Gives -1 for a character that is no hex digit, which from_hex turns into an Error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Drops at most one final NUL: "ab" followed by two NULs keeps the first of them. The bytes stay
// Latin-1; nothing is re-encoded here.
std::string text_of(ByteView bytes) {
    std::size_t n = bytes.size();
    if (n > 0 && bytes[n - 1] == 0) --n;
    return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
}

std::string Info::name_text() const { return text_of(name); }
std::string Info::class_text() const { return text_of(class_path); }

std::string Guid::str() const { return qb::Guid{bytes}.str(); }

Guid Guid::parse(std::string_view text) {
    std::string digits;
    // Braces and hyphens are dropped wherever they stand, so the bare 32 digits parse as well as
    // the punctuated form.
    for (char c : text)
        if (c != '{' && c != '}' && c != '-') digits += c;
    const std::string not_a_guid = "not a GUID: " + quoted(text);
    if (digits.size() != 32) throw Error(not_a_guid);
    // from_hex skips white space, so 32 characters may still be fewer than 16 bytes.
    const Bytes d = from_hex(digits);
    if (d.size() != 16) throw Error(not_a_guid);
    // The inverse of str(): the first three groups are little-endian fields.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    Guid g;
    // Text starting 01020304 gives d = 01 02 03 04, stored as 04 03 02 01.
    for (int i = 0; i < 16; ++i) g.bytes[std::size_t(i)] = d[std::size_t(kOrder[i])];
    return g;
}

std::string to_hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

Bytes from_hex(std::string_view text) {
    Bytes out;
    // The first digit of an unfinished pair, or -1 when none is waiting. White space leaves it
    // alone, so "4 1" still gives 0x41.
    int high = -1;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        const int v = hex_value(c);
        if (v < 0) throw Error(std::string("bad hex digit '") + c + "'");
        if (high < 0) {
            high = v;
            continue;
        }
        out.push_back(std::uint8_t(high << 4 | v));
        high = -1;
    }
    if (high >= 0) throw Error("hex text has an odd number of digits");
    return out;
}

std::string latin1_to_utf8(ByteView latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (auto b : latin1) {
        if (b < 0x80) {
            out += char(b);
            continue;
        }
        // Codes from 0x80 up take two bytes: 0xE9 becomes 0xC3 0xA9.
        out += char(0xC0 | b >> 6);
        out += char(0x80 | (b & 0x3F));
    }
    return out;
}

Bytes utf8_to_latin1(std::string_view utf8) {
    Bytes out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = std::uint8_t(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        // Only two-byte sequences can carry a Latin-1 code; the continuation
        // byte is taken as it is, and overlong forms give their code.
        if ((lead & 0xE0) != 0xC0 || i + 1 >= utf8.size())
            throw Error("text " + quoted(utf8) +
                        " has a character outside Latin-1, which the game cannot store");
        // 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9; 0xC4 0x80 gives 0x100, the first code refused
        // below.
        const unsigned code = (lead & 0x1Fu) << 6 | (std::uint8_t(utf8[i + 1]) & 0x3Fu);
        if (code > 0xFF) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04X", code);
            throw Error(std::string("character U+") + hex + " cannot be stored (Latin-1 only)");
        }
        out.push_back(std::uint8_t(code));
        // Steps over the second byte of the pair; the loop's own increment passes the lead.
        ++i;
    }
    return out;
}

Bytes decompress(ByteView packed) {
    try {
        return qb::Contents::decompress(packed);
    } catch (const std::exception& e) {
        // Must come before the conversion below, which keeps only the message and loses the
        // exception's type.
        qb::rethrow_out_of_memory(e);
        throw Error(e.what());
    }
}

}  // namespace qbo
