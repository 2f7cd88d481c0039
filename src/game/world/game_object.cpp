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

qb::Transform GameObject::world() const {
    // The chain of actors whose placement hangs on the next one up, walked
    // without recursion so that deep trees cannot exhaust the stack. Chains
    // are a few actors deep: they fit a buffer on the stack, because this is
    // asked for every shape of every contact test; a deeper one goes on in
    // a vector.
    std::array<const GameObject*, 32> near;
    std::vector<const GameObject*> far;
    std::size_t n = 0;
    near[n++] = this;
    for (const GameObject* o = this; places_under(*o) && n < kMaxDepth;) {
        o = actor_ancestor(*o);
        if (!o) break;
        if (n < near.size())
            near[n] = o;
        else
            far.push_back(o);
        ++n;
    }
    if (n <= near.size()) [[likely]] {
        qb::Transform placed = near[n - 1]->local;
        for (std::size_t i = n - 1; i-- > 0;) {
            const GameObject& o = *near[i];
            placed = qb::place_under(placed, o.local, o.follow_position, o.follow_rotation);
        }
        return placed;
    }
    auto at = [&](std::size_t i) { return i < near.size() ? near[i] : far[i - near.size()]; };
    qb::Transform placed = at(n - 1)->local;
    for (std::size_t i = n - 1; i-- > 0;) {
        const GameObject& o = *at(i);
        placed = qb::place_under(placed, o.local, o.follow_position, o.follow_rotation);
    }
    return placed;
}

bool g_high_detail = true;
std::uint64_t g_scene_flag_changes = 0;

std::uint32_t detail_bit() { return g_high_detail ? 4u : 2u; }

namespace {

// level_visible with the detail bit found once by the caller.
bool level_visible_at(const GameObject& child, std::uint32_t bit) {
    if (!child.is_actor) return true;
    if (!child.listed && !child.listed_2) return false;
    if (!(child.actor_flags & bit)) return false;
    // As a view, the length is compared first: most parents' class paths
    // differ in length, and then no bytes are compared.
    return !(child.parent && std::string_view(child.parent->class_path) == "Folder");
}

}  // namespace

bool level_visible(const GameObject& child) { return level_visible_at(child, detail_bit()); }

bool in_scene(const GameObject* object) {
    if (!object || object->destroyed) return false;
    const std::uint32_t bit = detail_bit();
    const GameObject* o = object;
    for (std::size_t n = 0; o->parent; o = o->parent) {
        if (++n > kMaxDepth) return false;
        if (o->inactive || !level_visible_at(*o, bit)) return false;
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
