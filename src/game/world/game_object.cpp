#include "game/world/game_object.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>

namespace game {

namespace {

// Trees are acyclic by construction; the bound only keeps a damaged one from
// hanging a walk.
constexpr std::size_t kMaxDepth = std::size_t(1) << 24;

constexpr float kDefaultStats[24] = {2.6f, 2.4f,  1.0f,    0.16f,    3.0f, 0.16f, 1.45f, 1.0149f,
                                     1.0f, 0.19f, -1.16f,  -0.812f,  0.9f, 0.16f, 2.0f,  0.16f,
                                     0.0122f, -0.0122f, 0.45f, 0.35f, 1.2f, 0.35f, 0.28f, 1.6f};

const GameObject* actor_ancestor(const GameObject& o) {
    std::size_t n = 0;
    for (const GameObject* p = o.parent; p && n < kMaxDepth; p = p->parent, ++n)
        if (p->is_actor) return p;
    return nullptr;
}

bool places_under(const GameObject& o) { return o.follow_position || o.follow_rotation; }

}  // namespace

FighterStats::FighterStats() {
    for (std::size_t i = 0; i < 24; ++i) set_f(i, kDefaultStats[i]);
    set_f(25, 20.0f);
    slots[29] = 0xF01F;
}

float FighterStats::f(std::size_t i) const { return std::bit_cast<float>(slots[i]); }

void FighterStats::set_f(std::size_t i, float v) { slots[i] = std::bit_cast<std::uint32_t>(v); }

const GameObject::CreaturePart GameObject::kNoCreaturePart{};

GameObject::CreaturePart& GameObject::make_creature_part() {
    creature_.p = std::make_unique<CreaturePart>();
    return *creature_.p;
}

namespace {

// The placement through a chain too deep for the buffer of world(): the
// same steps, the chain kept in a vector.
[[gnu::noinline]] qb::Transform world_through_deep_chain(const GameObject& self) {
    std::vector<const GameObject*> chain{&self};
    for (const GameObject* o = &self; places_under(*o) && chain.size() < kMaxDepth;) {
        o = actor_ancestor(*o);
        if (!o) break;
        chain.push_back(o);
    }
    qb::Transform placed = chain.back()->local;
    for (std::size_t i = chain.size() - 1; i-- > 0;) {
        const GameObject& o = *chain[i];
        placed = qb::place_under(placed, o.local, o.follow_position, o.follow_rotation);
    }
    return placed;
}

}  // namespace

qb::Transform GameObject::world() const {
    // The chain of actors whose placement hangs on the next one up, walked
    // without recursion so that deep trees cannot exhaust the stack. This is
    // asked for every shape of every contact test, and most placements hang
    // on one actor or none: those are placed at once. Longer chains are a
    // few actors deep and fit a buffer on the stack; a deeper one is left
    // to a vector.
    const GameObject* up = places_under(*this) ? actor_ancestor(*this) : nullptr;
    if (!up) return local;
    const GameObject* up2 = places_under(*up) ? actor_ancestor(*up) : nullptr;
    if (!up2) return qb::place_under(up->local, local, follow_position, follow_rotation);
    std::array<const GameObject*, 32> near;
    std::size_t n = 0;
    near[n++] = this;
    near[n++] = up;
    near[n++] = up2;
    for (const GameObject* o = up2; places_under(*o);) {
        o = actor_ancestor(*o);
        if (!o) break;
        if (n == near.size()) return world_through_deep_chain(*this);
        near[n++] = o;
    }
    // The last step places straight into the result.
    qb::Transform placed = near[n - 1]->local;
    for (std::size_t i = n - 1; i-- > 1;) {
        const GameObject& o = *near[i];
        placed = qb::place_under(placed, o.local, o.follow_position, o.follow_rotation);
    }
    return qb::place_under(placed, local, follow_position, follow_rotation);
}

bool in_scene(const GameObject* object) {
    if (!object || object->destroyed) return false;
    const std::uint32_t bit = object->detail_bit();
    const GameObject* o = object;
    for (std::size_t n = 0; o->parent; o = o->parent) {
        if (++n > kMaxDepth) return false;
        if (o->inactive || !level_visible(*o)) return false;
    }
    if (o->template_root || o->inactive) return false;
    return !o->is_actor || (o->actor_flags & bit) != 0;
}

void turn_by_radians(GameObject& f, float theta) {
    const float c = std::cos(theta), s = std::sin(theta);
    qb::Transform t;
    t.m = {c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c, 0.0f, 0.0f, 0.0f};
    qb::Transform r = f.local;
    r.m[9] = r.m[10] = r.m[11] = 0.0f;
    const qb::Transform turned = t.then(r);
    std::copy_n(turned.m.begin(), 9, f.local.m.begin());
}

}  // namespace game
