// Sessions from start to purge. Hooks run scripts that may create, end or
// reorder sessions, slots and modifiers: the walks below copy the lists they
// must not see change and re-read the lengths of those they must.
#include "game/session/session_life.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "game/session/session_clients.h"
#include "game/session/description_readers.h"
#include "game/world/affectors.h"
#include "game/world/references.h"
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
#include "data/switches.h"

namespace game {

namespace {

// Carries sessions from creation to removal. Descriptions are copied into modifier objects under a
// session root, and each modifier gets a node holding its references and hooks; begin initialises
// the nodes and calls their master and begin hooks, and update_session then runs the scene, the
// hooks and the seating of clients. The world's current session is shared state: update_session
// points it at each session in turn and settles it again afterwards. Ending only marks a session
// and queues its objects; purge takes it off the list once its root's handle no longer resolves.
bool trace_session() { return qb::switch_on(qb::Switch::kDebugSession); }

// A group or list index out of range gives a shared empty list, so callers can bind the result by
// reference without checking what the data holds.
const std::vector<qb::ObjectRef>& list_at(const std::vector<ReferenceList>& lists, std::size_t g, std::size_t l) {
    static const std::vector<qb::ObjectRef> empty;
    if (g >= lists.size() || l >= lists[g].size()) return empty;
    return lists[g][l];
}

qb::ObjectRef source_of(const GameObject* o) {
    if (!o || !o->file) return {};
    return {o->file, o->index};
}

// A walk whose list keeps growing under it stops here, with a line for the
// script errors.
bool walk_too_long(World& world, std::size_t steps, const char* what) {
    // The count passed in is the index about to be visited: indices 0 to 9999 go ahead, and 10000
    // ends the walk.
    if (steps < kMaxWalk) return false;
    world.script_errors.push_back(std::string("session: ") + what + " keep growing; walk ended");
    return true;
}

void make_current(World& world, const std::shared_ptr<SessionState>& s) { world.current_session = s; }

}  // namespace

void reparent(World& world, GameObject* parent, GameObject* child) {
    // A null child is ignored. A null parent is allowed and leaves the child without a parent and
    // in no child list.
    if (!child) return;
    // Removal comes first, so moving a child to the parent it already has leaves one entry, now at
    // the end.
    if (child->parent) std::erase(child->parent->children, child);
    child->parent = parent;
    if (parent) parent->children.push_back(child);
    tree_changed(world);
}

void call_hook(World& world, const ScriptHook& hook, std::uint32_t handle, bool with_handle) {
    if (!hook.set()) return;
    std::array<unsigned char, 4> bytes{};
    // The lowest byte goes first: handle 0x01020304 is passed as 04 03 02 01. Without a handle the
    // span below has length 0 and the hook gets no argument.
    for (int b = 0; b < 4; ++b) bytes[std::size_t(b)] = static_cast<unsigned char>(handle >> (8 * b));
    hook.brain->call_handle(world, hook.method, std::span<const unsigned char>(bytes.data(), with_handle ? 4 : 0));
}

std::shared_ptr<SessionState> new_session(World& world, const char* name) {
    auto s = std::make_shared<SessionState>();
    s->root = world.create_child(nullptr, name, "Session\\Standard");
    s->root->session_root = true;
    // The info object has no parent, so it does not go with the root's tree; end_session has to
    // queue it separately.
    s->info = world.create_child(nullptr, std::string(name) + "Info", "SessionInfo");
    world.sessions.push_back(s);
    return s;
}

// The session returned is current but not begun: begin_session works on the current session and
// can follow directly. The raw pointer does not own it; the world's list keeps it alive until
// purge.
SessionState* start_session(World& world, const std::vector<qb::ObjectRef>& descriptions) {
    const std::shared_ptr<SessionState> s = new_session(world, "Session");
    make_current(world, s);
    for (const qb::ObjectRef& ref : descriptions) {
        GameObject* description = ref ? world.global_object(ref) : nullptr;
        if (!description) continue;
        // The session gets its own copy, so what its scripts do to a modifier does not alter the
        // shared description. Empty references and those that resolve to nothing were skipped
        // above.
        GameObject* copy = world.copy_tree(*description, false);
        reparent(world, s->root, copy);
        s->modifiers.push_back(copy);
        make_node(world, *s, copy);
    }
    return s.get();
}

// Needs a current session. The node is made but not initialised here; begin does that for the
// modifiers its walk finds in the list.
SessionNode* add_session_modifier(World& world, GameObject* object) {
    SessionState& s = *world.current_session;
    reparent(world, s.root, object);
    s.modifiers.push_back(object);
    return make_node(world, s, object);
}

SessionNode* make_node(World& world, SessionState& session, GameObject* object) {
    // Asking twice for the same object gives the same node, with its flags and hooks intact.
    if (SessionNode* n = session.node(object)) return n;
    auto& slot = session.nodes[object];
    // The node sits behind a pointer, so the address returned stays valid while other nodes are
    // added.
    slot = std::make_unique<SessionNode>();
    SessionNode& node = *slot;
    node.modifier = object;
    const std::vector<ReferenceList> lists = reference_lists(world.data, source_of(object));
    auto objects_of = [&](const std::vector<qb::ObjectRef>& refs) {
        std::vector<GameObject*> out;
        out.reserve(refs.size());
        // An empty reference becomes a null entry instead of being left out, so positions still
        // match the list in the data. Users of properties must expect nulls.
        for (const qb::ObjectRef& r : refs) out.push_back(r ? world.global_object(r) : nullptr);
        return out;
    };
    // The class decides which group of lists is read. For a SessionModifier, lists 1 and 2 are
    // joined in that order into sub_modifiers; other objects get no sub-modifiers and keep their
    // list 2 as extra references.
    if (object && object->is("SessionModifier")) {
        node.properties = objects_of(list_at(lists, 2, 0));
        node.sub_modifiers = list_at(lists, 2, 1);
        const auto& more = list_at(lists, 2, 2);
        node.sub_modifiers.insert(node.sub_modifiers.end(), more.begin(), more.end());
    } else {
        node.properties = objects_of(list_at(lists, 1, 0));
        node.extra_references = list_at(lists, 1, 2);
    }
    return &node;
}

void initialize_node(World& world, SessionState& session, SessionNode& node) {
    if (node.initialized) return;
    // Set before the work, so that a call arriving again while the executors are activated returns
    // at once.
    node.initialized = true;
    std::vector<qb::ObjectRef> refs;
    refs.reserve(node.properties.size());
    // source_of turns a null property into an empty reference, which keeps the positions aligned
    // here too.
    for (const GameObject* p : node.properties) refs.push_back(source_of(p));
    GameObject* modifier = node.modifier;
    world.activate_executors(modifier, refs, true);

    // The descriptions on the chain of modifiers that brought this one: a
    // sub-modifier naming one of them would bring itself again at every
    // level, so it is skipped.
    std::set<std::pair<const qb::ObjectsFile*, std::uint32_t>> chain;
    std::size_t n = 0;
    // Climbs from the modifier to the first ancestor without a node, usually the session root. The
    // step count bounds the climb should the parents form a loop. If A brought B, then B may bring
    // C, but not A or B.
    for (const GameObject* o = modifier; o && n <= world.objects.size(); o = o->parent, ++n) {
        if (!session.node(o)) break;
        if (o->file) chain.emplace(o->file, o->index);
    }

    const auto at = std::find(session.modifiers.begin(), session.modifiers.end(), modifier);
    // Sub-modifiers go directly behind their modifier, in their own order: M1 in M0, M1, M2 with
    // subs X and Y gives M0, M1, X, Y, M2. A modifier that is not in the list has its subs
    // appended at the end.
    std::size_t p = at == session.modifiers.end() ? session.modifiers.size()
                                                   : std::size_t(at - session.modifiers.begin()) + 1;
    const std::vector<qb::ObjectRef> subs = node.sub_modifiers;
    for (const qb::ObjectRef& ref : subs) {
        if (!ref || chain.count({ref.file, ref.index})) continue;
        GameObject* description = world.global_object(ref);
        if (!description) continue;
        GameObject* copy = world.copy_tree(*description, false);
        reparent(world, modifier, copy);
        // Keeps the insertion point inside the list if it has become shorter than p.
        const std::size_t where = std::min(p, session.modifiers.size());
        session.modifiers.insert(session.modifiers.begin() + std::ptrdiff_t(where), copy);
        make_node(world, session, copy);
        ++p;
    }
}

void begin(World& world, SessionState& session) {
    World::SceneClock& clock = world.scene_clock(session.root);
    clock.running = true;
    // A match stands still while a menu that pauses is open (network play
    // exempts its clocks).
    clock.pausable = true;
    if (session.replaying) clock.temporal_master = true;

    const std::vector<qb::Guid> guids = session.modifier_guids;
    for (const qb::Guid& g : guids) {
        const qb::ObjectRef ref = world.data.by_guid(g);
        // A zero GUID is passed over silently; any other GUID that resolves to nothing leaves a
        // warning. Neither stops the session from beginning.
        if (!ref && !g.is_zero())
            world.warn(session.root->name + ": modifier GUID " + g.str() + " names no object (dropped)");
        GameObject* description = ref ? world.global_object(ref) : nullptr;
        if (!description) continue;
        GameObject* resource = new_resource(world, world.copy_tree(*description, false), qb::Guid{});
        if (!resource) continue;
        reparent(world, session.root, resource);
        session.modifiers.push_back(resource);
        make_node(world, session, resource);
    }

    // Walks by index and reads the size afresh, because initialize_node inserts sub-modifiers
    // right behind the current entry. They are initialised next, so nested ones are reached depth
    // first.
    for (std::size_t i = 0; i < session.modifiers.size(); ++i) {
        if (walk_too_long(world, i, "modifiers")) break;
        if (SessionNode* node = session.node(session.modifiers[i])) initialize_node(world, session, *node);
    }

    if (trace_session())
        for (const GameObject* m : session.modifiers) {
            const SessionNode* node = session.node(m);
            if (!node) continue;
            std::fprintf(stderr, "[session %s] modifier %s: %zu properties, brain %s, hooks%s%s%s%s\n",
                         session.root->name.c_str(), m->name.c_str(), node->properties.size(),
                         m->brain ? m->brain->cls.name.c_str() : "-",
                         node->begin_hook.set() ? " begin" : "", node->update_hook.set() ? " update" : "",
                         node->set_as_master_hook.set() ? " master" : "",
                         node->ui_manager_complete_hook.set() ? " ui" : "");
        }

    if (!session.modifiers.empty()) {
        // Only the modifier at the front is made master, and its hook runs before any begin hook
        // of this walk.
        if (const SessionNode* first = session.node(session.modifiers.front()))
            call_hook(world, first->set_as_master_hook, 0, false);
        for (std::size_t i = 0; i < session.modifiers.size(); ++i) {
            if (walk_too_long(world, i, "modifiers")) break;
            SessionNode* node = session.node(session.modifiers[i]);
            if (!node || node->begun) continue;
            // Marked before the call: if a hook shifts the list and the walk meets this node
            // again, its begin hook is not called twice.
            node->begun = true;
            // Copied out, since the script may remove the node that holds the hook while it runs.
            const ScriptHook hook = node->begin_hook;
            call_hook(world, hook, 0, false);
        }
    }
    // Set after the begin hooks: until then update_one passes the scene but calls no update hooks
    // and seats no clients.
    session.begun = true;
    world.replay->session_begun(session);
}

void begin_session(World& world) { begin(world, *world.current_session); }

namespace {

void purge(World& world) {
    for (std::size_t i = 0; i < world.sessions.size();) {
        // This reference keeps the session alive past the erase below, as its root and master are
        // still read.
        const std::shared_ptr<SessionState> s = world.sessions[i];
        const bool gone = !s || !s->root || !world.object(s->root->handle);
        if (!gone) {
            ++i;
            continue;
        }
        // The index stays put after an erase, since the next session has moved into this place.
        world.sessions.erase(world.sessions.begin() + std::ptrdiff_t(i));
        if (!s) continue;
        world.forget_clock(s->root);
        if (world.current_session == s) {
            // A current session that goes hands over to its master if that is still listed,
            // otherwise to the last session in the list, or to none when the list is empty.
            std::shared_ptr<SessionState> fallback = listed(world, s->master);
            if (!fallback && !world.sessions.empty()) fallback = world.sessions.back();
            world.current_session = fallback;
        }
        // master is a plain pointer, so sessions that named this one must let go before it is
        // freed.
        for (const auto& other : world.sessions)
            if (other && other->master == s.get()) other->master = nullptr;
    }
}

void update_one(World& world, SessionState& s, bool& replay_ran) {
    bool replay_here = false;
    // The replay is updated ahead of the scene for its own session, and for whichever session is
    // updating in network play. replay_ran tells update_session not to do it once more.
    if (world.replay->session() == &s || world.replay->net_role() != NetRole::kNone) {
        world.use_clock(s.root);
        world.replay->update();
        replay_here = replay_ran = true;
        // The replay update may have ended this session; its scene must not pass then.
        if (s.ended) return;
    }
    world.pass_scene(s.root, world.step_ms);
    world.use_clock(s.root);
    if (replay_here) world.replay->after_pass();
    if (!s.begun || s.ended) return;
    const NetRole role = world.replay->net_role();
    if (role == NetRole::kClient) {
        // On a network client, hooks and seating wait for a master session whose status is above
        // 101; at 101 they still wait.
        const SessionState* m = master_session(&s);
        if (!m || m->status <= 101) return;
    }

    // Finished managers are gathered first, because the hooks called below may add or remove
    // entries in ui_managers.
    std::vector<const GameObject*> completed;
    for (auto& [manager, record] : s.ui_managers)
        if (record.completed) completed.push_back(manager);
    for (const GameObject* manager : completed) {
        // Looked up again: an earlier manager's hook may have removed this entry or reset its
        // flag.
        const auto it = s.ui_managers.find(manager);
        if (it == s.ui_managers.end() || !it->second.completed) continue;
        // Cleared before the hooks run, so a completion reported by one of them survives until the
        // next update.
        it->second.completed = false;
        std::vector<ScriptHook> hooks;
        for (const auto& [key, node] : s.nodes)
            if (node && node->ui_manager_complete_hook.set()) hooks.push_back(node->ui_manager_complete_hook);
        for (const ScriptHook& hook : hooks) call_hook(world, hook, manager->handle, true);
    }

    // Session modifiers update before those of the slots. One appended by a hook during this walk
    // is still reached in the same update.
    for (std::size_t i = 0; i < s.modifiers.size(); ++i) {
        if (walk_too_long(world, i, "modifiers")) break;
        if (const SessionNode* node = s.node(s.modifiers[i])) {
            const ScriptHook hook = node->update_hook;
            call_hook(world, hook, 0, false);
        }
    }

    for (std::size_t i = 0; i < s.slots.size(); ++i) {
        if (walk_too_long(world, i, "slots")) break;
        // The slot list is read live but each slot's modifiers are copied: a slot added by a hook
        // is visited this time, while a modifier added to the slot being walked waits for the next
        // update.
        const std::vector<GameObject*> modifiers = s.slots[i]->modifiers;
        for (GameObject* m : modifiers)
            if (const SessionNode* node = s.node(m)) {
                const ScriptHook hook = node->update_hook;
                call_hook(world, hook, 0, false);
            }
    }

    // A network client whose slots follow the roster hands out none itself.
    if (role == NetRole::kClient && world.network->roster_slots()) return;
    for (std::size_t c = 0; c < s.clients.size(); ++c) {
        SessionClient& client = *s.clients[c];
        if (!client.active || client.slot) continue;
        for (std::size_t i = 0; i < s.slots.size(); ++i) {
            SessionSlot& slot = *s.slots[i];
            // Clients are seated in list order, each in the first slot that is connectable, free
            // and begun. With slot 0 not begun and slots 1 and 2 open, the first waiting client
            // gets 1 and the second gets 2. A client that finds none tries again next update.
            if (!slot.client_connectable || slot.client || !slot.begun) continue;
            connect_client(world, s, client, slot);
            break;
        }
    }
}

}  // namespace

void update_session(World& world) {
    // Goes first, so sessions whose root vanished since the last update are not run again.
    purge(world);

    // The sessions as they stand now, held while they update: hooks may add
    // or end sessions meanwhile.
    std::vector<std::shared_ptr<SessionState>>& running = world.sessions_updating;
    running.assign(world.sessions.begin(), world.sessions.end());
    const std::shared_ptr<SessionState> saved = world.current_session;
    bool replay_ran = false;
    for (const auto& s : running) {
        // Ended sessions stay listed until purge, and a hook of an earlier session may have ended
        // this one during the same update.
        if (!s || s->ended) continue;
        world.current_session = s;
        update_one(world, *s, replay_ran);
    }
    // With no session having run it, the replay still gets its update for this tick.
    if (!replay_ran) world.replay->update();

    // Puts back the session that was current before the loop. If it has been purged or removed
    // meanwhile, the last one updated stays current until the checks below.
    if (!saved)
        world.current_session = nullptr;
    else if (listed(world, saved.get()))
        world.current_session = saved;

    // A session recorded as begun takes precedence over the restored one, provided it is still
    // alive and listed. The record is cleared either way, so it counts for one update.
    if (world.begun_recorded) {
        if (std::shared_ptr<SessionState> b = world.begun_session.lock()) {
            if (listed(world, b.get())) world.current_session = b;
        }
        world.begun_session.reset();
        world.begun_recorded = false;
    }

    // Last resort: a current session that is no longer listed gives way to the last one in the
    // list, or to none.
    if (!listed(world, world.current_session.get()))
        world.current_session = world.sessions.empty() ? nullptr : world.sessions.back();
    // Drops the extra references, so sessions removed during the update can be freed.
    running.clear();
}

// A second call does nothing. The session object outlives this call: it stays in the world's list
// until purge finds its root gone.
void end_session(World& world, SessionState& session) {
    if (session.ended) return;
    const bool trace = trace_session();
    if (trace)
        std::fprintf(stderr, "[session %u] end %s (environment %s)\n", world.frame, session.root->name.c_str(),
                     session.environment ? session.environment->name.c_str() : "-");
    world.replay->session_ended(session);
    session.ended = true;
    // clean_later takes null objects quietly.
    for (const auto& c : session.clients) world.clean_later(c->object);
    for (const auto& s : session.slots) {
        if (s->creature) world.clean_later(s->creature);
        world.clean_later(s->object);
    }
    if (session.environment) world.clean_later(session.environment);

    // Objects created in the session's scene need not be on any of its lists, so the scene roots
    // are searched too, over a copy.
    const std::vector<GameObject*> roots = world.scene_roots;
    std::size_t count = 0;
    for (GameObject* o : roots) {
        if (!o || o->destroyed) continue;
        const GameObject* top = o;
        // Climbs to the topmost parent, which is the key in scene_sessions, with a bound against
        // looping parents. The object goes if that scene belongs to this session's root.
        for (std::size_t n = 0; top->parent && n <= world.objects.size(); ++n) top = top->parent;
        const auto it = world.scene_sessions.find(top);
        if (it != world.scene_sessions.end() && it->second == session.root) {
            world.clean_later(o);
            ++count;
        }
    }
    if (trace)
        std::fprintf(stderr, "[session %u] %s: %zu of %zu scene roots go with its scene\n", world.frame,
                     session.root->name.c_str(), count, roots.size());
    for (GameObject* m : session.modifiers) world.clean_later(m);
    // A handle may have gone to another object since its manager went.
    for (const std::uint32_t handle : session.made_ui_managers)
        if (GameObject* m = world.object(handle); m && !m->parent && m->class_path.starts_with("UIManager\\"))
            world.clean_later(m);
    // Once this object is destroyed and its handle stops resolving, purge removes the session.
    world.clean_later(session.root);
    world.clean_later(session.info);
}

void end_session_object(World& world, GameObject* object) {
    // An object that is not the root of a listed session matches nothing, and the call has no
    // effect.
    const std::vector<std::shared_ptr<SessionState>> all = world.sessions;
    for (const auto& s : all)
        if (s && s->root == object && !s->ended) end_session(world, *s);
}

// Queues the objects of all sessions not yet ended; the list itself empties through later purges.
void destroy_all_sessions(World& world) {
    const std::vector<std::shared_ptr<SessionState>> all = world.sessions;
    for (const auto& s : all)
        if (s && !s->ended) end_session(world, *s);
}

bool master_requirements_met(World& world, const SessionState& session) {
    // Without a master description there is nothing to require.
    if (!session.master_description) return true;
    std::set<std::pair<const qb::ObjectsFile*, std::uint32_t>> provided;
    for (const GameObject* m : session.modifiers)
        for (const qb::ObjectRef& c : modifier_member_casts(world.data, source_of(m)))
            provided.emplace(c.file, c.index);
    // Modifiers known only by GUID count as well, since begin has yet to make objects from them.
    // For each, only the first passive reference is looked at, and one without any adds nothing.
    for (const qb::Guid& g : session.modifier_guids) {
        const std::vector<qb::ObjectRef> refs = passive_references(world.data, world.data.by_guid(g));
        if (refs.empty()) continue;
        for (const qb::ObjectRef& c : modifier_member_casts(world.data, refs.front()))
            provided.emplace(c.file, c.index);
    }
    // Every required cast must be provided by someone: if A and B are required, a modifier giving
    // A and a GUID giving B together suffice, while A alone returns false.
    for (const qb::ObjectRef& c : required_casts(world.data, source_of(session.master_description)))
        if (!provided.count({c.file, c.index})) return false;
    return true;
}

}  // namespace game
