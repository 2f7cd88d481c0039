#pragma once
// Encoders of the animation layouts: "AnimationSequenceGroup" banks,
// "ActorDeformInfo" bones and their links (those two written by src/authoring),
// and "AnimationStreamPlayer" paths.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/anim.h"
#include "authoring/assets/anim_records.h"
#include "testkit/asset_builders.h"  // TESTKIT_FIELD
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"

namespace testkit {

// The bank's encoder of src/authoring.
using authoring::SequenceGroup;

// Contents of an "ActorDeformInfo" object.
struct DeformInfo {
    TESTKIT_FIELD(std::uint8_t, version, 3)
    TESTKIT_FIELD(std::string, text, )
    TESTKIT_FIELD(std::vector<qb::Transform>, bones, )
    // stored inside each bone chunk after its twelve floats
    TESTKIT_FIELD(Bytes, bone_extra, )
    // a zero marker after the last bone
    TESTKIT_FIELD(bool, terminate, true)

    Bytes bytes() const;
};

using authoring::deform_links;

// Contents of a "DataChannel\UnitFloats" object as skins read it: a first
// chunk with a block and the channel name, then a chunk of the given id with
// the stride, the count and the elements.
Bytes weight_channel(const Bytes& elements, std::uint32_t stride = 1, std::optional<std::uint32_t> count = std::nullopt,
                     std::uint8_t id = 1);

// Contents of an "AnimationStreamPlayer" object.
struct StreamPlayer {
    // chunk ids other than 1: an empty path
    TESTKIT_FIELD(std::uint8_t, outer, 1)
    TESTKIT_FIELD(std::uint8_t, inner, 1)
    TESTKIT_FIELD(qb::AnimPath, path, )
    // stored counts when they must lie
    TESTKIT_FIELD(std::optional<std::uint32_t>, position_count, )
    TESTKIT_FIELD(std::optional<std::uint32_t>, rotation_count, )

    Bytes bytes() const;
};

// A skeleton of channels in a chain (each the parent of the next) or all
// under channel 0, with one stream per channel of keys keys each; for the
// benchmark and the pose tests.
qb::AnimBank make_bank(std::size_t channels, std::size_t keys_per_stream, bool chain);

}  // namespace testkit
