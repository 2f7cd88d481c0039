/*
 * Collects the objects of a file in a builder and their parent links in a map keyed by object
 * index, and brings the two together only when the bytes are asked for. The typed helpers create
 * and link their object through object(), then fill in its contents from a record. The free
 * functions make the bytes of links and passive references, which callers attach to objects
 * themselves.
 */
#include "authoring/game/game_data.h"

#include "authoring/assets/asset_records.h"
#include "authoring/game/fighter_records.h"
#include "data/contents.h"

namespace authoring {

// The 0 separates groups and does not follow the last one: groups {a} and {b} give 1 a 0 1 b. A
// list without groups still gets a chunk, with an empty body, so later lists keep their position.
Bytes reference_lists_links(const std::vector<RefGroups>& lists) {
    Bytes links;
    for (const RefGroups& groups : lists) {
        Bytes body;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (g > 0) body.push_back(0);
            for (const Ref& r : groups[g]) {
                body.push_back(1);
                append(body, r.bytes);
            }
        }
        append(links, chunk(1, body));
    }
    return links;
}

Bytes property_links(const std::vector<Ref>& properties) { return reference_lists_links({{}, {properties}}); }

// Two lead bytes, 16 zeros and the 16 GUID bytes make the 34; the second byte, 32, equals the
// count of bytes after it.
Bytes passive_scan_entry(const qb::Guid& target) {
    Bytes out{1, 32};
    append(out, Bytes(16, 0));
    append(out, Bytes(target.bytes.begin(), target.bytes.end()));
    return out;
}

Bytes ResourceDescription::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {
        for (const qb::Guid& g : refs) append(w.data, passive_scan_entry(g));
    });
    // Here the 0 ends every list, so an empty list is a single 0 byte.
    auto list = [&](const std::vector<Ref>& entries) {
        for (const Ref& r : entries) {
            w.data.push_back(1);
            append(w.data, r.bytes);
        }
        w.data.push_back(0);
    };
    // The order is fixed: an empty list, two 0 bytes, additions, replacements. With nothing to add
    // or replace, the body is five 0 bytes.
    write_chunk(w, 6, [&] {
        list({});
        w.data.push_back(0);
        w.data.push_back(0);
        list(additions);
        list(replacements);
    });
    return std::move(w.data);
}

SampleData::Object SampleData::object(std::string_view name, std::string_view class_path,
                                      std::optional<Object> parent) {
    Object o = builder_.add(name, class_path);
    if (parent) link(*parent, o);
    return o;
}

SampleData::Object SampleData::actor(std::string_view name, std::optional<Object> parent, std::string_view class_path,
                                     std::optional<std::uint32_t> flags) {
    // Given flags win, even over a parent. Otherwise a child gets 0xE, which is the root's 6 plus
    // the 8 that makes it listed.
    const std::uint32_t f = flags.value_or(parent ? 0xE : 6);
    return object(name, class_path, parent).contents(Actor{}.flags(f).bytes());
}

SampleData::Object SampleData::creature(std::string_view name, const CreatureRecord& record,
                                        std::optional<Object> parent, std::string_view class_path) {
    return object(name, class_path, parent).contents(record.bytes());
}

SampleData::Object SampleData::fighter(std::string_view name, const FighterRecord& record,
                                       std::optional<Object> parent) {
    Bytes contents = record.creature.bytes();
    append(contents, record.stats.bytes());
    return object(name, "Actor\\Creature\\QRV2Fighter", parent).contents(contents);
}

SampleData::Object SampleData::pilot(std::string_view name, const PilotRecord& record, std::optional<Object> parent) {
    return object(name, "Actor\\Creature\\Pilot", parent).contents(record.bytes());
}

// Nothing is filtered: linking the same pair twice lists the child twice.
void SampleData::link(Object parent, Object child) { children_[parent.index()].push_back(child.index()); }

Bytes SampleData::bytes() const {
    // The child lists go into a copy, since this method is const and leaves the builder as it was.
    // Objects without children have no map entry and get no list.
    ObjectsBuilder b = builder_;
    for (const auto& [parent, list] : children_) b.object(parent).children(list);
    return b.bytes();
}

}  // namespace authoring
