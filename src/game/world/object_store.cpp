// The object store: making objects from data rows, by name and by copying,
// looking them up, and listing what is in the scene.
#include <atomic>
#include <cstring>
#include <deque>
#include <set>

#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/class_paths.h"
#include "game/world/world.h"

namespace game {

namespace {

constexpr float kPilotPhaseStep = 7647.25f;

// The topmost ancestor; a damaged (cyclic) chain ends after every object of
// the store has been passed once.
const GameObject* root_of(const GameObject* o, std::size_t limit) {
    for (std::size_t n = 0; o->parent && n <= limit; ++n) o = o->parent;
    return o;
}

}  // namespace

GameObject& World::new_record() {
    ++naming_serial_;
    tree_edited();
    GameObject& o = objects.emplace_back();
    o.rules = &rules_;
    return o;
}

GameObject& World::new_record(const GameObject& source) {
    ++naming_serial_;
    tree_edited();
    // A copy starts with its source's opponents as they are now; the links
    // made from here on find the copy linked if its source was.
    if (source.fighter_linked) opponents(const_cast<GameObject&>(source));
    GameObject& o = objects.emplace_back(source);
    o.rules = &rules_;
    o.fighter_slot = ~0u;
    if (o.fighter_linked) o.linked_since = o.opponents_seen = std::uint32_t(fighter_links_.size());
    if (o.has_fighter_stats) add_fighter(o);
    return o;
}

void World::add_fighter(GameObject& o) {
    o.fighter_slot = std::uint32_t(fighters_.size());
    fighters_.push_back(&o);
}

void World::give_handle(GameObject& o) {
    o.handle = memory.alloc(vm::kInstanceBlockSize, 8);
    o.world_slot = o.handle + 112;
    o.local_slot = o.handle + 128;
}

void World::apply_pilot_phase(GameObject& o) {
    if (o.class_path.rfind("Actor\\Creature\\Pilot", 0) != 0) return;
    pilot_total += kPilotPhaseStep;
    o.pilot_phase = pilot_total;
}

GameObject* World::object_for(const qb::ObjectsFile* file, std::uint32_t index) const {
    const auto it = by_source.find({file, index});
    return it == by_source.end() ? nullptr : it->second;
}

GameObject* World::make_object(const qb::ObjectsFile* file, std::uint32_t index) {
    const qb::ObjectInfo& info = file->objects.at(index);
    GameObject& o = new_record();
    o.file = file;
    o.index = index;
    o.name = info.name;
    o.class_path = info.class_path;
    if (!known_class_path(o.class_path))
        warn(file->name() + ": " + o.name + ": class path \"" + o.class_path + "\" names no class");
    give_handle(o);
    o.is_actor = o.is("Actor");
    if (o.is_actor) {
        try {
            const qb::ActorInfo actor = qb::read_actor(*file, info);
            o.local = actor.transform;
            o.actor_value = actor.dynamic;
            o.actor_flags = actor.flags;
            o.rendered = actor.visible;
            o.follow_position = actor.inherit_position;
            o.follow_rotation = actor.inherit_rotation;
            o.set_listed((actor.flags & qb::ActorInfo::kActive) != 0);
        } catch (const std::exception&) {
            // A malformed actor keeps the construction values.
        }
    }
    if (o.is("Actor\\Affector") || o.is("UniqueActorProperty\\Danger"))
        read_affector(o, data, *file, index);
    // An affector's actor flags word carries, beside the view and active
    // bits, the mark of a render affector (0x20): one whose owner the lights
    // reach and whose shadow is cast.
    if (o.is("Actor\\Affector")) o.affector_flags = o.actor_flags;
    if (o.class_path == "Actor\\Creature\\QRV2Fighter") {
        if (auto stats = read_fighter_stats(*file, info)) {
            o.has_fighter_stats = true;
            o.creature_mut().fighter_stats = *stats;
            add_fighter(o);
        }
    }
    by_handle.set(o.handle, &o);
    by_source[{file, index}] = &o;
    apply_pilot_phase(o);
    return &o;
}

const std::vector<std::uint32_t>& World::parent_rows(const qb::ObjectsFile& file) {
    auto it = parent_tables_.find(&file);
    if (it == parent_tables_.end()) it = parent_tables_.emplace(&file, file.parents()).first;
    return it->second;
}

GameObject* World::global_object(const qb::ObjectRef& ref) {
    if (!ref.file || ref.index >= ref.file->objects.size()) return nullptr;
    if (GameObject* made = object_for(ref.file, ref.index)) return made;

    const std::vector<std::uint32_t>& parents = parent_rows(*ref.file);
    const std::size_t rows = parents.size();
    std::vector<std::vector<std::uint32_t>> children(rows);
    for (std::uint32_t i = 0; i < rows; ++i)
        if (parents[i] < rows) children[parents[i]].push_back(i);

    std::vector<GameObject*> slot(rows, nullptr);
    GameObject* root = make_object(ref.file, ref.index);
    root->template_root = true;
    slot[ref.index] = root;

    // Passes over the rows in index order until one makes nothing: a row is
    // made once its parent row is. Rather than sweep every row per pass (a
    // deep file would take a pass per level), each pass visits only the rows
    // whose parent was made, in index order; a child below its parent's
    // index waits for the next pass, as it would in a full sweep.
    std::set<std::uint32_t> pass, next_pass;
    for (std::uint32_t c : children[ref.index]) (c > ref.index ? pass : next_pass).insert(c);
    while (!pass.empty() || !next_pass.empty()) {
        if (pass.empty()) std::swap(pass, next_pass);
        const std::uint32_t row = *pass.begin();
        pass.erase(pass.begin());
        if (slot[row] || object_for(ref.file, row)) continue;  // made before: its branch stays unmade
        GameObject* parent = slot[parents[row]];
        GameObject* o = make_object(ref.file, row);
        o->parent = parent;
        parent->children.push_back(o);
        slot[row] = o;
        for (std::uint32_t c : children[row])
            if (!slot[c]) (c > row ? pass : next_pass).insert(c);
    }
    return root;
}

GameObject* World::instantiate_file(const std::string& key) {
    const qb::ObjectsFile* file = data.file(key);
    if (!file) return nullptr;
    const std::vector<std::uint32_t>& parents = parent_rows(*file);
    const std::uint32_t rows = std::uint32_t(file->objects.size());

    std::vector<GameObject*> made(rows);
    for (std::uint32_t j = 0; j < rows; ++j) {
        made[j] = object_for(file, j);
        if (made[j]) continue;
        made[j] = make_object(file, j);
        if (parents[j] >= rows) made[j]->template_root = true;
    }

    // Stored parent links may form a cycle; the link that would close one is
    // not made, and its row stays a root. Each object's topmost ancestor is kept in a union-find table
    // so that the test costs no walk up a deep tree.
    std::unordered_map<GameObject*, GameObject*> top;
    const std::size_t limit = objects.size();
    auto find_top = [&](GameObject* o) {
        std::vector<GameObject*> path;
        for (std::size_t n = 0; n <= limit; ++n) {
            auto it = top.find(o);
            GameObject* up = it != top.end() ? it->second : o->parent;
            if (!up || up == o) break;
            path.push_back(o);
            o = up;
        }
        for (GameObject* p : path) top[p] = o;
        return o;
    };

    GameObject* result = nullptr;
    for (std::uint32_t i = 0; i < rows; ++i) {
        GameObject* o = made[i];
        if (parents[i] < rows && !o->parent) {
            GameObject* parent = made[parents[i]];
            GameObject* parent_top = find_top(parent);
            if (parent_top != o) {
                o->parent = parent;
                parent->children.push_back(o);
                top[o] = parent_top;
                continue;
            }
        }
        if (!result) {
            result = o;
        }
    }
    return result;
}

GameObject* World::create(const std::string& name, const std::string& class_path) {
    // With no object made or renamed since, no other object can have come
    // to match before the one found; a destroy is seen on that object.
    Created* slot = nullptr;
    for (Created& c : caches_.created)
        if (c.object && c.name == name) {
            if (c.serial == naming_serial_ && !c.object->destroyed && c.object->name == name) return c.object;
            slot = &c;
            break;
        }
    if (!slot) {
        slot = &caches_.created[caches_.created_next];
        caches_.created_next = (caches_.created_next + 1) % caches_.created.size();
        slot->name = name;
    }
    // A destroyed singleton is not handed out again: a script that deleted
    // "Scene" gets a fresh one rather than a dead handle.
    GameObject* found = nullptr;
    for (GameObject& o : objects)
        if (!o.file && !o.destroyed && o.name == name) {
            found = &o;
            break;
        }
    if (!found) {
        GameObject& o = new_record();
        o.name = name;
        o.class_path = class_path;
        give_handle(o);
        o.is_actor = o.is("Actor");
        by_handle.set(o.handle, &o);
        found = &o;
    }
    slot->object = found;
    slot->serial = naming_serial_;
    return found;
}

GameObject* World::create_child(GameObject* parent, const std::string& name, const std::string& class_path) {
    GameObject& o = new_record();
    o.name = name;
    o.class_path = class_path;
    give_handle(o);
    o.is_actor = o.is("Actor");
    o.parent = parent;
    if (parent) parent->children.push_back(&o);
    by_handle.set(o.handle, &o);
    apply_pilot_phase(o);
    return &o;
}

GameObject* World::copy_node(const GameObject& source) {
    GameObject& c = new_record(source);
    c.copy_of = const_cast<GameObject*>(&source);
    c.is_copy = true;
    c.copy_root = false;
    c.destroyed = 0;
    c.replaced_by = nullptr;
    c.parent = nullptr;
    c.children.clear();
    c.brain = nullptr;
    c.orientation_block = 0;
    c.template_root = false;
    c.encompasser = nullptr;
    c.encompasser_resolved = false;
    c.creature_registered = false;
    give_handle(c);
    std::memcpy(memory.ptr(c.handle, vm::kInstanceBlockSize), memory.read(source.handle, vm::kInstanceBlockSize),
                vm::kInstanceBlockSize);
    by_handle.set(c.handle, &c);
    apply_pilot_phase(c);
    return &c;
}

GameObject* World::copy_tree(const GameObject& root, bool latest) {
    auto table = std::make_shared<CopyMap>();
    const std::uint64_t s = ++serial;
    auto copy_one = [&](const GameObject& source) {
        GameObject* c = copy_node(source);
        c->copy_map = table;
        c->copy_serial = s;
        c->copy_root = latest && !source.is_copy;
        if (source.is_copy)
            c->image = source.image;
        else
            c->image = source.file ? const_cast<GameObject*>(&source) : nullptr;
        if (c->image && !c->unlisted_copy) copies[c->image].push_back(c);
        (*table)[&source] = c;
        return c;
    };

    // Depth first, each node before its children, children in order; an
    // explicit stack so that deep trees cannot exhaust the call stack. A
    // damaged tree (a cycle) ends once every object of the store was copied.
    struct Frame {
        const GameObject* source;
        GameObject* copy;
        std::size_t next_child;
    };
    const std::size_t limit = objects.size();
    GameObject* result = copy_one(root);
    std::vector<Frame> stack{{&root, result, 0}};
    std::size_t copied = 1;
    while (!stack.empty()) {
        const std::size_t top = stack.size() - 1;
        const GameObject* source = stack[top].source;
        if (stack[top].next_child >= source->children.size() || copied > limit) {
            stack.pop_back();
            continue;
        }
        const GameObject& child = *source->children[stack[top].next_child++];
        GameObject* c = copy_one(child);
        ++copied;
        c->parent = stack[top].copy;
        stack[top].copy->children.push_back(c);
        stack.push_back({&child, c, 0});
    }
    return result;
}

GameObject* World::scene_object(const GameObject* o) {
    const GameObject* root = o ? root_of(o, objects.size()) : nullptr;
    if (!root || !root->gui) return create("Scene", "Scene");
    return root->gui_layer == 1 ? create("GUIViewerScene", "Scene") : create("GUIScene", "Scene");
}

std::uint64_t new_object_walk() {
    // Worlds on other threads draw numbers too.
    static std::atomic<std::uint64_t> walks{0};
    return walks.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::vector<GameObject*> World::scene_objects() {
    std::vector<GameObject*> result;
    scene_objects(result);
    return result;
}

namespace {

// The scene walk: breadth first from the roots, each object once, through
// the objects present; with a branch mark, only down the marked branches.
template <bool kMarked>
void walk_scene(World& world, std::vector<World::ObjectRun>& runs, std::vector<GameObject*>& out,
                std::uint64_t mark) {
    // The queue of a breadth-first walk is the roots and then the children
    // of each object reached, in the order reached: it is kept as those
    // runs, read where they lie, so that no child is copied into it. Nothing
    // changes a tree during the walk. A mark per walk for the objects
    // reached stands for the visited set.
    runs.clear();
    runs.push_back({world.scene_roots.data(), world.scene_roots.data() + world.scene_roots.size()});
    const std::uint64_t walk = new_object_walk();
    const std::uint32_t bit = world.detail_bit();
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const World::ObjectRun run = runs[r];
        for (GameObject* const* at = run.first; at != run.second; ++at) {
            GameObject* o = *at;
            if (!o) continue;
            if constexpr (kMarked) {
                if (o->branch_mark != mark) continue;
            }
            if (o->walk_mark == walk) continue;
            o->walk_mark = walk;
            // An object leaves the handle index only when destroyed, and the
            // index is too large to probe for each object of a walk.
            if (o->handle == 0 || o->destroyed || o->inactive) continue;
            if (o->is_actor) {
                if (!(o->actor_flags & bit)) continue;
                if (o->parent && ((!o->listed && !o->listed_2) || std::string_view(o->parent->class_path) == "Folder"))
                    continue;
            }
            out.push_back(o);
            if constexpr (kMarked) {
                if (o->branch_children == 0) continue;
            }
            if (!o->children.empty()) runs.push_back({o->children.data(), o->children.data() + o->children.size()});
        }
    }
}

}  // namespace

void World::scene_objects(std::vector<GameObject*>& out) {
    const std::vector<GameObject*>& list = scene_list();
    out.assign(list.begin(), list.end());
}

const std::vector<GameObject*>& World::scene_list(std::uint64_t* made) {
    // The scene stands from step to step far more often than not, and the
    // systems walk it several times a step.
    SceneWalk& k = caches_.scene_walk;
    if (!k.made || k.generation != affector_generation || k.objects != objects.size() ||
        k.flag_changes != scene_flag_changes() || k.serial != serial || k.high_detail != high_detail() ||
        k.roots != scene_roots) {
        k.list.clear();
        walk_scene<false>(*this, caches_.scene_walk_queue, k.list, 0);
        k.made = true;
        k.generation = affector_generation;
        k.objects = objects.size();
        k.flag_changes = scene_flag_changes();
        k.serial = serial;
        k.high_detail = high_detail();
        k.roots = scene_roots;
        // Numbered over the process: a number names one walk of one world.
        static std::atomic<std::uint64_t> walks{0};
        k.walks = walks.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    if (made) *made = k.walks;
    return k.list;
}

void World::scene_objects_within(const std::vector<GameObject*>& wanted, std::vector<GameObject*>& out) {
    out.clear();
    // Each wanted object and its ancestors are marked, each ancestor
    // counting its marked children; a damaged (cyclic) chain ends where it
    // meets a marked object.
    const std::uint64_t mark = new_object_walk();
    for (GameObject* w : wanted) {
        if (!w || w->branch_mark == mark) continue;
        w->branch_mark = mark;
        w->branch_children = 0;
        GameObject* a = w;
        for (std::size_t n = 0; a->parent && n <= objects.size(); ++n) {
            GameObject* p = a->parent;
            if (p->branch_mark == mark) {
                ++p->branch_children;
                break;
            }
            p->branch_mark = mark;
            p->branch_children = 1;
            a = p;
        }
    }
    walk_scene<true>(*this, caches_.scene_walk_queue, out, mark);
}

}  // namespace game
