/*
 * Encodes modifier links as chunks that all have id 1, so a reader can tell them apart only by
 * their order.
 */
#include "authoring/game/session_records.h"

namespace authoring {

namespace {

Bytes parts(const std::vector<std::vector<Ref>>& lists) {
    Bytes body;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // Each list but the last ends in a presence byte 0. An empty middle list still takes that
        // byte, which keeps the later lists in their places.
        const Bytes run = ref_run(lists[i], i + 1 < lists.size());
        body.insert(body.end(), run.begin(), run.end());
    }
    return body;
}

}  // namespace

Bytes modifier_links(const std::vector<Ref>& properties, const std::vector<Ref>& sub_modifiers,
                     const std::vector<Ref>& more_sub_modifiers) {
    Bytes links = chunk(1, {});
    append(links, chunk(1, {}));
    append(links, chunk(1, parts({properties, sub_modifiers, more_sub_modifiers})));
    return links;
}

Bytes slot_modifier_links(const std::vector<Ref>& properties, const std::vector<Ref>& extra) {
    Bytes links = chunk(1, {});
    append(links, chunk(1, parts({properties, {}, extra})));
    return links;
}

}  // namespace authoring
