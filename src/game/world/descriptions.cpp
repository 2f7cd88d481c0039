/*
 * Reads description objects and what hangs off them (flags, images, texts, player counts), and
 * keeps the per-description record of unlocked ids in the world's settings. The object readers
 * catch malformed data and return defaults or what was read so far. The lock functions share one
 * settings key per description, built from its GUID in the spelling guid_key gives, and one value
 * format, decimal ids separated by blanks. GUID lists have a text form of their own, written as
 * hexadecimal bytes and also read back from dashed GUIDs.
 */
#include "game/world/descriptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "game/world/references.h"
#include "game/world/world.h"

namespace game {

namespace {

// A presence byte comes first; when it is zero no reference follows and the result is null.
qb::ObjectRef read_optional(const qb::World& data, const qb::ObjectsFile& file, qb::Contents& in) {
    if (in.u8() == 0) return {};
    return data.resolve(file, qb::Reference::read(in));
}

// A list of references ended by a zero byte (or the chunk's end).
std::vector<qb::ObjectRef> read_list(const qb::World& data, const qb::ObjectsFile& file, qb::Contents& in,
                                     std::uint64_t end) {
    std::vector<qb::ObjectRef> out;
    // The position is tested before the marker byte is read, so a list that fills its chunk needs
    // no closing zero. References that do not resolve are dropped, but their bytes are still
    // consumed.
    while (in.pos < end && in.u8() != 0)
        if (const qb::ObjectRef r = data.resolve(file, qb::Reference::read(in))) out.push_back(r);
    return out;
}

std::string lock_key(const qb::ObjectRef& description) {
    return "ObjectInfo\\" + guid_string(description.info().guid) + "\\DLock";
}

// One piece of a record read as a 32-bit unsigned conversion reads it:
// blanks and a sign first, then digits up to the first other character; a
// minus wraps. None for a piece without digits or beyond 32 bits. The
// settings file is edited by hand, so such a piece is skipped rather than
// raised into the menu or script that asked, and 64-bit conversions would
// let values past 32 bits through: the range is checked here.
std::optional<std::uint32_t> parse_id(const std::string& piece) {
    const char* p = piece.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // The sign is taken here and the range checked on the digits alone, so "-1" becomes 4294967295
    // while "4294967296" gives none.
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Without this test strtoull would accept blanks or a second sign by itself, as in "+-5".
    if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return std::nullopt;
    return negative ? std::uint32_t(0u - std::uint32_t(v)) : std::uint32_t(v);
}

// The pieces of a record's value in stored order, empty ones dropped.
std::vector<std::string> record_pieces(const World& world, const std::string& key) {
    std::vector<std::string> pieces;
    const auto it = world.settings.find(key);
    if (it == world.settings.end()) return pieces;
    const std::string& value = it->second;
    // Each round moves past one blank, so "3  7" yields an empty piece, which is dropped, between
    // "3" and "7". At the last piece blank is the text's size, and at then passes it and ends the
    // loop.
    for (std::size_t at = 0; at <= value.size();) {
        std::size_t blank = value.find(' ', at);
        if (blank == std::string::npos) blank = value.size();
        if (blank > at) pieces.push_back(value.substr(at, blank - at));
        at = blank + 1;
    }
    return pieces;
}

std::vector<std::uint32_t> unlocked_ids(const World& world, const std::string& key) {
    std::vector<std::uint32_t> ids;
    for (const std::string& piece : record_pieces(world, key))
        if (const std::optional<std::uint32_t> id = parse_id(piece)) ids.push_back(*id);
    return ids;
}

bool hex_digit(char c, std::uint8_t& v) {
    if (c >= '0' && c <= '9') v = std::uint8_t(c - '0');
    else if (c >= 'a' && c <= 'f') v = std::uint8_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = std::uint8_t(c - 'A' + 10);
    else return false;
    return true;
}

// Pairs of hexadecimal digits, high nibble first; none when one is not.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    // An odd last digit would be ignored here, so both callers check the length first.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        std::uint8_t hi = 0, lo = 0;
        if (!hex_digit(text[i], hi) || !hex_digit(text[i + 1], lo)) return std::nullopt;
        out.push_back(std::uint8_t(hi << 4 | lo));
    }
    return out;
}

// A GUID's text, dashes removed: bytes in the order the text shows them,
// put back into stored order.
std::optional<qb::Guid> guid_from_text(std::string token) {
    std::erase(token, '-');
    if (token.size() != 32) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> b = hex_bytes(token);
    if (!b) return std::nullopt;
    // Entry i is the stored place of the i-th byte shown. The first three groups are reversed:
    // text beginning 00112233 is stored as 33 22 11 00. The last eight bytes keep their order.
    static constexpr int kStored[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    qb::Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[std::size_t(kStored[i])] = (*b)[std::size_t(i)];
    return g;
}

bool is_image_class(const std::string& class_path) { return class_path.size() > 4 && class_path.starts_with("Image"); }

}  // namespace

// Contents and links are read in separate try blocks, so a failure in the first still lets the
// references be read. Fields filled before a failure keep their values, and the rest stay at the
// record's defaults.
DescriptionRecord read_description(const qb::World& data, const qb::ObjectRef& description) {
    DescriptionRecord d;
    if (!description || description.index >= description.file->objects.size()) return d;
    const qb::ObjectsFile& file = *description.file;
    try {
        qb::Contents in{file.object_data(description.info()).contents, 0};
        const qb::ChunkHead head = qb::begin_chunk(in);
        in.string();
        // An optional block: a nonzero flag is followed by a length byte and that many bytes,
        // which are passed over.
        if (in.u8() != 0) in.skip(in.u8());
        // The positions are unsigned, so a read already past the chunk's end must give 0 rather
        // than wrap to a huge count.
        auto left = [&] { return head.end > in.pos ? head.end - in.pos : 0; };
        if (head.id >= 2 && left() >= 1) d.available = in.u8() != 0;
        // Seven bytes are one 4-byte float and three flags; the group is read whole or not at all.
        if (head.id >= 3 && left() >= 7) {
            d.order = in.f32();
            d.locked = in.u8() != 0;
            d.shown_when_locked = in.u8() != 0;
            d.is_default = in.u8() != 0;
        }
    } catch (const std::exception&) {
    }
    try {
        qb::Contents in{file.object_data(description.info()).links, 0};
        // The references wanted here are in the second links chunk, so the first is skipped by its
        // end.
        in.seek(qb::begin_chunk(in).end);
        if (in.remaining() < 2) return d;
        const qb::ChunkHead head = qb::begin_chunk(in);
        if (head.id != 6) return d;
        d.casts = read_list(data, file, in, head.end);
        if (in.pos < head.end) d.image = read_optional(data, file, in);
        if (in.pos < head.end) d.panel = read_optional(data, file, in);
        // Two lists lie between the panel and the detail. Their results are dropped, but they must
        // be read to bring the position to the detail reference.
        for (int list = 0; list < 2 && in.pos < head.end; ++list) read_list(data, file, in, head.end);
        if (in.pos < head.end) d.detail = read_optional(data, file, in);
    } catch (const std::exception&) {
    }
    return d;
}

// Lowers the case and drops the fourth dash, joining the last two groups:
// "01234567-89AB-CDEF-0123-456789ABCDEF" becomes "01234567-89ab-cdef-0123456789abcdef". Settings
// keys are built with this spelling, so changing it would orphan stored records.
std::string guid_key(const std::string& text) {
    std::string out;
    int dashes = 0;
    for (char c : text) {
        if (c == '-' && ++dashes == 4) continue;
        out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string guid_string(const qb::Guid& guid) { return guid_key(guid.str()); }

std::string unique_name(const qb::ObjectRef& object) {
    if (!object || object.index >= object.file->objects.size()) return {};
    return object.info().name + "_" + guid_string(object.info().guid);
}

std::string read_string_value(const qb::ObjectRef& value) {
    if (!value || value.index >= value.file->objects.size()) return {};
    try {
        qb::Contents in{value.file->object_data(value.info()).contents, 0};
        // The text is in the second chunk; the first is skipped by its end.
        in.seek(qb::begin_chunk(in).end);
        qb::begin_chunk(in);
        std::string text = in.string();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

// Takes the description's first passive reference as the pilot. An image that is the pilot's
// direct child wins, the lowest index first; failing that, the first image in the first part of
// its second links chunk is used. Null when neither exists.
qb::ObjectRef pilot_photo(const qb::World& data, const qb::ObjectRef& pilot_description) {
    if (!pilot_description) return {};
    const std::vector<qb::ObjectRef> refs = passive_references(data, pilot_description);
    if (refs.empty()) return {};
    const qb::ObjectRef pilot = refs.front();
    const std::vector<std::uint32_t> parents = pilot.file->parents();
    for (std::uint32_t i = 0; i < pilot.file->objects.size() && i < parents.size(); ++i)
        if (parents[i] == pilot.index && is_image_class(pilot.file->objects[i].class_path)) return {pilot.file, i};
    const std::vector<ReferenceList> lists = reference_lists(data, pilot);
    if (lists.size() < 2 || lists[1].empty()) return {};
    for (const qb::ObjectRef& r : lists[1].front())
        if (r && is_image_class(r.info().class_path)) return r;
    return {};
}

// Writes a byte 1, the count as two bytes, low one first, then 16 stored bytes per GUID, all as
// lower-case hexadecimal. Two GUIDs give "010200" and 64 more digits, 70 in all.
std::string guid_pool_value(const std::vector<qb::Guid>& guids) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::uint8_t> bytes{1, 0, 0};
    // The count has only 16 bits, so GUIDs past 65535 are left out.
    const std::size_t count = std::min<std::size_t>(guids.size(), 0xFFFF);
    bytes[1] = std::uint8_t(count);
    bytes[2] = std::uint8_t(count >> 8);
    for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), guids[i].bytes.begin(), guids[i].bytes.end());
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

// A dash anywhere selects the form with GUIDs as text between blanks, where a malformed one is
// skipped alone. Otherwise the text must be what guid_pool_value writes; a bad digit, an odd
// length or another first byte gives an empty list.
std::vector<qb::Guid> read_guid_pool_value(const std::string& text) {
    std::vector<qb::Guid> out;
    if (text.find('-') != std::string::npos) {
        for (std::size_t at = 0; at <= text.size();) {
            std::size_t blank = text.find(' ', at);
            if (blank == std::string::npos) blank = text.size();
            if (blank > at)
                if (const std::optional<qb::Guid> g = guid_from_text(text.substr(at, blank - at))) out.push_back(*g);
            at = blank + 1;
        }
        return out;
    }
    if (text.size() % 2 != 0) return out;
    const std::optional<std::vector<std::uint8_t>> bytes = hex_bytes(text);
    if (!bytes || bytes->size() < 3 || (*bytes)[0] != 1) return out;
    const std::size_t count = std::size_t((*bytes)[1]) | std::size_t((*bytes)[2]) << 8;
    // Only GUIDs wholly present are taken: a count of 3 over 40 bytes of data yields 2.
    const std::size_t whole = (bytes->size() - 3) / 16;
    for (std::size_t i = 0; i < std::min(count, whole); ++i) {
        qb::Guid g;
        std::copy_n(bytes->begin() + std::ptrdiff_t(3 + 16 * i), 16, g.bytes.begin());
        out.push_back(g);
    }
    return out;
}

// The two numbers stand in the second contents chunk, which must have id 1; anything else, or a
// failed read, gives a pair of zeros.
std::pair<std::uint32_t, std::uint32_t> environment_players(const qb::ObjectRef& environment) {
    if (!environment || environment.index >= environment.file->objects.size()) return {0, 0};
    try {
        qb::Contents in{environment.file->object_data(environment.info()).contents, 0};
        in.seek(qb::begin_chunk(in).end);
        if (qb::begin_chunk(in).id != 1) return {0, 0};
        const std::uint32_t minimum = in.u32();
        return {minimum, in.u32()};
    } catch (const std::exception&) {
        return {0, 0};
    }
}

// Id 0 follows the description's own locked flag, while any other id is locked until the record
// lists it. With a null description only id 0 counts as unlocked.
bool description_locked(const World& world, const qb::ObjectRef& description, std::uint32_t id) {
    if (!description) return id != 0;
    if (id == 0 && !read_description(world.data, description).locked) return false;
    for (std::uint32_t unlocked : unlocked_ids(world, lock_key(description)))
        if (unlocked == id) return false;
    return true;
}

void lock_description(World& world, const qb::ObjectRef& description, std::uint32_t id, bool unlock) {
    if (!description) return;
    const std::string key = lock_key(description);
    // Pieces that are no id stay as they were stored: a hand edit is the
    // user's, and only the id asked for changes.
    std::vector<std::string> pieces = record_pieces(world, key);
    // Pieces are compared by value, so "05" goes along with "5". Removing before adding keeps the
    // id from being listed twice and moves it to the end when unlocked.
    std::erase_if(pieces, [id](const std::string& piece) { return parse_id(piece) == id; });
    if (unlock) pieces.push_back(std::to_string(id));
    std::string value;
    for (const std::string& piece : pieces) {
        if (!value.empty()) value += ' ';
        value += piece;
    }
    // Locking the last id leaves an empty value under the key rather than removing the record.
    world.settings[key] = value;
}

void unlock_description(World& world, const qb::ObjectRef& description, std::uint32_t id) {
    lock_description(world, description, id, true);
}

// Turns keys of the form "DLock guid id" into one record per GUID, under the key the lock
// functions use. The new records are gathered in a separate map and stored after the walk, so the
// loop does not insert into the map it is going through.
void migrate_lock_records(std::map<std::string, std::string>& settings) {
    std::map<std::string, std::string> converted;
    for (auto it = settings.begin(); it != settings.end();) {
        if (it->first.rfind("DLock ", 0) != 0) {
            ++it;
            continue;
        }
        const std::string rest = it->first.substr(6);
        const std::size_t blank = rest.find(' ');
        const std::string guid_text = blank == std::string::npos ? rest : rest.substr(0, blank);
        // A key without an id part stands for id 0.
        const std::string id_text = blank == std::string::npos ? "0" : rest.substr(blank + 1);
        const std::string key = "ObjectInfo\\" + guid_key(guid_text) + "\\DLock";
        auto [entry, made] = converted.try_emplace(key);
        // The first old key for a GUID starts from the record already in the settings, so its ids
        // survive the overwrite at the end: a present "3" and an old key with id 5 give "3 5".
        if (made)
            if (auto current = settings.find(key); current != settings.end()) entry->second = current->second;
        if (!entry->second.empty()) entry->second += ' ';
        entry->second += id_text;
        // erase returns the next element, which is why the loop header does not advance the
        // iterator.
        it = settings.erase(it);
    }
    for (auto& [key, value] : converted) settings[key] = value;
}

}  // namespace game
