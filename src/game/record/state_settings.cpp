#include "game/record/state_settings.h"

#include <algorithm>
#include <exception>

#include "data/contents.h"
#include "data/objects_file.h"
#include "game/world/game_object.h"

namespace game {

namespace {

// The object's own data record contents; none for an object made at run time.
bool read_contents(const GameObject* o, qb::Contents& in) {
    if (!o || !o->file || o->index >= o->file->objects.size()) return false;
    in.data = o->file->object_data(o->file->objects[o->index]).contents;
    in.pos = 0;
    return true;
}

// Chunk 1 of a manager's record: versions 1 and 2 hold a block (not used
// here) and then the sending and recording bytes.
void read_sending(qb::Contents& in, std::uint8_t version, ManagerSettings& s) {
    if (version != 1 && version != 2) return;
    in.block();
    s.client_sends = in.u8() != 0;
    s.server_sends = in.u8() != 0;
    if (version != 2) return;
    s.recorded = in.u8() != 0;
    in.u8();
    in.u8();
    s.lag_compensated = in.u8() != 0;
    in.u8();
}

// Chunk 2, version 1: four u32, each limited to what it can mean.
void read_network(qb::Contents& in, ManagerSettings& s) {
    if (in.remaining() <= 2) return;
    if (qb::begin_chunk(in).id != 1) return;
    s.authority = std::uint8_t(std::min<std::uint32_t>(in.u32(), 3));
    s.significance = std::uint8_t(std::min<std::uint32_t>(in.u32(), 3));
    s.send_class = std::min<std::uint32_t>(in.u32(), 4);
    s.preload = in.u32() != 0;
}

// The identity bits that the four bytes of versions 2 and 3 stand for.
constexpr std::uint32_t kVersion2Bits[] = {kIdentityCreationTime, kIdentityCreationTime, kIdentitySourceGuid,
                                           kIdentityName};
constexpr std::uint32_t kVersion3Bits[] = {kIdentityCreationTime, kIdentitySourceGuid, kIdentityName, 0x10};

void read_creature(qb::Contents& in, CreatureFlags& f) {
    in.seek(qb::begin_chunk(in).end);
    const std::uint8_t version = qb::begin_chunk(in).id;
    if (version < 2 || version > 4) return;
    in.u32();  // the tick period
    f.delta_ticked = in.u32();
    in.u32();
    if (version == 4) {
        f.identity = in.u32();
    } else {
        in.need(4);
        const auto& bits = version == 2 ? kVersion2Bits : kVersion3Bits;
        std::uint32_t identity = 0;
        for (std::uint32_t bit : bits)
            if (in.u8() != 0) identity |= bit;
        f.identity = identity;
        if (version == 2) return;
    }
    f.capture_position = in.squeezed() == 1;
    f.capture_orientation = in.squeezed() == 1;
}

}  // namespace

const GameObject* state_manager_child(const GameObject* object) {
    if (!object) return nullptr;
    for (const GameObject* child : object->children)
        if (child && child->is("StateManager")) return child;
    return nullptr;
}

ManagerSettings manager_flags(const GameObject* object) {
    ManagerSettings s;
    qb::Contents in;
    try {
        if (read_contents(state_manager_child(object), in)) {
            const qb::ChunkHead first = qb::begin_chunk(in);
            read_sending(in, first.id, s);
            in.seek(first.end);
            read_network(in, s);
        }
    } catch (const std::exception&) {
        s.preload = false;
    }
    s.managed = s.recorded || s.server_sends || s.client_sends;
    return s;
}

CreatureFlags creature_flags(const GameObject* creature) {
    CreatureFlags f;
    qb::Contents in;
    try {
        if (read_contents(creature, in)) read_creature(in, f);
    } catch (const std::exception&) {
        // What was read stays; the rest keeps its default.
    }
    return f;
}

}  // namespace game
