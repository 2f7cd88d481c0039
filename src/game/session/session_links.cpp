// Stand-ins for world services the sessions call (see session_links.h).
#include "game/session/session_links.h"

#include <algorithm>
#include <exception>
#include <new>

#include "game/world/brain.h"
#include "game/world/game_object.h"
#include "game/world/references.h"
#include "game/world/world.h"

namespace game::standin {

// Each nonzero byte announces one reference and a 0 ends the part, so a chunk body of 1 A 1 B 0 1
// C 0 becomes {{A, B}, {C}}. A chunk with an empty body still takes its place in the result, with
// no parts, so chunk positions stay usable as indexes.
ReferenceLists reference_lists(const qb::World& data, const qb::ObjectRef& ref) {
    ReferenceLists lists;
    if (!ref) return lists;
    try {
        qb::Contents in;
        in.data = ref.file->object_data(ref.info()).links;
        while (in.remaining() > 1) {
            const qb::ChunkHead head = qb::begin_chunk(in);
            // A chunk that claims to end past the data stops the reading; the chunks before it are
            // kept.
            if (head.end > in.size()) break;
            auto& list = lists.emplace_back();
            if (in.pos < head.end) list.emplace_back();
            while (in.pos < head.end) {
                if (in.u8() == 0) {
                    // A new part opens only when bytes follow the 0, so the 0 that closes the last
                    // part adds no empty one.
                    if (in.pos < head.end) list.emplace_back();
                    continue;
                }
                list.back().push_back(data.resolve(*ref.file, qb::Reference::read(in)));
            }
            // The next chunk starts at the stated end, wherever the last reference read stopped.
            in.seek(head.end);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory reaches the caller; another read failure just ends the reading,
        // and the lists filled so far are returned.
        throw;
    } catch (const std::exception&) {
    }
    return lists;
}

// Tries every byte offset for a 1 followed by a 32, then takes the 16 bytes at offset 18 as a
// GUID. The match counts only if the world knows that GUID. Results follow byte order and repeats
// are kept.
std::vector<qb::ObjectRef> passive_references(const qb::World& data, const qb::ObjectRef& ref) {
    std::vector<qb::ObjectRef> out;
    if (!ref) return out;
    qb::Bytes bytes;
    try {
        bytes = ref.file->object_data(ref.info()).contents;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return out;
    }
    std::size_t i = 0;
    // The size is tested first because the unsigned subtraction would wrap below 34 bytes. With 40
    // bytes, i runs from 0 to 6.
    while (bytes.size() >= 34 && i <= bytes.size() - 34) {
        if (bytes[i] == 1 && bytes[i + 1] == 32) {
            qb::Guid g;
            std::copy_n(bytes.begin() + std::ptrdiff_t(i + 18), 16, g.bytes.begin());
            if (const qb::ObjectRef found = data.by_guid(g)) {
                out.push_back(found);
                // A hit skips its whole 34 bytes, while a miss moves on by one, so a chance 1, 32
                // pair cannot hide a real entry overlapping it.
                i += 34;
                continue;
            }
        }
        ++i;
    }
    return out;
}

std::vector<qb::ObjectRef> actor_properties(const qb::World& data, const qb::ObjectRef& ref) {
    const ReferenceLists lists = reference_lists(data, ref);
    if (lists.size() < 2 || lists[1].empty()) return {};
    return lists[1][0];
}

GameObject* new_resource(World& world, GameObject* description, const qb::Guid*) {
    if (!description) return nullptr;
    const GameObject* source = description->image ? description->image : description;
    // --- app hooks ---
    // A fighter description names its fighter actor first among its passive
    // references; the front end's factory makes the fighter from that actor,
    // whose name is the key of the fighter's objects file.
    if (description->class_path == "Description\\Creature\\Fighter" && source->file) {
        const std::vector<qb::ObjectRef> refs = passive_references(world.data, {source->file, source->index});
        if (refs.empty()) return nullptr;
        if (refs[0].info().class_path == "Actor\\Creature\\QRV2Fighter" && world.fighter_factory)
            return world.fighter_factory(refs[0]);
        // Without a factory, or for another actor class, the result is a copy of the actor's live
        // object, or null if it has none. This branch never returns the description itself.
        GameObject* live = world.global_object(refs[0]);
        return live ? world.copy_tree(*live, true) : nullptr;
    }
    // --- end of app hooks ---
    if (description->is("Description\\Fighter") && world.fighter_factory && source->file)
        return world.fighter_factory(qb::ObjectRef{source->file, source->index});
    return description;
}

std::uint32_t new_event(World& world, const std::string& name) {
    return world.create_child(nullptr, name, "Event")->handle;
}

void send_event(World& world, GameObject* object, std::uint32_t event) {
    if (!object || event == 0) return;
    const auto it = world.event_handlers.find(object);
    if (it == world.event_handlers.end()) return;
    // A called brain may change event_handlers, which could invalidate the iterator or the list
    // being walked.
    const std::vector<BrainHandler> relays = it->second;
    for (const BrainHandler& relay : relays) {
        if (!relay.first || !relay.second) continue;
        std::vector<unsigned char> bytes(4);
        // The handle goes out lowest byte first: 0x00010203 is passed as 03 02 01 00.
        for (int b = 0; b < 4; ++b) bytes[std::size_t(b)] = static_cast<unsigned char>(event >> (8 * b));
        relay.first->call_handle(world, relay.second, bytes);
    }
}

void enter_scene(World& world, GameObject* object) {
    if (!object || object->parent) return;
    // A new root changes scene_roots.size(), which AffectorCache::current compares, so the next
    // affector_list call builds again.
    if (std::find(world.scene_roots.begin(), world.scene_roots.end(), object) == world.scene_roots.end())
        world.scene_roots.push_back(object);
}

void set_user_controlled(World& world, GameObject* object, int index) {
    if (!object) return;
    // Under all_ai the given index is dropped, not stored, so turning the switch off later does
    // not bring it back.
    object->user_index = world.all_ai ? -1 : index;
}

std::vector<qb::ObjectRef> required_casts(const qb::World&, const qb::ObjectRef&) { return {}; }
std::vector<qb::ObjectRef> modifier_member_casts(const qb::World&, const qb::ObjectRef&) { return {}; }
std::vector<qb::ObjectRef> fighter_models(const qb::World&, const qb::ObjectRef&) { return {}; }
std::vector<qb::ObjectRef> description_references(const qb::World&, const qb::ObjectRef&) { return {}; }

}  // namespace game::standin
