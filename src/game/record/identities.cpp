/*
 * Builds the byte strings that tell one object's states from another's across machines. build_id
 * climbs from a creature through its owners and joins their parts, outermost first; an object that
 * is no creature gets a text by its class or its place in a session instead. The numbers and
 * further identities that scripts give wait in two tables of ReplayWorld, keyed by handle, and
 * enter the identities built afterwards. A string built earlier doesn't change with them.
 */
#include "game/record/identities.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "data/byte_order.h"
#include "data/objects_file.h"
#include "game/record/replay_world.h"
#include "game/record/session_record.h"
#include "game/record/state_settings.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace {

// What names an entered scene's root in a path: scene roots have no name
// that both machines share.
constexpr std::string_view kNoName = "{No Name}\\";

qb::Guid source_guid(const GameObject* o) {
    if (!o->file || o->index >= o->file->objects.size()) return {};
    return o->file->objects.guid(o->index);
}

// The object and its ancestors, the object first. A damaged tree may hold a
// cycle: no chain of parents is longer than the store.
std::vector<const GameObject*> lineage(const World& w, const GameObject* o) {
    std::vector<const GameObject*> up;
    // A call with a real object answers at least that object, which append_path needs for its
    // up.back().
    for (std::size_t n = w.objects.size() + 1; o && n > 0; o = o->parent, --n) up.push_back(o);
    return up;
}

// A handle may have passed to a new object, so an entry counts only while its stored pointer is
// the object asked about. entry_for makes the same test and starts such an entry afresh.
const std::string* part_of(const std::map<std::uint32_t, IdentityPart>& table, const GameObject* o) {
    const auto it = table.find(o->handle);
    return it != table.end() && it->second.object == o ? &it->second.bytes : nullptr;
}

void append_path(ReplayWorld& rw, const GameObject* creature, std::string& id) {
    const std::vector<const GameObject*> up = lineage(rw.world, creature);
    const GameObject* top = up.back();
    const auto& roots = rw.world.scene_roots;
    if (!top->gui && std::find(roots.begin(), roots.end(), top) != roots.end()) id += kNoName;
    for (auto it = up.rbegin(); it != up.rend(); ++it) {
        // Root "a", child "b" and creature "c" give a\b\c and a zero byte; under an entered scene
        // root the marker comes before that.
        if (it != up.rbegin()) id += '\\';
        id += (*it)->name;
    }
    id += '\0';
}

// A creature's own part of its identity, after its owner's.
void append_creature(ReplayWorld& rw, const GameObject* c, std::string& id) {
    const std::uint32_t flags = creature_flags(c).identity;
    if (flags & kIdentityPath) {
        append_path(rw, c, id);
    } else if (flags & kIdentityName) {
        id += c->name;
        id += '\0';
    }
    if (const std::string* suffix = part_of(rw.instance_suffixes, c)) id += *suffix;
    // Appended identities count only in network play, for a record in network format or when the
    // alternate identity is asked for. Elsewhere they are left out even if scripts gave them.
    const bool appended_count =
        rw.role != NetRole::kNone || (rw.record && rw.record->network_format) || rw.alternate_identity;
    if (appended_count)
        if (const std::string* appended = part_of(rw.appended_ids, c)) id += *appended;
    if (flags & kIdentitySourceGuid) {
        const qb::Guid g = source_guid(c);
        id.append(reinterpret_cast<const char*>(g.bytes.data()), g.bytes.size());
    }
    if (flags & kIdentityCreationTime) {
        char t[4];
        qb::store_le(t, c->creation_time);
        id.append(t, 4);
    }
}

// The first slot, in session and slot order, that holds the object.
std::int32_t slot_index(ReplayWorld& rw, const GameObject* o) {
    // The object may sit anywhere below the slot's object, so its whole lineage is searched.
    const std::vector<const GameObject*> up = lineage(rw.world, o);
    for (const auto& s : rw.world.sessions) {
        if (!s) continue;
        for (const auto& slot : s->slots)
            if (slot && std::find(up.begin(), up.end(), slot->object) != up.end()) return slot->index;
    }
    return -1;
}

std::string other_identity(ReplayWorld& rw, const GameObject* o) {
    const std::string& path = o->class_path;
    if (path.starts_with("SessionModifier")) return o->name + guid_text(source_guid(o)) + '\0';
    if (path == "StandardSessionSlotModifier")
        return path + guid_text(source_guid(o)) + " Slot" + std::to_string(slot_index(rw, o)) + '\0';
    for (const auto& s : rw.world.sessions)
        if (s && s->root == o) return path + '\0';
    return {};
}

IdentityPart& entry_for(std::map<std::uint32_t, IdentityPart>& table, const GameObject* o) {
    IdentityPart& e = table[o->handle];
    if (e.object != o) e = {o, {}};
    return e;
}

}  // namespace

std::string build_id(ReplayWorld& rw, const GameObject* object) {
    if (!object) return {};
    // The chain of owners, nearest first; an owner met again ends it.
    std::vector<const GameObject*> chain{object};
    std::unordered_set<const GameObject*> seen;  // filled once there is an owner
    while (chain.back()->is("Actor\\Creature")) {
        const GameObject* owner = chain.back()->component_of;
        if (!owner) break;
        if (seen.empty()) seen.insert(object);
        if (!seen.insert(owner).second) break;
        chain.push_back(owner);
    }
    std::string id;
    // Only a creature leads on to an owner, so a non-creature can only be the chain's last entry
    // and is met first here. The plain assignment below therefore overwrites nothing.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->is("Actor\\Creature"))
            append_creature(rw, *it, id);
        else
            id = other_identity(rw, *it);
    }
    return id;
}

void set_instance_number(ReplayWorld& rw, const GameObject* object, std::int32_t n) {
    if (!object) return;
    IdentityPart& e = entry_for(rw.instance_suffixes, object);
    // The zero that ended the previous number goes: the digits run on.
    if (!e.bytes.empty()) e.bytes.pop_back();
    // 3 and then 12 give the digits 312 and one zero byte.
    e.bytes += std::to_string(n);
    e.bytes += '\0';
}

void append_creature_id(ReplayWorld& rw, const GameObject* object, const GameObject* other) {
    if (!object || !other) return;
    // The other's identity is taken as it stands at this call, and each further call adds another
    // behind it.
    const std::string id = build_id(rw, other);
    entry_for(rw.appended_ids, object).bytes += id;
}

std::string guid_text(const qb::Guid& guid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(35);
    for (std::size_t i = 0; i < guid.bytes.size(); ++i) {
        // Dashes come before bytes 4, 6 and 8: 32 digits and 3 dashes make the 35 reserved.
        if (i == 4 || i == 6 || i == 8) s += '-';
        s += kHex[guid.bytes[i] >> 4];
        s += kHex[guid.bytes[i] & 15];
    }
    return s;
}

std::string printable(std::string_view identity) {
    std::string s(identity);
    // For reading only: different identities can print alike.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '.';
    return s;
}

}  // namespace game
