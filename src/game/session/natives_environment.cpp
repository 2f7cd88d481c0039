// The environment a session plays in, the slots its master modifier makes,
// the camera, and what slot modifier scripts ask of their slot.
#include <cstdio>
#include <cstdlib>

#include "game/session/session_life.h"
#include "game/session/session_natives.h"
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
#include "data/switches.h"

namespace game::session_natives {

namespace {

// Ties a session's scripts to the scene they play in. The master modifier hands over the
// environment, makes the slots and sets the camera, all kept in the SessionState that call_session
// finds. Slot modifier scripts read the same state, and find their slot as the parent of their own
// object. OwnEnvironment is the step that starts the scene, while the GUID natives only store and
// return an identity.
void environment(const NativeContext& c) {
    const SessionState* s = call_session(c);
    ret_object(c, s ? s->environment : nullptr);
}

void own_environment(const NativeContext& c) {
    SessionState* s = call_session(c);
    if (!s) return;
    World& w = c.world;
    GameObject* e = c.arg_object(0);
    // Stored before the null test, so passing null also clears an environment set earlier. The
    // scene is then not entered and scene_started keeps its value.
    s->environment = e;
    if (qb::switch_value(qb::Switch::kDebugSession))
        std::fprintf(stderr, "[session %u] %s owns environment %s\n", w.frame, s->root->name.c_str(),
                     e ? e->name.c_str() : "-");
    if (!e) {
        w.warn(s->root->name + ": session without its arena (no environment to play in)");
        return;
    }
    // The order matters to whatever runs inside these calls: the environment already maps to its
    // session when the scene is entered, and scene_started is already true when scene_genesis
    // runs.
    w.scene_sessions[e] = s->root;
    w.enter_scene(e);
    s->scene_started = true;
    w.scene_genesis(s->root);
}

void set_environment_guid(const NativeContext& c) {
    SessionState* s = call_session(c);
    const std::uint32_t address = c.arg<std::uint32_t>(0);
    // A null GUID leaves the stored one as it was; it does not clear it.
    if (!s || address == 0) return;
    s->environment_guid = read_guid(c.world, address);
}

void environment_guid(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // Without a session the script gets a block made from a default GUID, where other queries here
    // answer 0.
    c.ret_u32(new_guid_block(c.world, s ? s->environment_guid : qb::Guid{}));
}

void create_slot(const NativeContext& c) {
    SessionState* s = call_session(c);
    if (!s) return c.ret_u32(0);
    s->slots.push_back(std::make_unique<SessionSlot>());
    // Each slot is a separate heap object, so this reference stays valid even if the vector grows
    // while create_child runs.
    SessionSlot& slot = *s->slots.back();
    // The index is the position in the list, taken after the push: the third slot gets index 2 and
    // an object named "Slot2".
    slot.index = std::int32_t(s->slots.size() - 1);
    slot.object = c.world.create_child(s->root, "Slot" + std::to_string(slot.index), "StandardSessionSlot");
    ret_object(c, slot.object);
}

void set_camera(const NativeContext& c) {
    GameObject* camera = c.arg_object(0);
    if (SessionState* s = call_session(c)) s->camera = camera;
    // The renderer is told even when there is no session to remember the camera, and a null camera
    // is passed on too.
    set_renderer_camera(c.world, camera);
}

void modifier_slot(const NativeContext& c) {
    const GameObject* self = c.self();
    ret_object(c, self ? self->parent : nullptr);
}

void modifier_master(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // The master is by convention the first modifier in the session's list, so the order of that
    // list must be kept.
    ret_object(c, s && !s->modifiers.empty() ? s->modifiers.front() : nullptr);
}

void modifier_client(const NativeContext& c) {
    const SessionState* s = call_session(c);
    const GameObject* self = c.self();
    if (!s || !self) return c.ret_u32(0);
    // Goes from the modifier's parent object to the slot record and then to its client. An unknown
    // slot or one with no client gives null.
    const SessionSlot* slot = s->slot_of(self->parent);
    ret_object(c, slot && slot->client ? slot->client->object : nullptr);
}

void local_time(const NativeContext& c) { c.ret_u32(c.world.scene_ms_of(c.self())); }

void attach_components(const NativeContext& c) {
    SessionState* s = call_session(c);
    World& w = c.world;
    const SessionNode* node = s ? s->node(c.self()) : nullptr;
    GameObject* creature = c.arg_object(0);
    if (!node || !creature) return;
    // Taken as a copy, so the walk stays valid if activating a component below changes the node's
    // own list.
    const std::vector<qb::ObjectRef> refs = node->extra_references;
    for (const qb::ObjectRef& ref : refs) {
        GameObject* description = ref ? w.global_object(ref) : nullptr;
        // A reference that leads to no object is skipped, and the remaining components are still
        // attached.
        if (!description) continue;
        GameObject* copy = w.copy_tree(*description, false);
        // The copy gets its parent and owner before its executors are activated, so its scripts
        // find the creature in place from their first run.
        reparent(w, creature, copy);
        copy->owner = creature;
        w.activate_executors(copy, w.actor_properties(ref), true);
    }
}

constexpr NativeEntry kEnvironmentNatives[] = {
    {"CStandardSessionModifier::class CEnvironment Environment()", environment},
    {"CStandardSessionModifier::OwnEnvironment(class CEnvironment)", own_environment},
    {"CObject::SetEnvironmentGUID(class CGUID)", set_environment_guid},
    {"CObject::class CGUID EnvironmentGUID()", environment_guid},
    {"CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", create_slot},
    {"CStandardSessionModifier::int NumSlot()", num_slot},
    {"CStandardSessionModifier::class CStandardSessionSlot Slot(int)", slot_at},
    {"CStandardSessionModifier::SetCamera(class CActor)", set_camera},
    {"CStandardSessionSlotModifier::class CStandardSessionSlot Slot()", modifier_slot},
    {"CStandardSessionSlotModifier::class CStandardSessionModifier Master()", modifier_master},
    {"CStandardSessionSlotModifier::class CStandardClient CurrentClient()", modifier_client},
    {"CStandardSessionSlotModifier::dword LocalTime()", local_time},
    {"CStandardSessionSlotModifier::AttachComponents(class CCreature)", attach_components},
};

}  // namespace

void register_environment_natives(World& world) { insert_natives(world, kEnvironmentNatives); }

}  // namespace game::session_natives
