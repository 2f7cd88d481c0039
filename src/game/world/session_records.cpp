// Lookups over the session records shared by the life cycle and the natives.
#include "game/world/session_records.h"

#include "game/world/game_object.h"
#include "game/world/world.h"

namespace game {

SessionNode* SessionState::node(const GameObject* o) const {
    const auto it = nodes.find(o);
    return it == nodes.end() ? nullptr : it->second.get();
}

SessionSlot* SessionState::slot_of(const GameObject* slot_object) const {
    if (!slot_object) return nullptr;
    // Slots gain their object when made, after every slot before them, so
    // the first slot of each object is known once the slot is indexed. An
    // entry is checked against its slot all the same, and anything not
    // found so is looked for slot by slot.
    for (; slots_indexed_ < slots.size(); ++slots_indexed_)
        if (const GameObject* o = slots[slots_indexed_]->object) slot_index_.try_emplace(o, slots_indexed_);
    const auto hint = slot_index_.find(slot_object);
    if (hint != slot_index_.end() && hint->second < slots.size() && slots[hint->second]->object == slot_object)
        return slots[hint->second].get();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i]->object != slot_object) continue;
        slot_index_[slot_object] = i;
        return slots[i].get();
    }
    return nullptr;
}

SessionClient* SessionState::client_of(const GameObject* client_object) const {
    if (!client_object) return nullptr;
    for (const auto& c : clients)
        if (c->object == client_object) return c.get();
    return nullptr;
}


SessionState* session_of(World& world, const GameObject* object) {
    // Parent links are the scripts' to set: the walk is bounded by the store.
    std::size_t n = 0;
    for (const GameObject* o = object; o && n <= world.objects.size(); o = o->parent, ++n)
        for (const auto& s : world.sessions)
            if (s && s->root == o) return s.get();
    return nullptr;
}

SessionState* master_session(SessionState* session) {
    // Master links come from scripts; a chain longer than any list of
    // sessions could make is a loop and ends where it is.
    std::size_t n = 0;
    while (session && session->master && n++ < 4096) session = session->master;
    return session;
}

bool session_joinable(World& world, SessionState* session) {
    SessionState* served = world.network->served();
    return session && served && served == master_session(session);
}

const char* net_status_description(int status) {
    switch (status) {
    case 2: return "Awaiting Join Granted";
    case 100: return "Awaiting Client and Slot Update";
    case 101: return "Awaiting Pre Load Sequencing";
    case 102: return "Awaiting Load Authorization";
    case 103: return "Loading";
    case 1000: return "Sequenced";
    default: return "Unknown Status";
    }
}

std::shared_ptr<SessionState> listed(World& world, const SessionState* session) {
    if (!session) return nullptr;
    for (const auto& s : world.sessions)
        if (s.get() == session) return s;
    return nullptr;
}

}  // namespace game
