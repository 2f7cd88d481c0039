// Affector shapes from data, encompassing volumes and the affector walk:
// a query tests a coarse volume first and looks at the finer affectors it
// holds only on a hit.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game/world/references.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

constexpr int kChainSteps = 16;
constexpr int kWalkDepth = 17;

bool trace_encompass() {
    static const bool on = qb::switch_on(qb::Switch::kDebugEncompass);
    return on;
}

// The bodies of a record's chunks: (version, body start, end) in order.
struct Chunk {
    std::uint8_t id;
    std::uint64_t body;
    std::uint64_t end;
};

std::vector<Chunk> chunks_of(qb::Contents& in) {
    std::vector<Chunk> list;
    while (!in.at_end()) {
        const qb::ChunkHead head = qb::begin_chunk(in);
        if (head.end > in.size() || head.end < in.pos) break;
        list.push_back({head.id, in.pos, head.end});
        in.seek(head.end);
    }
    return list;
}

bool is_ancestor(const GameObject* ancestor, const GameObject* o) {
    int n = 0;
    for (const GameObject* p = o ? o->parent : nullptr; p && n < (1 << 20); p = p->parent, ++n)
        if (p == ancestor) return true;
    return false;
}

}  // namespace

struct World::AffectorWalk {
    struct Node {
        GameObject* affector = nullptr;
        GameObject* encompasser = nullptr;
        std::uint32_t mask = 0;
        std::vector<std::size_t> inner;
    };
    // The affector list it was built from, and the generation (parents and
    // encompassers may change while the list stays): it stays while both do.
    std::shared_ptr<const std::vector<GameObject*>> list;
    std::uint64_t generation = 0;
    std::vector<Node> nodes;
    std::vector<std::size_t> top;
    // The top nodes a walk of one mask reaches, in their order: the others
    // end at their mask, and a crowd's walk would pass every one of them.
    // Kept for the few masks asked (the walk is rebuilt when stale); slots
    // never move, so a walk inside a walk may add one.
    struct Reached {
        std::uint32_t mask = 0;
        std::vector<std::size_t> top;
    };
    mutable std::array<Reached, 8> reached;
    mutable std::size_t reached_count = 0;

    const std::vector<std::size_t>& top_reached(std::uint32_t mask) const {
        for (std::size_t i = 0; i < reached_count; ++i)
            if (reached[i].mask == mask) return reached[i].top;
        if (reached_count == reached.size()) return top;
        Reached& r = reached[reached_count];
        r.mask = mask;
        for (std::size_t i : top)
            if (nodes[i].mask & mask) r.top.push_back(i);
        ++reached_count;
        return r.top;
    }
};

void read_affector(GameObject& o, const qb::World& data, const qb::ObjectsFile& file, std::uint32_t row) {
    try {
        qb::Contents in{file.object_data(file.objects.at(row)).contents, 0};
        const std::vector<Chunk> chunks = chunks_of(in);
        if (o.is("UniqueActorProperty\\Danger")) {
            o.danger = 1.0f;
            if (chunks.size() >= 2 && chunks[1].id == 1) {
                in.seek(chunks[1].body);
                o.danger = in.f32();
                o.danger_extent = in.f32();
            }
            return;
        }
        if (chunks.size() < 3) return;
        in.seek(chunks[1].body);
        o.groups = in.u32();
        if (chunks[1].id == 3) {
            o.swept = in.u8() != 0;
            o.can_encompass = in.u8() != 0;
            o.find_encompasser = in.u8() != 0;
        }
        const Chunk& shape = chunks[2];
        in.seek(shape.body);
        if (o.class_path == "Actor\\Affector\\Mesh") {
            o.shape = 3;
            if (chunks.size() < 4 || chunks[3].id != 2) return;
            in.seek(chunks[3].body);
            const qb::ChunkHead nested = qb::begin_chunk(in);
            if (nested.id != 1 || in.u8() == 0) return;
            o.mesh = data.resolve(file, qb::Reference::read(in));
        } else if (o.class_path == "Actor\\Affector\\Sphere" && shape.id == 2) {
            o.sphere = {in.f32(), in.f32()};
            o.shape = 1;
        } else if (o.class_path == "Actor\\Affector\\Cone" && shape.id == 2) {
            float c[6];
            for (float& v : c) v = in.f32();
            o.cone = {c[2], c[3], c[0], c[1], c[4], c[5]};
            o.shape = 2;
        } else if (o.class_path == "Actor\\Affector\\Box" && shape.id == 2) {
            for (float& v : o.box) v = in.f32();
            o.shape = 4;
        }
    } catch (const std::exception&) {
        // What was read so far stands.
    }
}

GameObject* World::encompasser_of(GameObject* a) {
    if (!a) return nullptr;
    if (!a->encompasser_resolved) {
        a->encompasser_resolved = true;
        if (a->file) {
            try {
                qb::Contents in{a->file->object_data(a->file->objects.at(a->index)).contents, 0};
                const std::vector<Chunk> chunks = chunks_of(in);
                if (chunks.size() >= 3 && chunks[2].id == 4) {
                    in.seek(chunks[2].body);
                    if (in.u8() != 0) qb::Reference::read(in);
                    if (in.u8() != 0) {
                        const qb::ObjectRef ref = data.resolve(*a->file, qb::Reference::read(in));
                        if (GameObject* e = referent(a, ref)) a->encompasser = e;
                    }
                }
            } catch (const std::exception&) {
            }
        }
    }
    if (a->encompasser && a->encompasser != a) return a->encompasser;
    if (!a->find_encompasser) return nullptr;

    const std::uint32_t bit = detail_bit();
    std::size_t n = 0;
    for (GameObject* up = a->parent; up && n <= objects.size(); up = up->parent, ++n) {
        if (up->shape && up->can_encompass) return up;
        for (auto it = up->children.rbegin(); it != up->children.rend(); ++it) {
            GameObject* c = *it;
            if (c == a) continue;
            if (c->is_actor && ((!c->listed && !c->listed_2) || !(c->actor_flags & bit) ||
                                (c->parent && c->parent->class_path == "Folder")))
                continue;
            if (c->shape && c->can_encompass) return c;
        }
    }
    return nullptr;
}

bool World::walk_affectors(std::uint32_t requested, FunctionRef<bool(GameObject*, bool)> fn) {
    std::shared_ptr<const std::vector<GameObject*>> current = affector_list();
    const AffectorWalk* kept = caches_.affector_walk.get();
    if (!kept || kept->list != current || kept->generation != affector_generation) {
        auto walk = std::make_shared<AffectorWalk>();
        walk->list = std::move(current);
        walk->generation = affector_generation;
        const std::vector<GameObject*>& list = *walk->list;
        walk->nodes.reserve(list.size());
        // Each object's node is kept in the object, stamped with this
        // build's number (a crowded scene's walk is built again over
        // thousands of affectors whenever its list changes). Encompassers
        // outside the list still gather masks; they get nodes of their
        // own, though no walk reaches them.
        static std::atomic<std::uint64_t> builds{0};
        const std::uint64_t build = builds.fetch_add(1, std::memory_order_relaxed) + 1;
        std::vector<AffectorWalk::Node>& nodes = walk->nodes;
        auto node_of = [&](GameObject* o) -> std::size_t {
            if (o->affector_node_build == build) return o->affector_node;
            o->affector_node_build = build;
            o->affector_node = std::uint32_t(nodes.size());
            nodes.push_back({o, nullptr, 0, {}});
            return o->affector_node;
        };
        for (GameObject* a : list) node_of(a);
        // A listed affector whose own turn below has come knows its
        // encompasser (in its node); the chain of any other is asked.
        for (GameObject* a : list) {
            const std::size_t at = node_of(a);
            nodes[at].mask |= a->groups;
            GameObject* e = encompasser_of(a);
            if (!e) continue;
            nodes[at].encompasser = e;
            GameObject* cur = e;
            for (int step = 0; cur && cur != a && step < kChainSteps; ++step) {
                const std::size_t c = node_of(cur);
                nodes[c].mask |= a->groups;
                cur = nodes[c].encompasser ? nodes[c].encompasser : encompasser_of(cur);
            }
        }
        for (GameObject* a : list) {
            const std::size_t i = node_of(a);
            if (nodes[i].mask == 0) continue;
            GameObject* const e = nodes[i].encompasser;
            if (!e)
                walk->top.push_back(i);
            else
                nodes[node_of(e)].inner.push_back(i);
        }
        // Inner lists: descendants before their ancestors, else by number.
        // An insertion sort, since "before an ancestor" is not a total order.
        for (auto& node : walk->nodes) {
            auto& v = node.inner;
            auto before = [&](std::size_t x, std::size_t y) {
                const GameObject* a = walk->nodes[x].affector;
                const GameObject* b = walk->nodes[y].affector;
                if (is_ancestor(b, a)) return true;
                if (is_ancestor(a, b)) return false;
                return a->affector_number < b->affector_number;
            };
            for (std::size_t i = 1; i < v.size(); ++i)
                for (std::size_t j = i; j > 0 && before(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
        }
        caches_.affector_walk = std::move(walk);
    }

    // Held for the walk: fn may destroy objects or walk again.
    const std::shared_ptr<const AffectorWalk> walk = caches_.affector_walk;
    static std::uint32_t last_traced = ~0u;
    if (trace_encompass() && frame % 300 == 1 && frame != last_traced) {
        last_traced = frame;
        for (const auto& node : walk->nodes) {
            if (node.inner.empty()) continue;
            const GameObject* e = node.affector;
            std::fprintf(stderr, "[encompass %u] %s shape %d under %s (own %#x, all %#x, %s):", frame, e->name.c_str(),
                         int(e->shape), node.encompasser ? node.encompasser->name.c_str() : "-", e->groups, node.mask,
                         node.encompasser ? "sub" : "top");
            for (std::size_t i : node.inner)
                std::fprintf(stderr, " %s(%#x)", walk->nodes[i].affector->name.c_str(), walk->nodes[i].affector->groups);
            std::fprintf(stderr, "\n");
        }
    }
    auto visit_node = [&](auto& self, std::size_t i, int depth) -> bool {
        const AffectorWalk::Node& node = walk->nodes[i];
        if (depth >= kWalkDepth || !(node.mask & requested)) return false;
        const bool inside = (node.affector->groups & requested) != 0;
        const bool r = fn(node.affector, inside);
        if (!r || inside) return r;
        bool any = false;
        for (auto it = node.inner.rbegin(); it != node.inner.rend(); ++it) any |= self(self, *it, depth + 1);
        return any;
    };
    bool any = false;
    for (std::size_t i : walk->top_reached(requested)) any |= visit_node(visit_node, i, 0);
    return any;
}

GameObject* World::affector_owner(GameObject* o) {
    if (!o) return nullptr;
    if (o->assigned_owner) return o->assigned_owner;
    if (!o->owner_resolved) {
        o->owner_resolved = true;
        if (o->file) {
            const std::vector<ReferenceList> lists = reference_lists(data, {o->file, o->index});
            if (lists.size() >= 3 && !lists[2].empty() && !lists[2][0].empty())
                if (GameObject* owner = referent(o, lists[2][0][0])) o->data_owner = owner;
        }
    }
    if (o->data_owner) return o->data_owner;
    std::size_t n = 0;
    for (GameObject* p = o; p && n <= objects.size(); p = p->parent, ++n)
        if (p->has_fighter_stats) return p;
    return o;
}

}  // namespace game
