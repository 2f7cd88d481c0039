#pragma once
// Encoders of the animation layouts a fighter's skin reads: the
// "AnimationSequenceGroup" bank and the "ActorDeformInfo" bones with their
// links.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/anim.h"
#include "authoring/objects_builder.h"

namespace authoring {

// Contents of an "AnimationSequenceGroup" object, encoded from the bank it
// must read back as. Names are stored as given.
struct SequenceGroup {
    // Stored values that differ from what the bank says, for damaged data.
    struct StreamOverride {
        std::optional<std::uint8_t> key_chunk;  // an id other than 1: no keys are read
        std::optional<std::uint32_t> position_count;
        std::optional<std::uint32_t> rotation_count;
    };

    std::uint8_t version = 4;
    qb::AnimBank bank;
    std::map<std::pair<std::size_t, std::size_t>, StreamOverride> streams;  // by (sequence, stream)
    std::optional<std::uint32_t> sequence_count;
    std::optional<std::uint32_t> channel_count;

    Bytes bytes() const;
};

// Contents of an "ActorDeformInfo" object: per bone its bind placement.
struct DeformRecord {
    std::uint8_t version = 3;
    std::string text;
    std::vector<qb::Transform> bones;
    Bytes bone_extra;  // stored inside each bone chunk after its twelve floats
    bool terminate = true;  // a zero marker after the last bone

    Bytes bytes() const;
};

// Links of an "ActorDeformInfo": a first chunk, then one entry chunk per bone
// holding a marker and, when given, the reference that names the bone.
Bytes deform_links(const std::vector<std::optional<Ref>>& bones);

}  // namespace authoring
