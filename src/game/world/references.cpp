// References from data: reference lists in links, passive references that
// are replaced by placed copies of their targets, object-reference
// placeholders, and the mapping of a stored reference to the live copy it
// means as seen from a given object.
#include "game/world/references.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "game/world/affectors.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

// The switch is read at the first call and the answer kept for the rest of the process.
bool trace_refs() {
    static const bool on = qb::switch_on(qb::Switch::kDebugRefs);
    return on;
}

// Positions `in` at the body of the row's last chunk (the one after which
// at most one byte remains) and returns its version.
std::uint8_t last_chunk(qb::Contents& in) {
    // In a row of 91 bytes with chunks ending at 40 and 90, the first leaves 51 bytes and is
    // skipped, the second leaves one and is the last.
    for (;;) {
        const qb::ChunkHead head = qb::begin_chunk(in);
        // Must come before the subtraction below, which is unsigned and would wrap for an end past
        // the data.
        if (head.end > in.size()) throw qb::FormatError("reference: chunk past the end");
        if (in.size() - head.end <= 1) return head.id;
        in.seek(head.end);
    }
}

// An index beyond the file's rows throws from at(); the readers built on this run inside a try
// block that turns it into a failed read.
qb::Contents contents_of(const GameObject& o) {
    return qb::Contents{o.file->object_data(o.file->objects.at(o.index)).contents, 0};
}

struct ObjectReference {
    bool create = false;
    bool under_parent = false;
    qb::Guid target;
};

// Reads a placeholder's target and its two flags. Gives nothing when the last chunk is not version
// 1 or holds no reference.
std::optional<ObjectReference> read_object_reference(const GameObject& o) {
    qb::Contents in = contents_of(o);
    if (last_chunk(in) != 1) return std::nullopt;
    // Steps over a block that is preceded by its own length.
    in.skip(in.u32());
    // The 32 is the size of the two GUIDs that follow, 16 bytes each; the second one is the
    // target.
    if (in.u8() == 0 || in.u8() != 32) return std::nullopt;
    in.guid();
    ObjectReference r;
    r.target = in.guid();
    r.create = in.u8() != 0;
    r.under_parent = in.u8() != 0;
    return r;
}

// Adds the child at the end of the new parent's list but does not take it out of an old one, which
// is left to the caller.
void set_parent(World& world, GameObject* child, GameObject* parent) {
    child->parent = parent;
    parent->children.push_back(child);
    tree_changed(world);
}

}  // namespace

// Reads a passive reference from the last chunk of the object's row, which must be version 7. The
// outputs mean something only when it returns true: a read that fails midway may have filled some
// of them.
bool read_reference(const GameObject* o, ReferenceFlags& flags, qb::Guid& target, bool& rename) {
    if (!o || !o->file) return false;
    try {
        qb::Contents in = contents_of(*o);
        if (last_chunk(in) != 7) return false;
        if (in.u8() == 0 || in.u8() != 32) return false;
        in.guid();
        target = in.guid();
        flags.placement = in.u32();
        flags.add = in.u32() != 0;
        flags.deactivate = in.u32() != 0;
        rename = in.u8() != 0;
        flags.mode = in.squeezed();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Gives one list per chunk of the row's links, each split into groups. A non-zero byte announces a
// reference and a zero byte ends the group, so A, B, zero, C reads as {A, B} and {C}.
std::vector<ReferenceList> reference_lists(const qb::World& data, const qb::ObjectRef& ref) {
    std::vector<ReferenceList> lists;
    if (!ref || ref.index >= ref.file->objects.size()) return lists;
    try {
        qb::Contents in{ref.file->object_data(ref.info()).links, 0};
        while (in.remaining() > 1) {
            const qb::ChunkHead head = qb::begin_chunk(in);
            if (head.end > in.size()) break;
            ReferenceList& list = lists.emplace_back();
            // An empty chunk still yields a list, without groups, so that the lists after it keep
            // their positions.
            if (in.pos < head.end) list.emplace_back();
            while (in.pos < head.end) {
                if (in.u8() == 0) {
                    // A zero byte that closes the chunk opens no further group.
                    if (in.pos < head.end) list.emplace_back();
                    continue;
                }
                list.back().push_back(data.resolve(*ref.file, qb::Reference::read(in)));
            }
            in.seek(head.end);
        }
    } catch (const std::exception&) {
        // What was read before the fault stands.
    }
    return lists;
}

// Searches the raw contents for references at every byte offset instead of parsing the chunks. A
// hit is the bytes 1 and 32 followed by two GUIDs, the second of which names an object in the
// data.
std::vector<qb::ObjectRef> passive_references(const qb::World& data, const qb::ObjectRef& ref) {
    std::vector<qb::ObjectRef> out;
    if (!ref || ref.index >= ref.file->objects.size()) return out;
    qb::Bytes bytes;
    try {
        bytes = ref.file->object_data(ref.info()).contents;
    } catch (const std::exception&) {
        return out;
    }
    // The size test comes first because the subtraction is unsigned. 34 is the two leading bytes
    // plus two GUIDs.
    for (std::size_t i = 0; bytes.size() >= 34 && i <= bytes.size() - 34;) {
        if (bytes[i] == 1 && bytes[i + 1] == 32) {
            qb::Guid g;
            // The target starts at offset 18, past the two leading bytes and the first GUID.
            std::copy_n(bytes.begin() + std::ptrdiff_t(i + 18), 16, g.bytes.begin());
            if (const qb::ObjectRef found = data.by_guid(g)) {
                out.push_back(found);
                // A found reference is skipped whole, so that its own bytes are not searched for
                // another; otherwise the search moves on by one byte.
                i += 34;
                continue;
            }
            if (!g.is_zero())
                data.warn(ref.file->name() + ": " + ref.info().name + ": a reference to GUID " + g.str() +
                          " names no object (dropped)");
        }
        ++i;
    }
    return out;
}

std::vector<qb::ObjectRef> World::actor_properties(const qb::ObjectRef& ref) const {
    const std::vector<ReferenceList> lists = reference_lists(data, ref);
    // The properties are the first group of the second list; a row with fewer lists, or an empty
    // second one, has none.
    if (lists.size() < 2 || lists[1].empty()) return {};
    return lists[1][0];
}

std::vector<qb::ObjectRef> World::properties_of(const GameObject& o) const {
    std::vector<qb::ObjectRef> out;
    if (o.file) out = actor_properties({o.file, o.index});
    // This drops only executors that come from the row; those in executor_properties are added
    // afterwards and stay.
    if (o.executorless)
        std::erase_if(out, [](const qb::ObjectRef& r) { return r && r.info().class_path == "ClassExecutor"; });
    out.insert(out.end(), o.executor_properties.begin(), o.executor_properties.end());
    return out;
}

// Copies the target's tree and gives the copy the reference's name if asked, its placement and its
// properties. Where the copy belongs in the tree or scene is left to the callers. Null when the
// target has no object.
GameObject* reference_target(World& world, GameObject* r, const ReferenceFlags& flags, const qb::Guid& target,
                             bool rename) {
    GameObject* d = world.global_object(world.data.by_guid(target));
    if (!d) return nullptr;
    GameObject* t = world.copy_tree(*d, true);
    if (rename && r != t) {
        t->name = r->name;
        world.object_renamed();
    }
    // With placement 0 the callers put the copy under the reference's parent, so the local
    // placement fits; otherwise it gets no parent from them and needs the world placement.
    const qb::Transform placed = flags.placement ? r->world() : r->local;
    // The target's own placement applies first: without rotation, a target at x = 1 and a
    // reference at x = 5 put the copy at x = 6.
    t->local = placed.then(d->local);
    if (r->file)
        for (const qb::ObjectRef& p : world.actor_properties({r->file, r->index}))
            if (p) t->executor_properties.push_back(p);
    if (flags.deactivate) {
        t->set_listed(false);
        tree_changed(world);
    }
    if (trace_refs()) {
        const std::size_t n = t->executor_properties.size();
        std::fprintf(stderr, "[ref %u] %s -> %s (%s), %zu reference propert%s%s%s, placement %u\n", world.frame,
                     r->name.c_str(), t->name.c_str(), t->class_path.c_str(), n, n == 1 ? "y" : "ies",
                     flags.deactivate ? ", deactivated" : "", flags.add ? ", added" : "", flags.placement);
    }
    return t;
}

bool World::inside_expansion(const GameObject* x, const qb::Guid& target) const {
    // A target whose tree holds a reference to itself would expand forever:
    // a reference that lies inside a copy made for its own target is absent.
    std::size_t n = 0;
    for (const GameObject* a = x; a && n <= objects.size(); a = a->parent, ++n)
        if (auto it = expansions_.find(a); it != expansions_.end() && it->second == target) return true;
    return false;
}

// Replaces the reference x by a copy of its target and destroys x. The copy is returned only for
// placement 0, where it takes x's place in the tree; null therefore does not mean that nothing was
// made.
GameObject* World::resolve_passive_reference(GameObject* x) {
    if (!x) return nullptr;
    ReferenceFlags flags;
    qb::Guid target;
    bool rename = false;
    const bool found = read_reference(x, flags, target, rename);
    if (trace_refs())
        std::fprintf(stderr, "[passive %u] %s: mode %d place %d add %d\n", frame, x->name.c_str(),
                     found ? int(flags.mode) : -1, int(flags.placement), int(flags.add));
    if (!found || (flags.mode != 2 && flags.mode != 3)) return nullptr;
    if (inside_expansion(x, target)) return nullptr;
    GameObject* t = reference_target(*this, x, flags, target, rename);
    if (!t) return nullptr;
    // Recorded on the copy's root, where inside_expansion finds it when a reference deeper in the
    // copy is resolved.
    expansions_[t] = target;

    GameObject* parent = x->parent;
    if (parent) {
        if (flags.placement == 0) {
            t->parent = parent;
            // Overwriting the entry keeps the position among the siblings, which removing and
            // appending would lose.
            for (GameObject*& c : parent->children)
                if (c == x) c = t;
        } else {
            std::erase(parent->children, x);
        }
    }
    // Children hung on the reference move to the copy, after its own. x's list is cleared only
    // after the loop, since the loop is walking it.
    for (GameObject* c : x->children) set_parent(*this, c, t);
    x->children.clear();
    x->parent = nullptr;
    if (x->file) {
        auto it = by_source.find({x->file, x->index});
        // Looking up the reference's row now finds the copy instead of the object about to be
        // destroyed.
        if (it != by_source.end() && it->second == x) it->second = t;
    }
    GameObject* session = scene_session_of(x);
    destroy(x);
    if (flags.placement == 0) return t;
    if (flags.add && !flags.deactivate) {
        // try_emplace leaves a session already recorded for the copy as it is.
        scene_sessions.try_emplace(t, session);
        enter_scene(t);
    }
    return nullptr;
}

// Makes a copy on request and leaves the reference p in place, whatever its mode. With placement 0
// the copy becomes a sibling of p.
GameObject* World::create_from_reference(GameObject* p) {
    if (!p || !p->file) return nullptr;
    ReferenceFlags flags;
    qb::Guid target;
    bool rename = false;
    if (!read_reference(p, flags, target, rename)) return nullptr;
    GameObject* t = reference_target(*this, p, flags, target, rename);
    if (!t) return nullptr;
    if (flags.placement == 0 && p->parent) set_parent(*this, t, p->parent);
    if (!flags.add || flags.deactivate) return t;
    bool rooted = false;
    std::size_t n = 0;
    // The copy enters the scene only if p or one of its ancestors is a scene root; otherwise it is
    // returned outside the scene.
    for (const GameObject* a = p; a && !rooted && n <= objects.size(); a = a->parent, ++n)
        rooted = std::find(scene_roots.begin(), scene_roots.end(), a) != scene_roots.end();
    if (!rooted) return t;
    // Only a copy without a parent gets a session entry of its own, taken from p.
    if (!t->parent) scene_sessions.try_emplace(t, scene_session_of(p));
    enter_scene(t);
    return t;
}

// Makes the copy that a placeholder asks for through its create flag. The placeholder stays, and a
// failure while reading or copying is logged and gives null.
GameObject* World::create_object_reference(GameObject* x) {
    if (!x) return nullptr;
    try {
        const std::optional<ObjectReference> r = read_object_reference(*x);
        const ObjectReference ref = r.value_or(ObjectReference{});
        const qb::ObjectRef target = data.by_guid(ref.target);
        if (trace_refs())
            std::fprintf(stderr, "[objref %u] %s: create %d under parent %d -> %s\n", frame, x->name.c_str(),
                         int(ref.create), int(ref.under_parent), target ? target.info().name.c_str() : "?");
        if (!r || !ref.create) return nullptr;
        if (inside_expansion(x, ref.target)) return nullptr;
        GameObject* d = global_object(target);
        if (!d) return nullptr;
        GameObject* t = copy_tree(*d, true);
        expansions_[t] = ref.target;
        // Marks the copy so that referent does not choose it when it searches the copies of an
        // object.
        t->unlisted_copy = true;
        if (ref.under_parent && x->parent) set_parent(*this, t, x->parent);
        return t;
    } catch (const std::exception& e) {
        log_error(x->name + ": " + e.what(), e);
        return nullptr;
    }
}

// Finds which live object a stored reference means to the object from. It starts at the row's own
// object and repeats, from the oldest copy to from itself, the mapping each copying step made.
GameObject* World::referent(const GameObject* from, const qb::ObjectRef& ref) const {
    if (!ref) return nullptr;
    std::vector<const GameObject*> chain;
    // The chain runs from the newest copy back to the original; the cap also ends a looped one.
    for (const GameObject* c = from; c && chain.size() < 256; c = c->copy_of) chain.push_back(c);
    GameObject* t = object_for(ref.file, ref.index);
    const std::size_t limit = objects.size();
    for (auto it = chain.rbegin(); it != chain.rend() && t; ++it) {
        const GameObject* c = *it;
        if (!c->copy_map) continue;
        // Replacements made before c was copied apply to what c copied.
        for (std::size_t n = 0; t->replaced_by && t->replace_serial < c->copy_serial; ++n) {
            // More steps than there are objects means the replacements form a loop.
            if (n > limit) return nullptr;
            t = t->replaced_by;
        }
        // An object copied together with c maps straight to its counterpart in that copy.
        if (auto found = c->copy_map->find(t); found != c->copy_map->end()) {
            t = found->second;
            continue;
        }
        // Only the root of a copy goes on to look for separate copies of the target, and only
        // while the target is still an original.
        if (!c->copy_root || t->is_copy) continue;
        const auto copies_of = copies.find(t);
        if (copies_of == copies.end()) continue;
        for (auto u = copies_of->second.rbegin(); u != copies_of->second.rend(); ++u) {
            const GameObject* copy = *u;
            // Takes the latest listed copy that already existed and was not yet destroyed when c
            // was made. For c at serial 10 and copies at 4, 7 and 12, that is 7, or 4 if the one
            // at 7 was destroyed at 9.
            if (copy->copy_serial < c->copy_serial && !copy->unlisted_copy &&
                (copy->destroyed == 0 || copy->destroyed > c->copy_serial)) {
                t = *u;
                break;
            }
        }
    }
    if (!t) return nullptr;
    return replacement(t);
}

}  // namespace game
