/*
 * Finds where segments, spheres and cones meet the world's affectors and describes the meetings as
 * contacts. segment_hit picks the test for a segment by the affector's shape, touch_at picks the
 * one for a pair of objects, and the world-wide queries run these over the affectors in the asked
 * groups. The mesh and box tests carry their input into the affector's own frame, work there, and
 * turn points and normals back to world space. Swept spheres are tested along the path from their
 * last_position instead of where they stand. gather_sight_blockers must fill its record before the
 * segment_blocked that reads it, and again once a blocker may have moved or gone.
 */
#include "game/physics/contacts.h"

#include <algorithm>
#include <cmath>

#include "game/world/world.h"

namespace game {

using namespace geom;

namespace {

// The normal given when two points coincide and no direction can be taken from their difference.
constexpr Vec3 kUp{0.0f, 1.0f, 0.0f};

Vec3 corner(const MeshShape& m, std::size_t t, int k) { return m.corner(t, k); }

// The point of triangle abc nearest to p, by the region p projects into.
Vec3 closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    // The d values are p's offsets from a, b and c projected on the two edges at a; their signs
    // tell the region. With a (0,0,0), b (2,0,0), c (0,2,0) and p (1,-1,0), d1 is 2, d2 -2, d3 -2
    // and d4 -2, so vc is -8 and edge ab wins at 2 / (2 + 2), the point (1,0,0).
    const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return a;
    const Vec3 bp = sub(p, b);
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;
    // vc, vb and va are the unscaled weights of c, b and a. One that is not positive puts p on the
    // outer side of the opposite edge; the sign tests beside it keep the foot between that edge's
    // ends.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return add(a, scale(ab, d1 / (d1 - d3)));
    const Vec3 cp = sub(p, c);
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return add(a, scale(ac, d2 / (d2 - d6)));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    // All three weights are positive here, so p projects inside the triangle; dividing by their
    // sum gives the shares of b and c, and a takes the rest.
    const float denom = 1.0f / (va + vb + vc);
    return add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)));
}

// The segment from A along D, in the mesh's own frame, against triangle i:
// faces are hit only from the side their normal points to.
struct TriangleCrossing {
    // Fraction of the segment, 0 at its start and 1 at its end.
    float t = 0.0f;
    Vec3 normal{};
    // The start's height above the triangle's plane, or the end's signed height when the start
    // lies on the plane.
    float depth = 0.0f;
};

std::optional<TriangleCrossing> cross_triangle(const MeshShape& shape, std::size_t i, const Vec3& A, const Vec3& D) {
    const Vec3 a = corner(shape, i, 0), b = corner(shape, i, 1), c = corner(shape, i, 2);
    const Vec3 e1 = sub(b, a), e2 = sub(c, a);
    Vec3 n = cross(e1, e2);
    const float len = length(n);
    if (len < 1e-12f) return std::nullopt;
    n = scale(n, 1.0f / len);
    // Signed heights of the two ends over the plane. A start behind it, a segment wholly in front
    // and one parallel to it are refused; a start exactly on the plane is taken, at t 0.
    const float hs = dot(sub(A, a), n);
    const float he = dot(sub(add(A, D), a), n);
    if (hs == he || hs < 0.0f || (hs > 0.0f && he > 0.0f)) return std::nullopt;
    const float e11 = dot(e1, e1), e22 = dot(e2, e2), e12 = dot(e1, e2);
    // In exact terms this is the squared length of the cross product, so the limit refuses slivers
    // that passed the length check above and keeps the divisions for u and v from blowing up.
    const float g = e11 * e22 - e12 * e12;
    if (std::fabs(g) < 1e-18f) return std::nullopt;
    // Heights of 3 at the start and -1 at the end give 3 / (3 + 1), a crossing at 0.75 of the way,
    // with depth 3.
    const float t = hs / (hs - he);
    const Vec3 P = sub(add(A, scale(D, t)), a);
    const float u = (e22 * dot(e1, P) - e12 * dot(e2, P)) / g;
    const float v = (e11 * dot(e2, P) - e12 * dot(e1, P)) / g;
    // The edges belong to the triangle, so a segment through an edge shared by two triangles can
    // hit both.
    if (u < 0.0f || v < 0.0f || u + v > 1.0f) return std::nullopt;
    return TriangleCrossing{t, n, hs == 0.0f ? he : hs};
}

// How far the tree's boxes are grown for a segment: rounding at a
// triangle's edge, or in the box test itself, never loses a hit.
float tree_pad(const Vec3& A, const Vec3& D, float L) {
    // Float rounding grows with the size of the coordinates, so the pad follows the largest of
    // them and the length, and is never under 0.001. A segment from x 500 to x 520 along the axis
    // gets 0.52.
    float reach = std::max(1.0f, L);
    for (std::size_t i = 0; i < 3; ++i) reach = std::max({reach, std::fabs(A[i]), std::fabs(A[i] + D[i])});
    return 1e-3f * reach;
}

// Returns the crossing nearest to the start. When all is given, every crossing is also appended to
// it in triangle order, not in order along the segment, and what it already held stays.
std::optional<SegmentHit> mesh_hit(World& world, GameObject& affector, const Vec3& from, const Vec3& to,
                                   std::vector<SegmentHit>* all) {
    const MeshShape* shape = mesh_shape(world, affector.mesh);
    if (!shape || shape->triangles.empty()) return std::nullopt;
    const qb::Transform T = placement(affector);
    const Vec3 Dw = sub(to, from);
    const float L = length(Dw);
    const Vec3 A = to_local(T, from);
    // A direction is only turned, not moved, so it goes through the rows alone. The fraction t
    // found in the local frame then holds for the world segment too, and point and distance come
    // from the world values.
    const Vec3 D = {dot(row(T, 0), Dw), dot(row(T, 1), Dw), dot(row(T, 2), Dw)};
    std::optional<SegmentHit> best;
    // Only triangles whose boxes the segment crosses can be crossed; the
    // tree answers them in triangle order, as a walk over all would meet them.
    std::vector<std::uint32_t> candidates;
    shape->tree.segment_query(A, D, tree_pad(A, D, L), candidates);
    for (const std::uint32_t index : candidates) {
        const std::size_t i = index;
        const std::optional<TriangleCrossing> x = cross_triangle(*shape, i, A, D);
        if (!x) continue;
        SegmentHit h;
        h.t = x->t;
        h.contact.hit = true;
        h.contact.affector = &affector;
        h.contact.point = add(from, scale(Dw, x->t));
        h.contact.normal = h.contact.face_normal = dir_to_world(T, x->normal);
        h.contact.distance = x->t * L;
        h.contact.depth = x->depth;
        h.contact.face = std::int32_t(i);
        if (all) all->push_back(h);
        // Strictly less, so of two crossings at the same t the lower-numbered triangle is kept.
        if (!best || x->t < best->t) best = h;
    }
    return best;
}

// Whether the segment crosses any triangle of the mesh.
// T is where the affector stands (its world()).
bool mesh_crossed(World& world, GameObject& affector, const qb::Transform& T, const Vec3& from, const Vec3& to) {
    const MeshShape* shape = mesh_shape(world, affector.mesh);
    if (!shape || shape->triangles.empty()) return false;
    const Vec3 Dw = sub(to, from);
    const Vec3 A = to_local(T, from);
    const Vec3 D = {dot(row(T, 0), Dw), dot(row(T, 1), Dw), dot(row(T, 2), Dw)};
    // Stops at the first triangle crossed, using the same triangle test and pad as mesh_hit, so
    // the two agree on whether the mesh is hit.
    return shape->tree.any_on_segment(A, D, tree_pad(A, D, length(Dw)), [&](std::uint32_t i) {
        return cross_triangle(*shape, i, A, D).has_value();
    });
}

bool mesh_crossed(World& world, GameObject& affector, const Vec3& from, const Vec3& to) {
    const MeshShape* shape = mesh_shape(world, affector.mesh);
    if (!shape || shape->triangles.empty()) return false;
    return mesh_crossed(world, affector, affector.world(), from, to);
}

// A flat box placed at T (its world()).
std::optional<SegmentHit> placed_box_hit(GameObject& affector, const qb::Transform& T, const Vec3& from,
                                         const Vec3& to) {
    // The caller has made sure that the box is flat: only the plane at the local z of box[2] is
    // tested, and it is hit from either side. The contact's normals are left at their defaults.
    const Vec3 Dw = sub(to, from);
    const float L = length(Dw);
    if (L == 0.0f) return std::nullopt;
    const Vec3 A = to_local(T, from);
    const Vec3 D = {dot(row(T, 0), Dw), dot(row(T, 1), Dw), dot(row(T, 2), Dw)};
    if (D[2] == 0.0f) return std::nullopt;
    // Distance along the segment to the plane. With the plane at 0, a start at local z 4 and an
    // end at -4, L is 8 and s is -4 / -8 * 8 = 4, halfway.
    const float s = (affector.box[2] - A[2]) / D[2] * L;
    // The crossing must lie on the segment itself, not on the line beyond it.
    if (!(s >= 0.0f && s <= L)) return std::nullopt;
    const float t = s / L;
    const Vec3 at = add(A, scale(D, t));
    for (int axis = 0; axis < 2; ++axis) {
        const float lo = std::min(affector.box[axis], affector.box[axis + 3]);
        const float hi = std::max(affector.box[axis], affector.box[axis + 3]);
        // The low edge belongs to the box and the high edge does not, so two boxes laid side by
        // side are not both hit on their common edge. The corners may be stored in either order,
        // hence the min and max above.
        if (!(at[axis] >= lo && at[axis] < hi)) return std::nullopt;
    }
    SegmentHit h;
    h.t = t;
    h.contact.hit = true;
    h.contact.affector = &affector;
    h.contact.point = add(from, scale(Dw, t));
    h.contact.distance = s;
    return h;
}

// Whether placed_box_hit would hit, for the segment from `from` along Dw of
// length L (not 0): the same numbers, the plane's first, so that most boxes
// are passed after two of the six products.
bool placed_box_crossed(const GameObject& affector, const qb::Transform& T, const Vec3& from, const Vec3& Dw, float L) {
    // Keep the arithmetic and the bounds in step with placed_box_hit; otherwise the two forms of
    // segment_blocked could answer differently for the same segment.
    const Vec3 p = sub(from, position(T));
    const float D2 = dot(row(T, 2), Dw);
    if (D2 == 0.0f) return false;
    const float A2 = dot(row(T, 2), p);
    const float s = (affector.box[2] - A2) / D2 * L;
    if (!(s >= 0.0f && s <= L)) return false;
    const float t = s / L;
    for (int axis = 0; axis < 2; ++axis) {
        const float at = dot(row(T, axis), p) + dot(row(T, axis), Dw) * t;
        const float lo = std::min(affector.box[axis], affector.box[axis + 3]);
        const float hi = std::max(affector.box[axis], affector.box[axis + 3]);
        if (!(at >= lo && at < hi)) return false;
    }
    return true;
}

// A box with thickness is never hit by a segment; spheres do touch such boxes, through sphere_box.
std::optional<SegmentHit> box_hit(GameObject& affector, const Vec3& from, const Vec3& to) {
    if (!flat_box(affector)) return std::nullopt;
    return placed_box_hit(affector, placement(affector), from, to);
}

// Reports the point of the segment nearest to the sphere's centre, not where it enters the
// surface. From (0,0,0) to (10,0,0) with a centre at (4,1,0) and radius 2, k is 4 and the miss
// distance 1, so t is 0.4 and the point (4,0,0). The normal faces back along the segment.
std::optional<SegmentHit> sphere_hit(GameObject& affector, const Vec3& from, const Vec3& to) {
    const Vec3 D = sub(to, from);
    const float L = length(D);
    if (L < 1e-6f) return std::nullopt;
    const float r = collision_radius(affector);
    const Vec3 S = position(affector);
    const Vec3 u = scale(D, 1.0f / L);
    const Vec3 AS = sub(S, from);
    const float k = dot(AS, u);
    // k is the centre's place along the segment's line. The sphere may lie up to r before the
    // start or past the end, which is why t is clamped afterwards.
    if (length(sub(AS, scale(u, k))) >= r || k < -r || k - r > L) return std::nullopt;
    const float t = std::clamp(k / L, 0.0f, 1.0f);
    SegmentHit h;
    h.t = t;
    h.contact.hit = true;
    h.contact.affector = &affector;
    h.contact.point = add(from, scale(D, t));
    h.contact.normal = h.contact.face_normal = neg(u);
    h.contact.distance = t * L;
    return h;
}

// S is where the sphere o stands (position(o.world())), found once by a
// caller that tests it against many affectors. The sphere and box tests
// fill a contact that comes default-made, and say whether they touch.
bool sphere_sphere(GameObject& o, const Vec3& S, GameObject& a, Contact& c) {
    const Vec3 S1 = S, S2 = position(a);
    const float r1 = collision_radius(o), r2 = collision_radius(a);
    const float e = length(sub(S2, S1));
    // Written so that a NaN distance (a placement gone bad) touches nothing.
    if (!(e <= r1 + r2)) return false;
    c.hit = true;
    if (e > 1e-4f) {
        c.normal = c.face_normal = scale(sub(S1, S2), 1.0f / e);
        // The point lies on o's surface towards a, but never past a's centre when o is large
        // enough to cover it. With radii 2 and 1.5 and centres 3 apart, it is 2 from S1 and the
        // depth is 0.5.
        c.point = add(S1, scale(sub(S2, S1), std::min(1.0f, r1 / e)));
    } else {
        c.point = S1;
        c.normal = c.face_normal = kUp;
    }
    c.depth = r1 + r2 - e;
    c.distance = e;
    return true;
}

// Fills neither object nor affector, which touch_other adds, and leaves depth at its default.
std::optional<Contact> sphere_cone(GameObject& o, const Vec3& S, GameObject& cone) {
    const float r = collision_radius(o);
    const qb::Transform T = placement(cone);
    const Vec3 K = position(T), x = row(T, 0), y = row(T, 1), z = row(T, 2);
    const Vec3 d = sub(S, K);
    // c is how far the sphere's centre lies along the cone's axis from the apex, q how far it lies
    // off that axis. The cone's radius at c is w * c.
    const float c = dot(d, z);
    const float q = std::sqrt(dot(d, x) * dot(d, x) + dot(d, y) * dot(d, y));
    const float w = std::tan(penumbra(cone) * 0.017453292f);
    const float far = cone_far(cone);
    if (length(d) > far + r || c - r > far || cone_reach_min(cone) > c + r) return std::nullopt;
    // A centre inside the cone passes at once; one outside may be off by the sphere's radius
    // widened by the slope. With w 1, c 10 and r 2, q must be under 14. A penumbra of 0 makes w 0,
    // and the cone a ray touched when q is under r.
    if (!(w * c > q) && !(q - (w + 1.0f) * r - std::fabs(w * c) < 0.0f)) return std::nullopt;
    // The contact point is the centre's foot on the axis for a ray, the apex when the sphere
    // overlaps the axis of a wider cone, and otherwise the point of the sphere's surface facing
    // the apex.
    Vec3 P;
    if (penumbra(cone) == 0.0f)
        P = add(K, scale(z, c));
    else if (q < r)
        P = K;
    else
        P = add(S, scale(sub(K, S), r / std::max(1e-6f, length(sub(K, S)))));
    Contact out;
    out.hit = true;
    out.point = P;
    const float sp = length(sub(S, P));
    out.normal = out.face_normal = sp > 1e-5f ? scale(sub(S, P), 1.0f / sp) : kUp;
    out.distance = sp;
    return out;
}

bool sphere_box(GameObject& o, const Vec3& S, GameObject& box, Contact& out) {
    const float r = collision_radius(o);
    const qb::Transform T = placement(box);
    const Vec3 c = to_local(T, S);
    const Vec3 lo = box_min(box), hi = box_max(box);
    // std::min(std::max(c, lo), hi) a component at a time, written out: the
    // same choices (a NaN stays), without the loop over references the
    // library's forms make of it.
    Vec3 q;
    for (std::size_t i = 0; i < 3; ++i) {
        const float up = c[i] < lo[i] ? lo[i] : c[i];
        q[i] = hi[i] < up ? hi[i] : up;
    }
    // A clamped point that differs from the centre means that the centre is outside, and the
    // difference gives the normal. For a box from 0 to 10 on each axis, a centre at (12,5,5) and r
    // 3, q is (10,5,5), d 2 and the depth 1.
    if (q[0] != c[0] || q[1] != c[1] || q[2] != c[2]) {
        const float d = length(sub(c, q));
        if (d > r) return false;
        out.hit = true;
        out.point = to_world(T, q);
        out.normal = out.face_normal = dir_to_world(T, scale(sub(c, q), 1.0f / d));
        out.depth = r - d;
        out.distance = d;
        return true;
    }
    // Inside: out through the nearest face; the first of equal ones wins.
    int best_axis = 0;
    bool best_max = false;
    float best = c[0] - lo[0];
    // Faces are numbered low then high for each axis, so face 3 is the high side of y. Face 0 is
    // the starting value of best.
    for (int f = 1; f < 6; ++f) {
        const int axis = f / 2;
        const bool is_max = f % 2 == 1;
        const float dist = is_max ? hi[axis] - c[axis] : c[axis] - lo[axis];
        if (dist < best) {
            best = dist;
            best_axis = axis;
            best_max = is_max;
        }
    }
    Vec3 p = c;
    p[best_axis] = best_max ? hi[best_axis] : lo[best_axis];
    Vec3 n{};
    n[best_axis] = best_max ? 1.0f : -1.0f;
    out.hit = true;
    out.point = to_world(T, p);
    out.normal = out.face_normal = dir_to_world(T, n);
    // The whole sphere has to leave, not just its centre: a centre 1 from the nearest face with
    // radius 3 is 4 deep.
    out.depth = r + best;
    out.distance = 0.0f;
    return true;
}

// Keeps the face contact whose nearest point is closest to the sphere's centre, the first of equal
// ones. touch_faces has already filled in both objects.
std::optional<Contact> sphere_mesh(World& world, GameObject& o, GameObject& mesh) {
    const std::vector<Contact> list = touch_faces(world, &o, &mesh, false);
    if (list.empty()) return std::nullopt;
    const Contact* best = &list.front();
    for (const Contact& c : list)
        if (c.distance < best->distance) best = &c;
    return *best;
}

// Only a cone with a penumbra of 0 is tested against meshes and boxes, as a segment from its apex
// to its far end; a wider one touches none of them.
std::optional<Contact> cone_axis(World& world, GameObject& cone, GameObject& affector) {
    if (penumbra(cone) != 0.0f) return std::nullopt;
    const qb::Transform T = placement(cone);
    const Vec3 apex = position(T);
    const Vec3 end = add(apex, scale(row(T, 2), cone_far(cone)));
    const std::optional<SegmentHit> h = segment_hit(world, affector, apex, end);
    if (!h) return std::nullopt;
    Contact c = h->contact;
    c.object = &cone;
    return c;
}

// Exact comparison: the smallest move counts as a path to sweep.
bool same_point(const Vec3& a, const Vec3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

// The search starts at the object itself, so a fighter is its own. The limit of 2^24 steps ends
// the walk should the parents ever form a ring.
GameObject* own_fighter(GameObject* object) {
    std::size_t n = 0;
    for (GameObject* o = object; o && n < (std::size_t(1) << 24); o = o->parent, ++n)
        if (o->has_fighter_stats) return o;
    return nullptr;
}

// Only meshes add to all. A hit returned with the list still empty therefore came from a box or a
// sphere, and segment_hits relies on this. Cones are never hit.
std::optional<SegmentHit> segment_hit(World& world, GameObject& affector, const Vec3& from, const Vec3& to,
                                      std::vector<SegmentHit>* all) {
    switch (affector.shape) {
    case kMesh: return mesh_hit(world, affector, from, to, all);
    case kBox: return box_hit(affector, from, to);
    case kSphere: return sphere_hit(affector, from, to);
    default: return std::nullopt;
    }
}

namespace {

// touch_at() for the pairs other than a sphere against a sphere or a box.
[[gnu::noinline]] std::optional<Contact> touch_other(World& world, GameObject& object, GameObject& affector,
                                                     const Vec3& S) {
    std::optional<Contact> c;
    if (object.shape == kSphere) {
        switch (affector.shape) {
        case kCone:
            c = sphere_cone(object, S, affector);
            if (c) {
                c->object = &object;
                c->affector = &affector;
            }
            break;
        case kMesh: c = sphere_mesh(world, object, affector); break;
        default: break;
        }
    } else if (object.shape == kCone && (affector.shape == kMesh || affector.shape == kBox)) {
        c = cone_axis(world, object, affector);
    } else if (affector.shape == kSphere) {
        // The sphere tests want the sphere as the object, so the pair is tried the other way
        // round, then the roles are swapped back and the normals turned. This goes one level deep,
        // since the object here is not a sphere and the swapped call starts with one.
        c = touch(world, &affector, &object);
        if (c) {
            std::swap(c->object, c->affector);
            c->normal = neg(c->normal);
            c->face_normal = neg(c->face_normal);
        }
    }
    return c;
}

// touch() for an object standing at S (position(object.world()); read only
// for a sphere), into out, which comes default-made: whether they touch.
bool touch_at(World& world, GameObject& object, GameObject& affector, const Vec3& S, Contact& out) {
    // A miss leaves out untouched, which lets touches reuse one contact over many affectors. A hit
    // does not write every field, so the rest must still hold their defaults.
    if (object.shape == kSphere && (affector.shape == kSphere || affector.shape == kBox)) {
        if (!(affector.shape == kSphere ? sphere_sphere(object, S, affector, out) : sphere_box(object, S, affector, out)))
            return false;
        out.object = &object;
        out.affector = &affector;
        return true;
    }
    const std::optional<Contact> c = touch_other(world, object, affector, S);
    if (!c) return false;
    out = *c;
    return true;
}

}  // namespace

std::optional<Contact> touch(World& world, GameObject* object, GameObject* affector) {
    if (!object || !affector) return std::nullopt;
    Contact c;
    if (!touch_at(world, *object, *affector, object->shape == kSphere ? position(*object) : Vec3{}, c))
        return std::nullopt;
    return c;
}

// Lists the triangles that the sphere touches, from either side. With smooth, contacts across
// shared edges take their face normals and the best contact is moved to the front.
std::vector<Contact> touch_faces(World& world, GameObject* sphere, GameObject* mesh, bool smooth) {
    std::vector<Contact> out;
    if (!sphere || !mesh || sphere->shape != kSphere || mesh->shape != kMesh) return out;
    const MeshShape* shape = mesh_shape(world, mesh->mesh);
    if (!shape || shape->triangles.empty()) return out;
    const qb::Transform T = placement(*mesh);
    const Vec3 c = to_local(T, position(*sphere));
    const float r = collision_radius(*sphere);
    // The mesh's bounding sphere is tried first, to spare the tree query for spheres that are far
    // away.
    if (length(sub(c, shape->centre)) > r + shape->radius) return out;

    std::vector<float> keys;
    // A triangle that touches has its nearest point within r of the centre.
    std::vector<std::uint32_t> candidates;
    // Padded by more than the tolerance of the inside test below.
    const float reach = r + 1e-3f * std::max(1.0f, r);
    shape->tree.query(sub(c, Vec3{reach, reach, reach}), add(c, Vec3{reach, reach, reach}), candidates);
    for (const std::uint32_t index : candidates) {
        const std::size_t i = index;
        const Vec3& n = shape->normals[i];
        const Vec3 a = corner(*shape, i, 0);
        const float h = dot(sub(c, a), n);
        if (std::fabs(h) > r) continue;
        const Vec3 q = closest_on_triangle(c, a, corner(*shape, i, 1), corner(*shape, i, 2));
        // h is the centre's height over the triangle's plane and m the distance from its foot on
        // that plane to the nearest point of the triangle. An m of about 0 means that the foot is
        // inside the triangle.
        const float m = length(sub(sub(c, scale(n, h)), q));
        const float k = length(sub(c, q));
        Contact ct;
        float key;
        if (m <= 1e-4f * std::max(1.0f, r)) {
            ct.normal = h > 0.0f ? n : neg(n);
            ct.depth = r - std::fabs(h);
            key = std::fabs(h);
        } else {
            // An edge or corner must be overlapped by at least 0.02, while a face counts from the
            // first touch. This also keeps the division by k away from 0.
            if (k + 0.02f > r) continue;
            ct.normal = scale(sub(c, q), 1.0f / k);
            ct.depth = r - k;
            // Ranks edge contacts behind face contacts of the same height. With r 1.5, h 0.6 and m
            // 0.8, k is 1 and the depth 0.5, but the key is 1.4, against 0.6 for a face at that
            // height.
            key = m + std::fabs(h);
        }
        ct.hit = true;
        ct.object = sphere;
        ct.affector = mesh;
        ct.point = to_world(T, q);
        ct.normal = dir_to_world(T, ct.normal);
        ct.face_normal = dir_to_world(T, n);
        ct.distance = k;
        ct.face = std::int32_t(i);
        out.push_back(ct);
        keys.push_back(key);
    }
    if (smooth && out.size() >= 2) {
        // Looking back at earlier contacts alone meets each neighbouring pair from its later
        // member. Both take their face normals, so the edge they share does not tilt the push; -1
        // marks an edge without a neighbour.
        for (std::size_t i = 1; i < out.size(); ++i)
            for (std::int32_t nb : shape->neighbours[std::size_t(out[i].face)]) {
                if (nb == -1) continue;
                for (std::size_t j = 0; j < i; ++j)
                    if (out[j].face == nb) {
                        out[j].normal = out[j].face_normal;
                        out[i].normal = out[i].face_normal;
                        break;
                    }
            }
        std::size_t best = 0;
        for (std::size_t i = 1; i < out.size(); ++i)
            if (keys[i] < keys[best]) best = i;
        // keys is not swapped along, so it no longer matches out from here on.
        std::swap(out[0], out[best]);
    }
    return out;
}

// Appends to out without clearing it. The walk is told whether each affector is touched; a contact
// is recorded only when inside is set.
void touches(World& world, GameObject* object, std::uint32_t groups, bool smooth, bool include_own,
             std::vector<Contact>& out) {
    if (!object) return;
    // Stays null when own parts are wanted or when the object belongs to no fighter; then only the
    // object itself is passed over.
    GameObject* own = include_own ? nullptr : own_fighter(object);
    const Vec3 here = position(*object);
    // The first time a swept object is seen, its path starts here. Without this the first test
    // would sweep from whatever last_position held before.
    if (object->swept && world.tracked_objects.insert(object).second) object->last_position = here;
    // A test that misses leaves the contact as it was: it is made afresh
    // only after a hit.
    Contact c;
    world.walk_affectors(groups, [&](GameObject* a, bool inside) {
        if (a == object || (own && own_fighter(a) == own)) return false;
        if (a->shape == kMesh && object->shape == kSphere) {
            if (object->swept) {
                // A swept sphere that has not moved touches no mesh. One that has moved is tested
                // by the path of its centre, without its radius.
                if (same_point(object->last_position, here)) return false;
                std::vector<SegmentHit> all;
                segment_hit(world, *a, object->last_position, here, &all);
                if (inside)
                    for (const SegmentHit& h : all) out.push_back(h.contact);
                return !all.empty();
            }
            std::vector<Contact> list = touch_faces(world, object, a, smooth);
            if (inside) out.insert(out.end(), list.begin(), list.end());
            return !list.empty();
        }
        if (!touch_at(world, *object, *a, here, c)) return false;
        if (inside) out.push_back(c);
        c = Contact{};
        return true;
    });
}

std::vector<Contact> touches(World& world, GameObject* object, std::uint32_t groups, bool smooth, bool include_own) {
    std::vector<Contact> out;
    touches(world, object, groups, smooth, include_own, out);
    return out;
}

// The nearest hit over all affectors in the groups, or a contact with hit unset. Spheres are
// passed over here, unlike in segment_hits.
Contact segment(World& world, const Vec3& from, const Vec3& to, std::uint32_t groups) {
    Contact best;
    const auto list = world.affector_list();
    for (GameObject* a : *list) {
        if (a->destroyed || !in_scene(a) || !(a->groups & groups) || a->shape == kSphere) continue;
        const std::optional<SegmentHit> h = segment_hit(world, *a, from, to);
        if (h && (!best.hit || h->contact.distance < best.distance)) best = h->contact;
    }
    return best;
}

bool segment_blocked(World& world, const Vec3& from, const Vec3& to, std::uint32_t groups) {
    const auto list = world.affector_list();
    for (GameObject* a : *list) {
        // The groups first: most affectors are not in them, and the scene
        // test walks the affector's parents.
        if (a->destroyed || !(a->groups & groups) || !in_scene(a)) continue;
        // Only meshes and flat boxes block; the first one crossed settles the answer.
        if (a->shape == kMesh ? mesh_crossed(world, *a, from, to) : a->shape == kBox && box_hit(*a, from, to))
            return true;
    }
    return false;
}

void gather_sight_blockers(World& world, std::uint32_t groups, SightBlockers& out) {
    out.boxes.clear();
    out.meshes.clear();
    const auto list = world.affector_list();
    // An unchanged list is the same list (affector_list hands it out again),
    // and an affector's groups are read with it and kept: its members in the
    // groups stay the same, in the same order.
    if (out.listed != list || out.listed_generation != world.affector_generation || out.listed_groups != groups) {
        // Only membership in the groups is kept between calls. Destruction, scene and placement
        // can change while the list stays the same, so the loop below reads them again each time.
        out.in_groups.clear();
        for (GameObject* a : *list)
            if (a->groups & groups) out.in_groups.push_back(a);
        out.listed = list;
        out.listed_generation = world.affector_generation;
        out.listed_groups = groups;
    }
    for (GameObject* a : out.in_groups) {
        if (a->destroyed || !(a->groups & groups) || !in_scene(a)) continue;
        if (a->shape == kMesh)
            out.meshes.push_back({a, a->world()});
        else if (a->shape == kBox && flat_box(*a))  // a box that is not flat is never crossed
            out.boxes.push_back({a, a->world()});
    }
}

// Uses the placements taken by gather_sight_blockers and does not look again at destruction,
// groups or scene. The boxes go first, as they need far less work than a mesh.
bool segment_blocked(World& world, const SightBlockers& blockers, const Vec3& from, const Vec3& to) {
    // The segment is the same for every box: a zero one crosses none.
    const Vec3 Dw = sub(to, from);
    const float L = length(Dw);
    if (L != 0.0f)
        for (const SightBlockers::Blocker& b : blockers.boxes)
            if (placed_box_crossed(*b.affector, b.placed, from, Dw, L)) return true;
    for (const SightBlockers::Blocker& b : blockers.meshes)
        if (mesh_crossed(world, *b.affector, b.placed, from, to)) return true;
    return false;
}

// Gathers the contacts of every shape that a segment can hit, spheres included. With first_only a
// mesh gives one contact, its lowest-numbered crossed triangle, which need not be the nearest.
std::vector<Contact> segment_hits(World& world, const Vec3& from, const Vec3& to, std::uint32_t groups,
                                  bool first_only) {
    std::vector<Contact> out;
    world.walk_affectors(groups, [&](GameObject* a, bool inside) {
        std::vector<SegmentHit> list;
        const std::optional<SegmentHit> best = segment_hit(world, *a, from, to, &list);
        if (!inside) return best.has_value();
        // A box or sphere leaves the list empty, so its single hit is taken from the returned
        // value.
        if (list.empty()) {
            if (best) out.push_back(best->contact);
            return best.has_value();
        }
        if (first_only)
            out.push_back(list.front().contact);
        else
            for (const SegmentHit& h : list) out.push_back(h.contact);
        return true;
    });
    return out;
}

}  // namespace game
