// Slot natives: the slot object's script configures its slot, takes a
// creature for it and attaches and begins its slot modifiers.
#include <algorithm>

#include "game/session/session_life.h"
#include "game/session/session_natives.h"
#include "game/world/brain.h"
#include "game/world/game_object.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game::session_natives {

namespace {

// The session is written out even when no slot is found. A non-null slot implies a non-null
// session, so callers test the slot alone before they use both.
SessionSlot* own_slot(const NativeContext& c, SessionState** session = nullptr) {
    SessionState* s = call_session(c);
    if (session) *session = s;
    return s ? s->slot_of(c.self()) : nullptr;
}

// Taking the member as a template argument gives each flag its own plain function for the table.
// The flag is only ever raised here, never cleared.
template <bool SessionSlot::*Flag>
void set_flag(const NativeContext& c) {
    if (SessionSlot* slot = own_slot(c)) slot->*Flag = true;
}

void slot_index(const NativeContext& c) {
    const SessionSlot* slot = own_slot(c);
    // An object without a slot answers -1, which passes through the unsigned return unchanged in
    // its bits.
    c.ret_u32(std::uint32_t(slot ? slot->index : -1));
}

void set_unconnectable(const NativeContext& c) {
    if (SessionSlot* slot = own_slot(c)) slot->client_connectable = false;
}

void is_locally_controlled(const NativeContext& c) {
    const SessionSlot* slot = own_slot(c);
    c.ret_u32(slot && slot->locally_controlled ? 1 : 0);
}

void player_name(const NativeContext& c) {
    const SessionSlot* slot = own_slot(c);
    if (!slot || !slot->client) return c.ret_u32(0);
    ret_text(c, slot->client->player_name);
}

void is_user_controlled(const NativeContext& c) {
    const SessionSlot* slot = own_slot(c);
    c.ret_u32(slot && slot->client && slot->client->user_controlled ? 1 : 0);
}

void add_modifier(const NativeContext& c) {
    SessionState* s = nullptr;
    SessionSlot* slot = own_slot(c, &s);
    GameObject* modifier = c.arg_object(0);
    if (!slot || !modifier) return;
    // A repeated modifier is not listed twice, but the steps after this still run for it: it is
    // moved back under the slot object if needed and its node is tied to this slot.
    if (std::find(slot->modifiers.begin(), slot->modifiers.end(), modifier) == slot->modifiers.end())
        slot->modifiers.push_back(modifier);
    if (modifier->parent != slot->object) reparent(c.world, slot->object, modifier);
    SessionNode* node = make_node(c.world, *s, modifier);
    node->slot = slot;
    // Before the slot begins, the modifier just waits in the list and begin_slot initializes it
    // and calls its hook. Afterwards that pass is over, so both happen right here.
    if (!slot->begun) return;
    initialize_node(c.world, *s, *node);
    node->begun = true;
    // The hook is copied out of the node first, because the script it runs may register another
    // hook or change the node during the call.
    const ScriptHook hook = node->begin_hook;
    call_hook(c.world, hook, 0, false);
}

void begin_slot(const NativeContext& c) {
    SessionState* s = nullptr;
    SessionSlot* slot = own_slot(c, &s);
    if (!slot || slot->begun) return;
    // Set before any hook runs: a hook that calls Begin again returns at once, and one that adds a
    // modifier takes the immediate path in add_modifier.
    slot->begun = true;
    // A copy, since a begin hook may add modifiers and growing the slot's own list would
    // invalidate the loop. Modifiers added that way are begun by add_modifier, not by this loop.
    const std::vector<GameObject*> modifiers = slot->modifiers;
    // Two passes: each listed node is initialized before the first begin hook runs, so a hook can
    // reach the other modifiers of the slot in a ready state.
    for (GameObject* m : modifiers)
        if (SessionNode* node = s->node(m)) initialize_node(c.world, *s, *node);
    for (GameObject* m : modifiers) {
        // The node is looked up again because the hooks called before may have changed the
        // session's nodes. One that has gone or has already begun is skipped.
        SessionNode* node = s->node(m);
        if (!node || node->begun) continue;
        node->begun = true;
        const ScriptHook hook = node->begin_hook;
        call_hook(c.world, hook, 0, false);
    }
}

void owned_creature(const NativeContext& c) {
    const SessionSlot* slot = own_slot(c);
    ret_object(c, slot ? slot->creature : nullptr);
}

void own_creature(const NativeContext& c) {
    SessionState* s = nullptr;
    SessionSlot* slot = own_slot(c, &s);
    if (!slot) return;
    World& w = c.world;
    GameObject* creature = c.arg_object(0);
    // Stored before the null test, so passing null empties the slot. Nothing else is undone for
    // the creature that was there.
    slot->creature = creature;
    if (!creature) return;
    // Unlike CScene::Add this overwrites an existing entry, so a creature without a parent moves
    // into this session's scene. One with a parent is counted with its topmost parent.
    if (!creature->parent) w.scene_sessions[creature] = s->root;
    w.enter_scene(creature);
    // User control is given as 0 if the slot's client is user controlled; -1 stands for no user,
    // also when the slot has no client.
    w.set_user_controlled(creature, slot->client && slot->client->user_controlled ? 0 : -1);
    if (w.replay->net_role() != NetRole::kNone) {
        // In network play the slot's flag must be set, and a client, if present, must be local
        // too. A flagged slot with a remote client gives false; a flagged slot without a client
        // gives true.
        bool local = slot->locally_controlled;
        if (local && slot->client) local = slot->client->local;
        w.replay->set_locally_controlled(creature, local);
    }
    if (Brain* brain = creature->brain; brain && !brain->started) {
        // The brain is marked as started and taken off the pending list before it runs, so neither
        // its own script nor the pending list starts it a second time.
        brain->started = true;
        std::erase(w.pending_brains, brain);
        w.start_brain(brain);
    }
    // The hook is optional and comes last, when the creature is in the scene, its control is set
    // and its brain has been started.
    if (w.slot_hook) w.slot_hook(creature, slot->index);
}

void current_client(const NativeContext& c) {
    const SessionSlot* slot = own_slot(c);
    ret_object(c, slot && slot->client ? slot->client->object : nullptr);
}

// Answers 1 for any object that has a slot in the calling session, whether or not a client or
// creature occupies it.
void is_player_slot(const NativeContext& c) { c.ret_u32(own_slot(c) ? 1 : 0); }

void is_creature_active(const NativeContext& c) {
    const SessionSlot* slot = own_slot(c);
    c.ret_u32(slot && slot->creature ? 1 : 0);
}

// IsInFocus and IsUserControlled share one function, so a slot is in focus exactly when its client
// is user controlled.
constexpr NativeEntry kSlotNatives[] = {
    {"CStandardSessionSlot::int SlotIndex()", slot_index},
    {"CStandardSessionSlot::SetAsLocallyControlled()", set_flag<&SessionSlot::locally_controlled>},
    {"CStandardSessionSlot::SetAsRemoteControllable()", set_flag<&SessionSlot::remote_controllable>},
    {"CStandardSessionSlot::SetClientUnconnectable()", set_unconnectable},
    {"CStandardSessionSlot::bool IsLocallyControlled()", is_locally_controlled},
    {"CStandardSessionSlot::string PlayerName()", player_name},
    {"CStandardSessionSlot::bool IsUserControlled()", is_user_controlled},
    {"CStandardSessionSlot::AddModifier(class CStandardSessionSlotModifier)", add_modifier},
    {"CStandardSessionSlot::Begin()", begin_slot},
    {"CStandardSessionSlot::class CCreature OwnedCreature()", owned_creature},
    {"CStandardSessionSlot::OwnCreature(class CCreature)", own_creature},
    {"CStandardSessionSlot::class CStandardClient CurrentClient()", current_client},
    {"CStandardSessionSlot::bool IsInFocus()", is_user_controlled},
    {"CStandardSessionSlot::bool IsPlayerSlot()", is_player_slot},
    {"CStandardSessionSlot::bool IsCreatureActive()", is_creature_active},
};

}  // namespace

void register_slot_natives(World& world) {
    insert_natives(world, kSlotNatives);
}

}  // namespace game::session_natives
