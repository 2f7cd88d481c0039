// Entering the scene: a branch's references are resolved, its data actors
// get their script behaviors, its creatures, monitors and brains their
// periodic jobs, its affectors their numbers, and the new brains start.
// Also the state hooks of scripts, events to objects, and audibility.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "game/world/affectors.h"
#include "game/world/brain.h"
#include "game/world/references.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

void World::enter_scene(GameObject* root) {
    if (!root) return;
    if (std::find(scene_roots.begin(), scene_roots.end(), root) == scene_roots.end()) scene_roots.push_back(root);
    // A root that enters again keeps the session it was first recorded with. Null stands for the
    // game scene, and clock_key reads this entry to pick the clock.
    scene_sessions.try_emplace(root, current_session ? current_session->root : nullptr);

    // The branch, breadth first; an object met twice is walked once.
    std::vector<GameObject*> work{root};
    std::unordered_set<const GameObject*> seen{root};
    // Indexed because work grows while it is walked, which would invalidate iterators.
    for (std::size_t i = 0; i < work.size(); ++i) {
        GameObject* x = work[i];
        if (x != root && x->file && x->is("Actor\\PassiveReference")) {
            // A placed copy takes over the reference's slot, so its children are walked and its
            // brains attached in place of the reference's. With nothing placed, the handle lookup
            // tells whether the reference itself still exists; if not, its slot is emptied and the
            // later loop skips it.
            if (GameObject* placed = resolve_passive_reference(x)) {
                x = work[i] = placed;
            } else if (object(x->handle) != x) {
                work[i] = nullptr;
                continue;
            }
        }
        if (x->file && !x->reference_created && x->class_path == "PassiveObjectReference") {
            // Marked before the call, so a walk that meets this placeholder again, even from
            // within the creation, does not make a second object.
            x->reference_created = true;
            if (GameObject* made = create_object_reference(x); made && seen.insert(made).second) work.push_back(made);
        }
        // A child hidden by its level is not queued, so nothing beneath it is reached through it
        // either.
        for (GameObject* child : x->children)
            if (level_visible(*child) && seen.insert(child).second) work.push_back(child);
    }

    std::vector<Brain*> attached;
    for (GameObject* x : work) {
        // Objects that already have a brain are passed over, so entering a branch twice does not
        // attach its behaviors twice.
        if (!x || !x->is_actor || !x->file || x->brain) continue;
        const std::vector<Brain*> made = activate_executors(x, properties_of(*x), false);
        attached.insert(attached.end(), made.begin(), made.end());
    }

    std::vector<Brain*> registered;
    register_branch(root, &registered);
    number_affectors(root);

    // Brains that found their jobs first, in that order, then the rest.
    std::vector<Brain*> order;
    // register_branch may also report brains that were attached earlier; this set keeps those from
    // being started again. If A, B and C were attached and C, X, A registered, the order becomes
    // C, A, B.
    const std::unordered_set<const Brain*> ours(attached.begin(), attached.end());
    for (Brain* b : registered)
        if (ours.count(b)) order.push_back(b);
    const std::unordered_set<const Brain*> first(order.begin(), order.end());
    for (Brain* b : attached)
        if (!first.count(b)) order.push_back(b);
    for (Brain* b : order) {
        if (b->start_at_once)
            start_brain(b);
        else
            pending_brains.push_back(b);
    }
}

void World::prepare_branch(GameObject* o) {
    if (!o) return;
    // Must be read before enter_scene, which adds the object to scene_roots itself. Without it, an
    // object that had been a root beforehand would lose that place here.
    const bool was_root = std::find(scene_roots.begin(), scene_roots.end(), o) != scene_roots.end();
    parented(o, false);
    enter_scene(o);
    // A branch attached under another object enters without becoming a root.
    if (!was_root && o->parent) std::erase(scene_roots, o);
}

// Calls an object's state hooks once per change of its brain's state. hooked_state remembers the
// state last announced, so calling this again without a change does nothing.
void World::run_state_hooks(GameObject* o) {
    if (!o || !o->brain || !o->brain->executor) return;
    const vm::ScriptMethod* state = o->brain->executor->state;
    if (state == o->hooked_state) return;
    static const bool trace = qb::switch_on(qb::Switch::kDebugStateHooks);
    if (trace) {
        const auto* old = static_cast<const vm::ScriptMethod*>(o->hooked_state);
        std::fprintf(stderr, "[state-hook %u] %s %s -> %s (%zu hooks)\n", frame, o->name.c_str(),
                     old ? old->name().c_str() : "-", state ? state->name().c_str() : "-",
                     o->creature().state_hooks.size());
    }
    // Stored before the hooks run: a hook that leads back here in the same state then returns at
    // once instead of recursing.
    o->hooked_state = const_cast<vm::ScriptMethod*>(state);
    // Hooks added by the calls are reached in the same walk.
    for (std::size_t i = 0; i < o->creature().state_hooks.size(); ++i) {
        // Copied out of the list, since a hook that adds another can make the vector move its
        // elements during the call.
        const BrainHandler hook = o->creature().state_hooks[i];
        if (hook.second == 0 || !hook.first || hook.first->instance.stop) continue;
        std::vector<unsigned char> no_arguments;
        hook.first->call_handle(*this, hook.second, no_arguments);
    }
}

void World::send_event(GameObject* o, std::uint32_t event) {
    if (!o || event == 0) return;
    const auto it = event_handlers.find(o);
    if (it == event_handlers.end()) return;
    // The handlers are copied because a called script may add or remove handlers, which would
    // upset a walk over the live list.
    const std::vector<BrainHandler> relays = it->second;
    for (const BrainHandler& relay : relays) {
        if (!relay.first) continue;
        // Each handler gets a fresh four-byte argument holding the event's address, so what one
        // call does to its buffer cannot reach the next.
        std::vector<unsigned char> argument(4);
        std::memcpy(argument.data(), &event, 4);
        relay.first->call_handle(*this, relay.second, argument);
    }
}

// Makes an event whose first word is the address of its interned name; events of the same name
// therefore carry the same address.
std::uint32_t new_event(World& world, const std::string& name) {
    const std::uint32_t event = world.make_passing_instance("CGenericEvent");
    const std::uint32_t text = world.string(name);
    std::memcpy(world.memory.ptr(event, 4), &text, 4);
    return event;
}

bool scene_audible(World& world, const GameObject* o) {
    if (!o) return true;
    const std::size_t limit = world.objects.size();
    const GameObject* root = o;
    for (std::size_t n = 0; root->parent && n <= limit; ++n) root = root->parent;
    if (root->gui) return true;
    // The nearest ancestor, the object itself included, that is the root of a running session
    // decides by whether its scene is being watched. Ended sessions are ignored, and a null start
    // gives no answer.
    auto decided = [&](const GameObject* from) -> std::optional<bool> {
        std::size_t n = 0;
        for (const GameObject* a = from; a && n <= limit; a = a->parent, ++n)
            for (const auto& s : world.sessions)
                if (s && !s->ended && s->root == a) return s->scene_watchers_active;
        return std::nullopt;
    };
    if (auto answer = decided(o)) return *answer;
    // An object outside a session's own tree can still belong to a scene entered during that
    // session, so the session recorded for its root is asked next. With no answer from either, the
    // object counts as audible.
    if (auto answer = decided(world.scene_session_of(o))) return *answer;
    return true;
}

}  // namespace game

// ---- resources --------------------------------------------------------------------

namespace game {

namespace {

struct DescriptionLists {
    std::vector<qb::ObjectRef> additions;
    std::vector<qb::ObjectRef> replacements;
};

// The additions and replacements of a description's record; what was read
// before a fault is kept.
DescriptionLists description_lists(const qb::World& data, const qb::ObjectRef& ref) {
    DescriptionLists out;
    try {
        qb::Contents in{ref.file->object_data(ref.info()).contents, 0};
        // Steps over the first chunk whole; the lists are in the one after it, which must have id
        // 6.
        in.seek(qb::begin_chunk(in).end);
        const qb::ChunkHead head = qb::begin_chunk(in);
        if (head.id != 6) return out;
        // Each entry follows a nonzero byte, and a zero byte or the chunk's end closes the list.
        // References that do not resolve are dropped.
        auto list = [&](std::vector<qb::ObjectRef>* keep) {
            while (in.pos < head.end && in.u8() != 0) {
                const qb::ObjectRef r = data.resolve(*ref.file, qb::Reference::read(in));
                if (keep && r) keep->push_back(r);
            }
        };
        auto single = [&] {
            if (in.pos < head.end && in.u8() != 0) qb::Reference::read(in);
        };
        // The record has no offsets to jump by, so the leading list and the two optional
        // references must be read just to reach the additions.
        list(nullptr);
        single();
        single();
        list(&out.additions);
        list(&out.replacements);
    } catch (const std::exception&) {
    }
    return out;
}

GameObject* copy_of_row(World& world, const qb::ObjectRef& ref) {
    GameObject* live = world.global_object(ref);
    return live ? world.copy_tree(*live, true) : nullptr;
}

// Links both directions and reports the change. The child must not hang under another parent,
// whose child list is not touched here.
void adopt(World& world, GameObject* parent, GameObject* child) {
    child->parent = parent;
    parent->children.push_back(child);
    tree_changed(world);
}

// The first object named `name` below root, depth first, root excluded.
GameObject* find_below(GameObject* root, const std::string& name, std::size_t limit) {
    // Children are pushed in reverse so that the first one is popped first. The step count ends
    // the search should the links form a ring.
    std::vector<GameObject*> stack(root->children.rbegin(), root->children.rend());
    for (std::size_t n = 0; !stack.empty() && n <= limit; ++n) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (o->name == name) return o;
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
    return nullptr;
}

}  // namespace

// Builds an object from a description: the base object, for fighters an extra object and a model,
// then replacements, then additions. Null is returned when the base cannot be made; any other part
// that cannot be copied is left out. The result is neither parented nor entered into the scene
// here.
GameObject* new_resource(World& world, const GameObject* description, const qb::Guid& model_guid) {
    if (!description || !description->file) return nullptr;
    const qb::ObjectRef self{description->file, description->index};
    // Meaning goes by position: entry 0 is the base object and, for a fighter description, entry 1
    // its model and entry 2 an extra object.
    const std::vector<qb::ObjectRef> refs = passive_references(world.data, self);
    if (refs.empty()) {
        const bool fighter = description->class_path == "Description\\Creature\\Fighter";
        world.warn(description->file->name() + ": " + description->name + ": description without its " +
                   (fighter ? "fighter" : "object") + " (nothing made)");
        return nullptr;
    }

    GameObject* resource = nullptr;
    if (refs[0].info().class_path == "Actor\\Creature\\QRV2Fighter" && world.fighter_factory) {
        resource = world.fighter_factory(refs[0]);
        if (!resource) return nullptr;
    } else {
        resource = copy_of_row(world, refs[0]);
        if (!resource) return nullptr;
        if (resource->is("Actor\\Creature\\Pilot")) {
            if (auto pilot = read_pilot(*refs[0].file, refs[0].info(), world.ai_difficulty)) {
                world.pilots.push_back(std::move(*pilot));
                // The object keeps a pointer into world.pilots, so entries there must stay at
                // their addresses while the list grows.
                resource->pilot = &world.pilots.back();
            }
        }
    }

    if (description->class_path == "Description\\Creature\\Fighter") {
        if (refs.size() >= 3)
            if (GameObject* extra = copy_of_row(world, refs[2])) adopt(world, resource, extra);
        // The description's own model is the default. A nonzero GUID that resolves overrides it,
        // either directly or, when it names a model description, through that description's first
        // reference. If that description has none, the default applies again.
        qb::ObjectRef model = refs.size() >= 2 ? refs[1] : qb::ObjectRef{};
        if (const qb::ObjectRef named = model_guid.is_zero() ? qb::ObjectRef{} : world.data.by_guid(model_guid)) {
            model = named;
            if (named.info().class_path == "Description\\FighterModelDescription") {
                const std::vector<qb::ObjectRef> model_refs = passive_references(world.data, named);
                model = model_refs.empty() ? (refs.size() >= 2 ? refs[1] : qb::ObjectRef{}) : model_refs[0];
            }
        }
        if (model)
            if (GameObject* copy = copy_of_row(world, model)) {
                adopt(world, resource, copy);
                if (copy->is("FighterModel")) world.setup_creature_model(copy, resource, {});
            }
    }

    const DescriptionLists lists = description_lists(world.data, self);
    for (const qb::ObjectRef& r : lists.replacements) {
        // The name is searched in everything assembled so far, model and extra object included.
        // Only the first match is swapped, and the resource itself cannot be replaced.
        GameObject* old = find_below(resource, r.info().name, world.objects.size());
        if (!old) continue;
        GameObject* copy = copy_of_row(world, r);
        if (!copy) continue;
        GameObject* parent = old->parent;
        copy->parent = parent;
        // The copy takes the old object's slot, which keeps the order of the siblings. The old
        // object is cut loose in both directions before it is destroyed.
        std::replace(parent->children.begin(), parent->children.end(), old, copy);
        old->parent = nullptr;
        world.destroy(old);  // which tells the affector list of the swap too
    }
    // Added after the replacements, so an added object is not swapped out by a replacement of the
    // same name.
    for (const qb::ObjectRef& r : lists.additions)
        if (GameObject* copy = copy_of_row(world, r)) adopt(world, resource, copy);
    return resource;
}

}  // namespace game
