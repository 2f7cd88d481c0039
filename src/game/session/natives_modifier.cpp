// Modifier natives, each under both modifier prefixes: hook registration on
// the calling object's node, the recorded state, the session and the world's
// scene object, the network questions and the node's properties.
#include <array>
#include <utility>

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

namespace game::session_natives {

namespace {

using HookMember = ScriptHook SessionNode::*;

// A family: the node's hooks, each by its member.
struct Hook {
    // The signature without its class; register_modifier_natives puts each of the two class
    // prefixes in front of it.
    const char* name;
    // A pointer to member lets the single register_hook body write whichever hook the bound row
    // names.
    HookMember member;
};

// The address of each row is handed to insert_native and read back through c.row in register_hook,
// so the table needs static storage. A further hook takes a ScriptHook member in SessionNode and a
// row here, with no new function.
constexpr Hook kHooks[] = {
    {"RegisterBeginHook(class CClassExecutorInstance,Method())", &SessionNode::begin_hook},
    {"RegisterUpdateHook(class CClassExecutorInstance,Method())", &SessionNode::update_hook},
    {"RegisterSetAsMasterHook(class CClassExecutorInstance,Method())", &SessionNode::set_as_master_hook},
    {"RegisterEndHook(class CClassExecutorInstance,Method())", &SessionNode::end_hook},
    {"RegisterStateChangedHook(class CClassExecutorInstance,Method())", &SessionNode::state_changed_hook},
    {"RegisterUIManagerActivateHook(class CClassExecutorInstance,Method(class CUIManager))",
     &SessionNode::ui_manager_activate_hook},
    {"RegisterUIManagerCompleteHook(class CClassExecutorInstance,Method(class CUIManager))",
     &SessionNode::ui_manager_complete_hook},
};

// Null both outside a session and when the calling object has no node in it; the natives below
// treat the two cases alike.
SessionNode* own_node(const NativeContext& c) {
    SessionState* s = call_session(c);
    return s ? s->node(c.self()) : nullptr;
}

void unregister_update_hook(const NativeContext& c) {
    SessionNode* node = own_node(c);
    // Only the brain that set the hook can clear it; a call from another brain leaves it in place.
    // The method argument is not compared.
    if (!node || node->update_hook.brain != calling_brain(c)) return;
    node->update_hook = {};
}

void register_state_now(const NativeContext& c) { c.world.replay->register_state(c.self(), {}); }

void session_root(const NativeContext& c) {
    const SessionState* s = call_session(c);
    ret_object(c, s ? s->root : nullptr);
}

void scene(const NativeContext& c) { ret_object(c, c.world.create("Scene", "Scene")); }

// Whatever is not a client counts as a server, so a game with role kNone, which has no network at
// all, answers 1 too.
void is_server(const NativeContext& c) { c.ret_u32(c.world.replay->net_role() != NetRole::kClient ? 1 : 0); }

void is_simulating(const NativeContext& c) { c.ret_u32(1); }

void add_property(const NativeContext& c) {
    SessionState* s = call_session(c);
    GameObject* self = c.self();
    GameObject* property = c.arg_object(0);
    if (!s || !self || !property) return;
    // The node comes from make_node here, while the query natives use own_node and answer 0 or
    // null without one. Duplicates are not filtered: the same object added twice is counted twice
    // by NumProperty.
    make_node(c.world, *s, self)->properties.push_back(property);
}

void num_property(const NativeContext& c) {
    const SessionNode* node = own_node(c);
    c.ret_u32(node ? std::uint32_t(node->properties.size()) : 0);
}

void property(const NativeContext& c) {
    const SessionNode* node = own_node(c);
    const std::int32_t i = c.arg<std::int32_t>(0);
    // The sign is tested before the cast, because -1 would turn into a huge size_t. With three
    // properties the indices 0 to 2 are valid, and 3 or -1 return 0.
    if (!node || i < 0 || std::size_t(i) >= node->properties.size()) return c.ret_u32(0);
    ret_object(c, node->properties[std::size_t(i)]);
}

void find_property_by_name(const NativeContext& c) {
    const SessionNode* node = own_node(c);
    if (!node) return c.ret_u32(0);
    const std::string name = c.arg_string(0);
    // The loop runs to the end instead of stopping at a match, so among properties of equal name
    // the one added last is returned. Null entries are skipped, and no match returns null.
    const GameObject* found = nullptr;
    for (const GameObject* p : node->properties)
        if (p && p->name == name) found = p;
    ret_object(c, found);
}

void register_hook(const NativeContext& c) {
    SessionNode* node = own_node(c);
    // Without a node the registration is dropped silently, so the modifier must have its node
    // before its script registers hooks.
    if (!node) return;
    // Argument 1 is the method. The executor instance in argument 0 is not read, since the hook
    // belongs to the calling brain. Registering again replaces the earlier hook.
    node->*(c.row<Hook>().member) = ScriptHook{calling_brain(c), c.arg<std::uint32_t>(1)};
}

// The natives of both modifier classes, bound under each class's prefix
// after the hooks.
constexpr const char* kModifierClasses[] = {"CStandardSessionModifier::", "CStandardSessionSlotModifier::"};

constexpr NativeEntry kModifierNatives[] = {
    {"UnregisterUpdateHook(class CClassExecutorInstance,Method())", unregister_update_hook},
    {"RegisterState()", register_state_now},
    {"RegisterUrgentState()", no_op},
    {"class CStandardSession Session()", session_root},
    {"class CScene Scene()", scene},
    {"bool IsServer()", is_server},
    {"bool IsSimulating()", is_simulating},
    {"AddProperty(class CObject)", add_property},
    {"int NumProperty()", num_property},
    {"class CObject Property(int)", property},
    {"class CObject FindPropertyByName(string)", find_property_by_name},
};

}  // namespace

void register_modifier_natives(World& world) {
    // The prefix is a std::string because the signatures are plain character pointers, and two of
    // those cannot be joined with +.
    for (const std::string prefix : kModifierClasses) {
        // The loop variable must stay a reference: &hook has to point into kHooks, while the
        // address of a loop copy would dangle once the loop moves on.
        for (const Hook& hook : kHooks) insert_native(world, prefix + hook.name, register_hook, &hook);
        for (const NativeEntry& e : kModifierNatives) insert_native(world, prefix + e.signature, e.fn);
    }
}

}  // namespace game::session_natives
