// Event, relay and slot-hook natives: a session broadcasts to itself and its
// slots (and their creatures), brains put relays on objects and take theirs
// off, the master modifier registers the slot connect and disconnect hooks.
#include <algorithm>

#include "game/session/session_natives.h"
#include "game/world/game_object.h"
#include "game/world/world.h"

namespace game::session_natives {

namespace {

// Sends events to a session's objects and records which brains want to hear of events and slot
// changes. A broadcast reaches the session root first, then each slot in list order, with the
// slot's creature directly after it in the WithCreatures form. Relays are kept in the world's
// event_handlers under the object they listen to, as pairs of brain and method. Slot hooks are
// kept in the SessionState, in one list for connecting and one for disconnecting.
template <bool WithCreatures>
void send_to_session_and_slots(const NativeContext& c) {
    SessionState* s = call_session(c);
    if (!s) return;
    World& w = c.world;
    const std::uint32_t event = c.arg<std::uint32_t>(0);
    w.send_event(s->root, event);
    // Copied after the root has had the event, so slots its handlers make are included. From here
    // on, a handler that adds or removes slots cannot upset the loop, and a slot added now does
    // not get this event.
    std::vector<std::pair<GameObject*, GameObject*>> slots;  // object, creature
    for (const auto& slot : s->slots) slots.emplace_back(slot->object, slot->creature);
    for (const auto& [object, creature] : slots) {
        w.send_event(object, event);
        if (WithCreatures && creature) w.send_event(creature, event);
    }
}

// The hook list is a template argument, so both registrations share this code. Nothing looks for
// duplicates: registering the same method twice stores two entries.
template <std::vector<ScriptHook> SessionState::*Hooks>
void register_slot_hook(const NativeContext& c) {
    if (SessionState* s = call_session(c)) (s->*Hooks).push_back({calling_brain(c), c.arg<std::uint32_t>(1)});
}

void add_event_relay(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Indexing the map creates the object's handler list on its first relay. Later relays go to
    // the end, repeated ones included.
    c.world.event_handlers[self].emplace_back(calling_brain(c), c.arg<std::uint32_t>(1));
}

void remove_event_relays(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    Brain* brain = calling_brain(c);
    // Drops every relay of the calling brain on this object, whatever its method, and keeps the
    // others in order: (A, m1), (B, m2), (A, m3) becomes (B, m2) when A calls. An object without
    // relays gets an empty list, and nothing is removed.
    std::erase_if(c.world.event_handlers[self], [brain](const BrainHandler& h) { return h.first == brain; });
}

// One function serves several script classes because relays are keyed by object, not by class.
constexpr NativeEntry kEventNatives[] = {
    {"CStandardSession::SendToSessionAndSlots(class CEvent)", send_to_session_and_slots<false>},
    {"CStandardSession::SendToSessionAndSlotsAndCreatures(class CEvent)", send_to_session_and_slots<true>},
    {"CStandardSession::RegisterSlotConnectClientHook(class CClassExecutorInstance,Method(class CStandardSessionSlot))",
     register_slot_hook<&SessionState::slot_connect_hooks>},
    {"CStandardSession::RegisterSlotDisconnectClientHook(class CClassExecutorInstance,Method(class "
     "CStandardSessionSlot))",
     register_slot_hook<&SessionState::slot_disconnect_hooks>},
    {"CSession::AddEventRelay(class CClassExecutorInstance,Method(class CEvent))", add_event_relay},
    {"CStandardSessionSlot::AddEventRelay(class CClassExecutorInstance,Method(class CEvent))", add_event_relay},
    {"CActor::AddEventRelay(class CClassExecutorInstance,Method(class CEvent))", add_event_relay},
    {"CScene::AddEventRelay(class CClassExecutorInstance,Method(class CEvent))", add_event_relay},
    {"CSession::RemoveEventRelays(class CClassExecutorInstance)", remove_event_relays},
    {"CActor::RemoveEventRelays(class CClassExecutorInstance)", remove_event_relays},
};

}  // namespace

void register_event_natives(World& world) { insert_natives(world, kEventNatives); }

}  // namespace game::session_natives
