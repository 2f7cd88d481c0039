#include "vm/compiler/behaviors.h"

#include <exception>
#include <new>
#include <set>
#include <utility>

#include "data/contents.h"
#include "data/read_faults.h"

namespace vm {

namespace {

bool is_object(const qb::ObjectRef& ref) { return ref.file && ref.index < ref.file->objects.size(); }

// The behavior's links, positioned inside the second chunk, just after the
// head of the slot chunk (returned). The first chunk is skipped whatever it is.
qb::ChunkHead open_slots(const qb::ObjectRef& behavior, qb::Contents& links) {
    links.data = behavior.file->object_data(behavior.info()).links;
    links.pos = 0;
    links.seek(qb::begin_chunk(links).end);
    qb::begin_chunk(links);
    return qb::begin_chunk(links);
}

// Malformed links end the reading quietly: what was gathered stands. Running
// out of memory is no property of the data and goes to the caller.
template <class Read>
void read_quietly(Read&& read) {
    try {
        read();
    } catch (const std::exception& e) {
        qb::rethrow_out_of_memory(e);
    }
}

}  // namespace

std::vector<qb::ObjectRef> referenced_behaviors(const qb::World& world, const qb::ObjectRef& behavior) {
    std::vector<qb::ObjectRef> out;
    if (!is_object(behavior)) return out;
    read_quietly([&] {
        qb::Contents links;
        const qb::ChunkHead slots = open_slots(behavior, links);
        links.seek(slots.end);
        const qb::ChunkHead refs = qb::begin_chunk(links);
        while (links.pos < refs.end) {
            if (links.u8() == 0) break;
            const qb::ObjectRef target = world.resolve(*behavior.file, qb::Reference::read(links));
            if (target) out.push_back(target);
        }
    });
    return out;
}

std::vector<qb::ObjectRef> behavior_globals(const qb::World& world, const qb::ObjectRef& behavior) {
    std::vector<qb::ObjectRef> out;
    if (!is_object(behavior)) return out;
    read_quietly([&] {
        qb::Contents links;
        const qb::ChunkHead slots = open_slots(behavior, links);
        if (slots.id != 2) return;
        while (links.pos < slots.end) {
            if (links.u8() == 0) {
                out.emplace_back();  // an empty slot keeps its number
                continue;
            }
            out.push_back(world.resolve(*behavior.file, qb::Reference::read(links)));
        }
    });
    return out;
}

std::vector<qb::ObjectRef> visible_behaviors(const qb::World& world, const std::vector<qb::ObjectRef>& seeds) {
    std::vector<qb::ObjectRef> result = seeds;
    std::set<std::pair<const qb::ObjectsFile*, std::uint32_t>> known;
    for (const auto& seed : seeds)
        if (seed.file) known.emplace(seed.file, seed.index);

    // Depth first without recursion: a chain of references as long as the
    // data allows must not reach the call stack. Each frame is one behavior
    // being visited and how far its references have been taken.
    struct Frame {
        std::vector<qb::ObjectRef> refs;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    for (auto seed = seeds.rbegin(); seed != seeds.rend(); ++seed) {
        if (!seed->file) continue;
        stack.push_back({referenced_behaviors(world, *seed)});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.refs.size()) {
                stack.pop_back();
                continue;
            }
            const qb::ObjectRef found = top.refs[top.next++];
            if (!known.emplace(found.file, found.index).second) continue;
            result.push_back(found);
            stack.push_back({referenced_behaviors(world, found)});  // may move `top`
        }
    }
    return result;
}

std::vector<std::uint8_t> change_information(const qb::World& world, const std::vector<qb::ObjectRef>& behaviors) {
    qb::ContentsWriter out;
    for (const auto& behavior : behaviors) {
        out.u32(is_object(behavior) ? behavior.info().stamp : 0);
        for (const auto& referenced : referenced_behaviors(world, behavior)) out.u32(referenced.info().stamp);
    }
    return std::move(out.data);
}

}  // namespace vm
