// Grapple natives: a fighter's pelvis or head anchor placed on a target, and
// actors turned to face each other.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/natives/rotation.h"
#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

using namespace geom;

// The switch is read on the first call and kept for the rest of the run, so turning it on later
// has no effect here.
bool trace_follow() {
    static const bool on = qb::switch_on(qb::Switch::kDebugFollow);
    return on;
}

// The rigid placement that undoes t.
qb::Transform inverse(const qb::Transform& t) {
    // This holds for placements whose nine axis values are a pure rotation, where the transpose is
    // the inverse. A scaled or sheared placement would not be undone.
    qb::Transform r;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) r.m[3 * k + i] = t.m[3 * i + k];
    const Vec3 p = position(t);
    // The old position is measured along each of the old axes and negated. With unit axes and a
    // position of (1, 2, 3) the result is (-1, -2, -3).
    for (int i = 0; i < 3; ++i) r.m[9 + i] = -dot(row(t, i), p);
    return r;
}

// Looks at direct children and no deeper; the first match in child order wins, and null means
// there is none.
GameObject* child_named(GameObject& o, const std::string& name) {
    for (GameObject* c : o.children)
        if (c->name == name) return c;
    return nullptr;
}

// Depth first in child order, each child tested before its own children;
// bounded so that a broken tree cannot hang it.
GameObject* descendant_named(GameObject& root, const std::string& name) {
    // The children go on the stack in reverse, so the first child is popped first. The root itself
    // is not tested.
    std::vector<GameObject*> stack(root.children.rbegin(), root.children.rend());
    for (std::size_t n = 0; !stack.empty() && n < (std::size_t(1) << 24); ++n) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (o->name == name) return o;
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
    return nullptr;
}

// Tests a child, then that child's whole subtree, before moving to the next sibling, so the first
// anchor in depth-first order is the one used by both head natives.
GameObject* head_anchor(GameObject& self) {
    for (GameObject* c : self.children) {
        if (c->name == "HeadAnchor") return c;
        if (GameObject* d = descendant_named(*c, "HeadAnchor")) return d;
    }
    return nullptr;
}

// Brings the poses of the target's fighter and of self up to date.
void validate(World& world, GameObject& self, GameObject& target) {
    std::size_t n = 0;
    // The target may be a part of a fighter, so the climb starts at the target itself and stops at
    // the nearest object with fighter stats. If there is none up to the root, self alone is
    // brought up to date.
    for (GameObject* o = &target; o && n++ < (std::size_t(1) << 24); o = o->parent) {
        if (o->has_fighter_stats) {
            world.validate_animation(*o);
            break;
        }
    }
    world.validate_animation(self);
}

// The follow natives: self and the target, else nothing.
template <void (*fn)(World&, GameObject&, GameObject&)>
void follow(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* target = c.arg_object(0);
    if (!self || !target) return;
    // The poses must be current before fn runs, because fn computes new local placements from the
    // world placements of both actors.
    validate(c.world, *self, *target);
    fn(c.world, *self, *target);
}

void actor_rotate_to_face(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* target = c.arg_object(0);
    if (!self || !target) return;
    // Only the x and z differences are used, so the actor stays upright whatever the height of the
    // target. Straight above or below gives atan2(0, 0), which is 0 and faces +z.
    const Vec3 to = position(target->world()), from = position(self->world());
    const float a = std::atan2(to[0] - from[0], to[2] - from[2]);
    const float cs = std::cos(a), sn = std::sin(a);
    // The third row is the forward axis. A target 5 units along +x gives an angle of a quarter
    // turn, cosine 0 and sine 1, so that row becomes (1, 0, 0) and points at it.
    const Rows facing{cs, 0.0f, -sn, 0.0f, 1.0f, 0.0f, sn, 0.0f, cs};
    Rows current;
    // The nine axis values are taken out and put back alone; the position in elements 9 to 11 is
    // left as it was.
    for (int i = 0; i < 9; ++i) current[std::size_t(i)] = self->local.m[std::size_t(i)];
    const Rows turned = rotate_to(current, facing, c.arg<float>(1));
    for (int i = 0; i < 9; ++i) self->local.m[std::size_t(i)] = turned[std::size_t(i)];
}

void prepare_head_anchor(World&, GameObject& self, GameObject& target) {
    GameObject* h = head_anchor(self);
    if (!h || !h->parent) return;
    // The local position is relative to the anchor's parent, so the target's world position is
    // first taken into the parent's space. With unit axes, a parent at x 10 and a target at x 12
    // give a local x of 2. The anchor keeps its own axes.
    const Vec3 at = to_world(inverse(h->parent->world()), position(target.world()));
    for (int i = 0; i < 3; ++i) h->local.m[9 + i] = at[i];
}

void head_follow(World& w, GameObject& self, GameObject& target) {
    GameObject* p = child_named(self, "Pelvis");
    GameObject* h = head_anchor(self);
    if (!p || !h) return;
    const qb::Transform s = self.world(), t = target.world();
    // Here a.then(b) places b inside the frame of a, so this is the head as seen from the pelvis.
    // It has to be taken before the pelvis is written below.
    const qb::Transform rel = inverse(p->world()).then(h->world());
    // Solves for the pelvis placement that puts the head on the target, then expresses it relative
    // to self. With unit axes, a head 5 above the pelvis, a target at height 20 and self at 12,
    // the pelvis belongs at 15 in the world and at 3 locally.
    p->local = inverse(s).then(t.then(inverse(rel)));
    if (!trace_follow()) return;
    const Vec3 tp = position(t), sp = position(s), pp = position(p->world()), lp = position(p->local),
               hp = position(h->world());
    std::fprintf(stderr,
                 "[follow %u] %s target %s at %.1f %.1f %.1f; fighter %.1f %.1f %.1f; pelvis now "
                 "%.1f %.1f %.1f (local %.1f %.1f %.1f); head %.1f %.1f %.1f\n",
                 w.frame, self.name.c_str(), target.name.c_str(), tp[0], tp[1], tp[2], sp[0], sp[1], sp[2], pp[0],
                 pp[1], pp[2], lp[0], lp[1], lp[2], hp[0], hp[1], hp[2]);
}

void centre_of_gravity_follow(World& w, GameObject& self, GameObject& target) {
    GameObject* p = child_named(self, "Pelvis");
    if (!p) return;
    const qb::Transform t = target.world();
    // The pelvis takes the target's whole placement, axes included, with no offset for the head.
    p->local = inverse(self.world()).then(t);
    if (!trace_follow()) return;
    const Vec3 tp = position(t), pp = position(p->world());
    std::fprintf(stderr,
                 "[follow %u] %s centre of gravity on %s at %.1f %.1f %.1f; pelvis now %.1f %.1f "
                 "%.1f\n",
                 w.frame, self.name.c_str(), target.name.c_str(), tp[0], tp[1], tp[2], pp[0], pp[1], pp[2]);
}

// The follow wrapper supplies the argument checks and the pose update; the turning native does its
// own checks and updates no pose.
constexpr NativeEntry kGrappleNatives[] = {
    {"CQRV2Fighter::AnimPrepareHeadAnchorForPreludeToFollow(class CActor)", follow<prepare_head_anchor>},
    {"CQRV2Fighter::AnimHeadFollow(class CActor)", follow<head_follow>},
    {"CQRV2Fighter::AnimCenterOfGravityFollow(class CActor)", follow<centre_of_gravity_follow>},
    {"CActor::RotateToFace(class CActor,float)", actor_rotate_to_face},
};

}  // namespace

void register_grapple_natives(World& world) { insert_natives(world, kGrappleNatives); }

}  // namespace game
