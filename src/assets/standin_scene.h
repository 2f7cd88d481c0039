/*
 * Places actors in space and holds what is known of them and their materials. A position and a
 * quaternion become a Transform through transform_from, and ActorInfo::placed combines it with the
 * parent's by way of place_under and Transform::then. Both readers raise FormatError on every
 * call, so actors and materials have to be filled in by other means.
 */
#pragma once
// Stand-in for the placement, actor and material types until the scene
// readers land; replaced by "assets/scene.h" then. Only what this branch uses.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/contents.h"
#include "data/objects_file.h"
#include "data/scene.h"

namespace qb {

struct Transform {
    // X axis, Y axis, Z axis, translation.
    std::array<float, 12> m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    // Maps a point through other first, then through this placement.
    Transform then(const Transform& other) const {
        Transform r;
        // The three axes and the translation of other are turned alike by this rotation; just the
        // translation, column 3, is then shifted by this one's.
        for (int c = 0; c < 4; ++c) {
            const float x = other.m[c * 3], y = other.m[c * 3 + 1], z = other.m[c * 3 + 2];
            for (int k = 0; k < 3; ++k) r.m[c * 3 + k] = x * m[k] + y * m[3 + k] + z * m[6 + k];
        }
        for (int k = 0; k < 3; ++k) r.m[9 + k] += m[9 + k];
        return r;
    }
};

// The quaternion is stored x, y, z, w and must have unit length, as it is not normalised here.
// With z and w both 0.7071 the X axis becomes (0, 1, 0), a quarter turn about Z.
inline Transform transform_from(const std::array<float, 3>& p, const std::array<float, 4>& q) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Transform t;
    t.m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
           2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
           2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y),
           p[0],                    p[1],                    p[2]};
    return t;
}

// Take a parent at (10, 0, 0) with a quarter turn about Z and a local position of (1, 0, 0).
// Inheriting both gives (10, 1, 0), rotation alone (0, 1, 0), position alone (11, 0, 0) and
// neither (1, 0, 0).
inline Transform place_under(const Transform& parent, const Transform& local, bool inherit_position,
                             bool inherit_rotation) {
    if (inherit_position && inherit_rotation) return parent.then(local);
    if (inherit_rotation) {
        Transform turn = parent;
        // The parent's offset goes, but its turn still swings the local position around the
        // origin.
        turn.m[9] = turn.m[10] = turn.m[11] = 0;
        return turn.then(local);
    }
    Transform r = local;
    if (inherit_position)
        for (int k = 9; k < 12; ++k) r.m[k] += parent.m[k];
    return r;
}

struct ActorInfo {
    std::string text;
    Transform transform;
    std::uint32_t dynamic = 2;
    std::uint32_t flags = 6;
    bool visible = true;
    bool inherit_position = true;
    bool inherit_rotation = true;

    Transform placed(const Transform& parent) const {
        return place_under(parent, transform, inherit_position, inherit_rotation);
    }
};

inline ActorInfo read_actor(const ObjectsFile&, const ObjectInfo&) {
    throw FormatError("stand-in: read_actor");
}

struct FaceUv {
    std::uint32_t face = 0;
    std::array<std::array<float, 2>, 3> uv{};
};

struct Layer {
    std::string name;
    ObjectRef texture_manager;
    std::vector<FaceUv> uvs;
    ObjectRef image;
};

struct Material {
    std::string name;
    std::vector<Layer> layers;
    float glow = 0;
};

inline std::vector<Material> read_materials(const World&, const ObjectRef&) {
    throw FormatError("stand-in: read_materials");
}

}  // namespace qb
