#pragma once
// Skeletal animation: banks of keyed channel streams ("AnimationSequenceGroup")
// with poses and blending, skins ("ActorDeformInfo" with per-bone vertex
// weights) and keyed paths ("AnimationStreamPlayer").
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/scene.h"
#include "data/objects_file.h"

namespace qb {

using PositionKey = std::array<float, 4>;  // time, x, y, z
using RotationKey = std::array<float, 5>;  // time, quaternion x, y, z, w

struct AnimSequence {
    struct Stream {
        std::uint16_t channel = 0;
        std::vector<PositionKey> positions;  // ascending time
        std::vector<RotationKey> rotations;  // ascending time
    };
    std::string name;
    std::vector<Stream> streams;
};

struct AnimChannel {
    std::string name;
    std::uint16_t parent = 0xFFFF;  // 0xFFFF: none
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};
};

struct AnimBank {
    std::string name;
    std::vector<AnimSequence> sequences;
    std::vector<AnimChannel> channels;

    // The first sequence of that exact name, or null.
    const AnimSequence* find(const std::string& name) const;
    // The index of the first channel of that exact name, or 0xFFFFFFFF.
    std::uint32_t channel(const std::string& name) const;
    // The channel's own placement at time (its parent not applied); false when
    // the channel does not exist or the sequence has no stream for it.
    bool local(const AnimSequence& sequence, std::uint64_t channel, float time, Transform& out) const;
    // One placement per channel, in the skeleton's space. Without keep_body the
    // channel named "Body" sits at the origin.
    std::vector<Transform> pose(const AnimSequence& sequence, float time, bool keep_body) const;
    // The same pose written into out, whose room is kept.
    void pose(const AnimSequence& sequence, float time, bool keep_body, std::vector<Transform>& out) const;
};

// Reads an "AnimationSequenceGroup" object. Raises FormatError.
AnimBank read_anim_bank(const ObjectsFile& file, const ObjectInfo& info);

// Cross-fades two poses by interpolating axes (weight 0: from, 1: to) over
// their common length; the rest of to is kept.
std::vector<Transform> blend_poses(const std::vector<Transform>& from, const std::vector<Transform>& to,
                                   float weight);

// Spherical interpolation along the shorter arc; the result is normalised.
std::array<float, 4> slerp_quat(const std::array<float, 4>& from, const std::array<float, 4>& to, float t);

struct SkinBone {
    std::string name;             // the object the bone's link names; empty when none
    Transform bind;               // the stored placement
    std::vector<std::uint8_t> weights;  // the raw bytes of the bone's vertex-data channel
};

// Reads the bones of an "ActorDeformInfo" object with their weights, found
// among the children of object mesh of mesh_file. Raises FormatError.
std::vector<SkinBone> read_skin(const ObjectsFile& file, const ObjectInfo& info, const ObjectsFile& mesh_file,
                                std::uint32_t mesh);

struct AnimPath {
    std::vector<PositionKey> positions;
    std::vector<RotationKey> rotations;

    // False without position keys. segment (when not null) gets the index of
    // the key that ends the segment used.
    bool position(float time, std::array<float, 3>& out, std::uint64_t* segment) const;
    // False without rotation keys.
    bool rotation(float time, std::array<float, 4>& out) const;
    // The time at which the path point lay -distance further back along the
    // path than the point at time.
    float time_for_distance(float distance, float time) const;
};

// Reads an "AnimationStreamPlayer" object's path; unexpected versions give an
// empty path. Raises FormatError for a record that ends early.
AnimPath read_anim_path(const ObjectsFile& file, const ObjectInfo& info);

}  // namespace qb
