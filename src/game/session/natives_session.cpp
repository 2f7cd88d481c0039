// Session natives: modifiers, network state of the master, ending, sub-
// sessions, the master description, the attached modifier GUIDs, begin, the
// camera, the master modifier and the slots.
#include <algorithm>

#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/references.h"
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

namespace game::session_natives {

namespace {

bool networked(World& w) { return w.replay->net_role() != NetRole::kNone; }

void add_modifier(const NativeContext& c) {
    SessionState* s = self_session(c);
    GameObject* modifier = c.arg_object(0);
    if (!s || !modifier) return;
    // The list holds each modifier once. Adding one again neither moves it nor lists it twice, but
    // its node is still fetched below and, in a begun session, initialized.
    if (std::find(s->modifiers.begin(), s->modifiers.end(), modifier) == s->modifiers.end()) {
        if (modifier->parent != s->root) reparent(c.world, s->root, modifier);
        s->modifiers.push_back(modifier);
    }
    SessionNode* node = make_node(c.world, *s, modifier);
    // Before the session has begun, the node is only made here; a modifier that joins a running
    // session is initialized at once.
    if (s->begun) initialize_node(c.world, *s, *node);
}

void max_player_clients(const NativeContext& c) {
    const SessionState* m = master_session(call_session(c));
    // The limit is kept on the master session, so a sub-session answers with its master's value;
    // with no session at all the answer is 2.
    c.ret_u32(std::uint32_t(m ? m->max_player_clients : 2));
}

void is_replaying(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // Inside a session its own flag decides, even if the world's replay says otherwise; the replay
    // is asked only when there is no session.
    c.ret_u32((s ? s->replaying : c.world.replay->replaying()) ? 1 : 0);
}

void is_local(const NativeContext& c) { c.ret_u32(networked(c.world) ? 0 : 1); }

void is_ready_to_load(const NativeContext& c) {
    const SessionState* m = master_session(call_session(c));
    // The status matters only in network play; without a master session or a network the answer is
    // 1. With both, 102 still answers 0 and 103 answers 1.
    c.ret_u32(!m || !networked(c.world) || m->status > 102 ? 1 : 0);
}

void is_fully_sequenced(const NativeContext& c) {
    const SessionState* m = master_session(call_session(c));
    // Stricter than IsReadyToLoad: in network play only 1000 will do, the value that
    // LoadingComplete writes.
    c.ret_u32(!m || !networked(c.world) || m->status == 1000 ? 1 : 0);
}

void requirements_satisfied(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // With no session there is nothing to require, so the answer is 1. The pending flag answers 0
    // before the requirements are even looked at.
    if (!s) return c.ret_u32(1);
    if (s->requirements_pending) return c.ret_u32(0);
    c.ret_u32(master_requirements_met(c.world, *s) ? 1 : 0);
}

void status_description(const NativeContext& c) {
    const SessionState* m = master_session(call_session(c));
    if (!m || !networked(c.world)) return c.ret_u32(0);
    ret_text(c, net_status_description(m->status));
}

void loading_complete(const NativeContext& c) {
    SessionState* m = master_session(call_session(c));
    // Only a master at 103 advances to 1000. A call at another status, or a second call, changes
    // nothing, so scripts cannot skip the earlier stages this way.
    if (m && networked(c.world) && m->status == 103) m->status = 1000;
}

void end_and_die(const NativeContext& c) {
    // The ended flag keeps a second call from ending the same session again.
    if (SessionState* s = call_session(c); s && !s->ended) end_session(c.world, *s);
}

void new_sub_session(const NativeContext& c) {
    SessionState* owner = call_session(c);
    const std::shared_ptr<SessionState> sub = new_session(c.world, "SubSession");
    // This link makes the caller's session the owner that SubSessionOwner returns. It stays null
    // when the native is called outside a session. The word argument is not read.
    sub->master = owner;
    ret_object(c, sub->root);
}

void own_master_description(const NativeContext& c) {
    SessionState* s = call_session(c);
    GameObject* description = c.arg_object(0);
    if (!s || !description) return;
    World& w = c.world;
    s->master_description = description;
    // Out of its former parent's children too, as AddModifier does: a
    // description listed under two parents would be walked twice.
    reparent(w, s->root, description);
    // A description that does not come from a data file is looked up with an empty reference. If
    // no references result, the native stops with the description stored but no modifier made.
    const std::vector<qb::ObjectRef> refs = passive_references(
        w.data, description->file ? qb::ObjectRef{description->file, description->index} : qb::ObjectRef{});
    if (refs.empty()) return;
    // Only the first reference is used; the others are ignored.
    GameObject* target = w.global_object(refs.front());
    if (!target) return;
    // The session gets a copy of the whole tree, so the global object that the description refers
    // to is not itself moved under this session's root.
    GameObject* copy = w.copy_tree(*target, false);
    reparent(w, s->root, copy);
    s->modifiers.push_back(copy);
    make_node(w, *s, copy);
    // Moves the copy from the back to the front: [a, b, copy] becomes [copy, a, b]. Master()
    // returns the front element, so without this step an earlier modifier would remain the master.
    std::rotate(s->modifiers.rbegin(), s->modifiers.rbegin() + 1, s->modifiers.rend());
}

void master_description(const NativeContext& c) {
    const SessionState* s = call_session(c);
    ret_object(c, s ? s->master_description : nullptr);
}

void set_modifier_guids(const NativeContext& c) {
    SessionState* s = call_session(c);
    const std::uint32_t pool = c.arg<std::uint32_t>(0);
    // A pool address of 0 leaves the stored GUIDs as they are; it does not clear them. A pool that
    // is given replaces the whole list.
    if (!s || pool == 0) return;
    s->modifier_guids = read_guid_pool(c.world, pool);
}

void modifier_guids(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // The pool is made even without a session, so the script receives an empty pool instead of 0.
    const std::uint32_t pool = c.world.make_instance("CObject::CGUIDPool", 0);
    write_guid_pool(c.world, pool, s ? s->modifier_guids : std::vector<qb::Guid>{});
    c.ret_u32(pool);
}

void begin_native(const NativeContext& c) {
    SessionState* s = call_session(c);
    // A session begins once; later calls return before they touch the world's current session.
    if (!s || s->begun) return;
    World& w = c.world;
    const std::shared_ptr<SessionState> saved = w.current_session;
    const std::shared_ptr<SessionState> entry = listed(w, s);
    // The session is made current only while begin runs, so that what begin calls finds this one.
    // The shared pointer in entry also holds a reference during that time, and the previous
    // session is put back afterwards.
    w.current_session = entry;
    begin(w, *s);
    w.current_session = saved;
    // Recorded only after begin has returned, so code that runs inside begin still sees the former
    // values.
    w.begun_session = entry;
    w.begun_recorded = true;
}

void sub_session_owner(const NativeContext& c) {
    const SessionState* s = call_session(c);
    ret_object(c, s && s->master ? s->master->root : nullptr);
}

void master_session_root(const NativeContext& c) {
    const SessionState* m = master_session(call_session(c));
    ret_object(c, m ? m->root : nullptr);
}

void is_joinable(const NativeContext& c) {
    SessionState* s = call_session(c);
    c.ret_u32(session_joinable(c.world, s) ? 1 : 0);
}

void force_clients_to_load(const NativeContext& c) {
    SessionState* s = call_session(c);
    World& w = c.world;
    // Only a server acts on this; clients and games without a network return here.
    if (!s || w.replay->net_role() != NetRole::kServer) return;
    if (w.network->session_running()) w.network->force_clients_to_load();
    SessionState* m = master_session(s);
    const bool local_client =
        std::any_of(m->clients.begin(), m->clients.end(), [](const auto& client) { return client->local; });
    // A local client in a live session keeps the master's status untouched, though the network was
    // already told to make the clients load. Only a replay, or a master without a local client,
    // goes back to 101.
    if (local_client && !m->replaying) return;
    // With 101, IsReadyToLoad and IsFullySequenced both answer 0 in network play until the status
    // rises again.
    m->status = 101;
}

void camera(const NativeContext& c) {
    const SessionState* s = call_session(c);
    ret_object(c, s ? s->camera : nullptr);
}

void set_camera(const NativeContext& c) {
    GameObject* actor = c.arg_object(0);
    if (SessionState* s = call_session(c)) s->camera = actor;
    // The renderer follows the actor even when no session exists to remember it. A null actor is
    // passed on and also clears the session's stored camera.
    set_renderer_camera(c.world, actor);
}

void master_modifier(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // The master is whichever modifier stands first in the list: the first one added, or the copy
    // that OwnMasterDescription moves to the front.
    ret_object(c, s && !s->modifiers.empty() ? s->modifiers.front() : nullptr);
}

void slot_in_focus(const NativeContext& c) {
    const SessionState* s = call_session(c);
    // The last slot with a user-controlled client wins when several match; slots without a client
    // are passed over.
    const GameObject* found = nullptr;
    if (s)
        for (const auto& slot : s->slots)
            if (slot->client && slot->client->user_controlled) found = slot->object;
    ret_object(c, found);
}

void slot_using_creature(const NativeContext& c) {
    const SessionState* s = call_session(c);
    const GameObject* creature = c.arg_object(0);
    // A missing creature is reported as -1. It leaves through the unsigned return as 0xFFFFFFFF,
    // which the script's int reads as -1 again. A null creature also gives -1 and does not match
    // empty slots.
    std::int32_t found = -1;
    if (s && creature)
        for (const auto& slot : s->slots)
            if (slot->creature == creature) found = slot->index;
    c.ret_u32(std::uint32_t(found));
}

constexpr NativeEntry kSlotQueryNatives[] = {
    {"CStandardSession::int NumSlot()", num_slot},
    {"CStandardSession::class CStandardSessionSlot Slot(int)", slot_at},
    {"CStandardSession::class CStandardSessionSlot SlotInFocus()", slot_in_focus},
    {"CStandardSession::int FindIndexOfSlotUsingCreature(class CCreature)", slot_using_creature},
};

// Both Master() signatures share one function, since the session and the standard session differ
// only in the return type they declare.
constexpr NativeEntry kCameraNatives[] = {
    {"CSession::SetCamera(class CActor)", set_camera},
    {"CSession::class CActor Camera()", camera},
    {"CStandardSession::class CStandardSessionModifier Master()", master_modifier},
    {"CSession::class CSessionModifier Master()", master_modifier},
};

constexpr NativeEntry kLoadNatives[] = {
    {"CStandardSession::ForceClientsToLoad()", force_clients_to_load},
};

constexpr NativeEntry kSessionNatives[] = {
    {"CSession::AddModifier(class CSessionModifier)", add_modifier},
    {"CSession::int MaxPlayerClients()", max_player_clients},
    {"CSession::bool IsReplaying()", is_replaying},
    {"CSession::bool IsLocal()", is_local},
    {"CSession::bool IsReadyToLoad()", is_ready_to_load},
    {"CSession::bool IsFullySequenced()", is_fully_sequenced},
    {"CSession::bool AreMasterRequirementsSatisfied()", requirements_satisfied},
    {"CSession::string StatusDescription()", status_description},
    {"CSession::LoadingComplete()", loading_complete},
    {"CSession::EndAndDie()", end_and_die},
    {"CObject::class CStandardSession NewSubSession(word)", new_sub_session},
    {"CSession::OwnMasterDescription(class CSessionMasterDescription)", own_master_description},
    {"CSession::class CSessionMasterDescription MasterDescription()", master_description},
    {"CSession::SetAttachedSessionModifierDescriptionGUIDs(class CGUIDPool)", set_modifier_guids},
    {"CSession::class CGUIDPool AttachedSessionModifierDescriptionGUIDs()", modifier_guids},
    {"CSession::Begin()", begin_native},
    {"CObject::class CSession SubSessionOwner()", sub_session_owner},
    {"CObject::class CSession MasterSession()", master_session_root},
    {"CSession::SetJoinable(bool)", no_op},
    {"CSession::bool IsJoinable()", is_joinable},
};

}  // namespace

void register_session_group(World& world) {
    insert_natives(world, kSessionNatives);
    register_client_queries_before(world);
    // This table is separate because it goes in between the two groups of client queries; merging
    // it into kSessionNatives would change the order of insertion.
    insert_natives(world, kLoadNatives);
    register_client_queries_after(world);
    insert_natives(world, kCameraNatives);
    insert_natives(world, kSlotQueryNatives);
}

}  // namespace game::session_natives
