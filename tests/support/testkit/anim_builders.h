#pragma once
// Encoders of the animation layouts: "AnimationSequenceGroup" banks,
// "ActorDeformInfo" bones and their links, and "AnimationStreamPlayer" paths.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/anim.h"
#include "testkit/objects_builder.h"

namespace testkit {

// Contents of an "AnimationSequenceGroup" object, encoded from the bank it
// must read back as. Names are stored as given: trailing NULs are the test's.
struct AnimBankSpec {
    struct StreamOverride {
        std::optional<std::uint8_t> key_chunk;  // an id other than 1: no keys are read
        std::optional<std::uint32_t> position_count;  // stored counts when they must lie
        std::optional<std::uint32_t> rotation_count;
    };

    std::uint8_t version = 4;
    qb::AnimBank bank;
    std::map<std::pair<std::size_t, std::size_t>, StreamOverride> streams;  // by (sequence, stream)
    std::optional<std::uint32_t> sequence_count;
    std::optional<std::uint32_t> channel_count;

    Bytes bytes() const;
};

// Contents of an "ActorDeformInfo" object.
struct DeformInfoSpec {
    std::uint8_t version = 3;
    std::string text;
    std::vector<qb::Transform> bones;
    Bytes bone_extra;       // stored inside each bone chunk after its twelve floats
    bool terminate = true;  // a zero marker after the last bone

    Bytes bytes() const;
};

// Links of an "ActorDeformInfo": a first chunk, then one entry chunk per bone
// holding a marker and, when given, the reference that names the bone.
Bytes deform_links(const std::vector<std::optional<Ref>>& bones);

// Contents of an "AnimationStreamPlayer" object.
struct AnimPathSpec {
    std::uint8_t outer = 1;  // ids other than 1: an empty path
    std::uint8_t inner = 1;
    qb::AnimPath path;
    std::optional<std::uint32_t> position_count;  // stored counts when they must lie
    std::optional<std::uint32_t> rotation_count;

    Bytes bytes() const;
};

// A skeleton of channels in a chain (each the parent of the next) or all
// under channel 0, with one stream per channel of keys keys each; for the
// benchmark and the pose tests.
qb::AnimBank make_bank(std::size_t channels, std::size_t keys_per_stream, bool chain);

}  // namespace testkit
