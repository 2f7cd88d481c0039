#pragma once
// Where a shape touches affectors and where a segment hits them. Every
// answer is a Contact in world coordinates; ties go to the earlier affector
// of the affector list, or the lower triangle of a mesh.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "game/physics/shapes.h"

namespace game {

struct Contact {
    bool hit = false;                // a contact was found (the empty answer has it false)
    GameObject* object = nullptr;    // the touching shape; null for segments
    GameObject* affector = nullptr;  // the affector touched or hit
    Vec3 point{};
    Vec3 normal{};  // from the affector towards the object (for segments, back towards the start)
    Vec3 face_normal{};
    float distance = 0.0f;
    float depth = 0.0f;
    std::int32_t face = -1;  // triangle number of a mesh contact
};

// A segment hit on one affector and its fraction along the segment.
struct SegmentHit {
    float t = 0.0f;
    Contact contact;
};

// The best hit of the segment on one affector; every triangle hit of a mesh
// is appended to `all` when given.
std::optional<SegmentHit> segment_hit(World& world, GameObject& affector, const Vec3& from, const Vec3& to,
                                      std::vector<SegmentHit>* all = nullptr);

std::optional<Contact> touch(World& world, GameObject* object, GameObject* affector);
std::vector<Contact> touch_faces(World& world, GameObject* sphere, GameObject* mesh, bool smooth);
std::vector<Contact> touches(World& world, GameObject* object, std::uint32_t groups, bool smooth, bool include_own);
// The same contacts appended to out, which keeps its storage from call to
// call (a fighter collides several times a frame).
void touches(World& world, GameObject* object, std::uint32_t groups, bool smooth, bool include_own,
             std::vector<Contact>& out);
// The nearest hit among the visible affectors of the mask (spheres never).
Contact segment(World& world, const Vec3& from, const Vec3& to, std::uint32_t groups);
std::vector<Contact> segment_hits(World& world, const Vec3& from, const Vec3& to, std::uint32_t groups,
                                  bool first_only);
// Whether segment() would find a hit, answered at the first one found.
bool segment_blocked(World& world, const Vec3& from, const Vec3& to, std::uint32_t groups);

// The affectors of the mask that segment_blocked would test, each with where
// it stands: gathered once for a run of queries over a scene that does not
// change meanwhile (see SightHold). A query asks whether any is crossed, so
// the flat boxes, the cheap ones, are kept apart and tested first.
struct SightBlockers {
    struct Blocker {
        GameObject* affector;
        qb::Transform placed;
    };
    std::vector<Blocker> boxes;   // flat ones, in affector-list order
    std::vector<Blocker> meshes;  // in affector-list order
    // The affectors of the list in the groups, kept from one gathering to
    // the next while the list and the groups asked for stay the same.
    std::shared_ptr<const std::vector<GameObject*>> listed;
    std::uint64_t listed_generation = 0;
    std::uint32_t listed_groups = 0;
    std::vector<GameObject*> in_groups;
};
void gather_sight_blockers(World& world, std::uint32_t groups, SightBlockers& out);
// segment_blocked over gathered blockers: the same answer while the scene is
// as it was when they were gathered.
bool segment_blocked(World& world, const SightBlockers& blockers, const Vec3& from, const Vec3& to);

// The nearest fighter among the object and its ancestors, or null.
GameObject* own_fighter(GameObject* object);

}  // namespace game
