/*
 * Looks up and adds a record's named timelines. find compares names whole, and add_timeline
 * appends without looking for an equal name.
 */
#include "game/record/session_record.h"

namespace game {

StateRecord* SessionRecord::find(std::string_view identity) const {
    for (const auto& t : timelines)
        if (t && t->name == identity) return t.get();
    return nullptr;
}

StateRecord& SessionRecord::add_timeline(std::string identity) {
    timelines.push_back(std::make_unique<StateRecord>());
    timelines.back()->name = std::move(identity);
    return *timelines.back();
}

}  // namespace game
