#include "game/world/descriptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "game/world/world.h"

namespace game {

namespace {

qb::ObjectRef read_optional(const qb::World& data, const qb::ObjectsFile& file, qb::Contents& in) {
    if (in.u8() == 0) return {};
    return data.resolve(file, qb::Reference::read(in));
}

// A list of references ended by a zero byte (or the chunk's end).
std::vector<qb::ObjectRef> read_list(const qb::World& data, const qb::ObjectsFile& file, qb::Contents& in,
                                     std::uint64_t end) {
    std::vector<qb::ObjectRef> out;
    while (in.pos < end && in.u8() != 0)
        if (const qb::ObjectRef r = data.resolve(file, qb::Reference::read(in))) out.push_back(r);
    return out;
}

std::string lock_key(const qb::ObjectRef& description) {
    return "ObjectInfo\\" + guid_string(description.info().guid) + "\\DLock";
}

// The ids of a record in stored order. The settings file is edited by
// hand: a piece that is not a number is skipped rather than raised into the
// script that asked.
std::vector<std::uint32_t> unlocked_ids(const World& world, const std::string& key) {
    std::vector<std::uint32_t> ids;
    const auto it = world.settings.find(key);
    if (it == world.settings.end()) return ids;
    const std::string& value = it->second;
    for (std::size_t at = 0; at <= value.size();) {
        std::size_t blank = value.find(' ', at);
        if (blank == std::string::npos) blank = value.size();
        const std::string piece = value.substr(at, blank - at);
        at = blank + 1;
        if (piece.empty()) continue;
        // As a 32-bit unsigned conversion reads it: blanks and a sign first,
        // digits up to the first other character; a minus wraps.
        const char* p = piece.c_str();
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) continue;
        errno = 0;
        const unsigned long long v = std::strtoull(p, nullptr, 10);
        if (errno == ERANGE || v > 0xFFFFFFFFull) continue;
        ids.push_back(negative ? std::uint32_t(0u - std::uint32_t(v)) : std::uint32_t(v));
    }
    return ids;
}

}  // namespace

DescriptionRecord read_description(const qb::World& data, const qb::ObjectRef& description) {
    DescriptionRecord d;
    if (!description || description.index >= description.file->objects.size()) return d;
    const qb::ObjectsFile& file = *description.file;
    try {
        qb::Contents in{file.object_data(description.info()).contents, 0};
        const qb::ChunkHead head = qb::begin_chunk(in);
        in.string();
        if (in.u8() != 0) in.skip(in.u8());
        auto left = [&] { return head.end > in.pos ? head.end - in.pos : 0; };
        if (head.id >= 2 && left() >= 1) d.available = in.u8() != 0;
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
        in.seek(qb::begin_chunk(in).end);
        if (in.remaining() < 2) return d;
        const qb::ChunkHead head = qb::begin_chunk(in);
        if (head.id != 6) return d;
        d.casts = read_list(data, file, in, head.end);
        if (in.pos < head.end) d.image = read_optional(data, file, in);
        if (in.pos < head.end) d.panel = read_optional(data, file, in);
        for (int list = 0; list < 2 && in.pos < head.end; ++list) read_list(data, file, in, head.end);
        if (in.pos < head.end) d.detail = read_optional(data, file, in);
    } catch (const std::exception&) {
    }
    return d;
}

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
    std::vector<std::uint32_t> ids = unlocked_ids(world, key);
    std::erase(ids, id);
    if (unlock) ids.push_back(id);
    std::string value;
    for (std::uint32_t v : ids) {
        if (!value.empty()) value += ' ';
        value += std::to_string(v);
    }
    world.settings[key] = value;
}

void unlock_description(World& world, const qb::ObjectRef& description, std::uint32_t id) {
    lock_description(world, description, id, true);
}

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
        const std::string id_text = blank == std::string::npos ? "0" : rest.substr(blank + 1);
        const std::string key = "ObjectInfo\\" + guid_key(guid_text) + "\\DLock";
        auto [entry, made] = converted.try_emplace(key);
        if (made)
            if (auto current = settings.find(key); current != settings.end()) entry->second = current->second;
        if (!entry->second.empty()) entry->second += ' ';
        entry->second += id_text;
        it = settings.erase(it);
    }
    for (auto& [key, value] : converted) settings[key] = value;
}

}  // namespace game
