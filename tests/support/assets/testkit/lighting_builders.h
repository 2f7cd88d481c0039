#pragma once
// Encoders of the lighting layouts: light objects, environment objects,
// cube-map face links and affector shapes.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "testkit/asset_builders.h"  // TESTKIT_FIELD
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"

namespace testkit {


// Contents of a "Light" object: one chunk whose id is its version.
struct Light {
    // 3: colour and intensity; 4: kind and blend stored; 5: and used
    TESTKIT_FIELD(std::uint8_t, version, 5)
    TESTKIT_FIELD(Colour, colour, 1, 1, 1, 1)
    TESTKIT_FIELD(float, intensity, 1)
    TESTKIT_FIELD(std::uint32_t, kind, 0)
    TESTKIT_FIELD(std::uint32_t, blend, 0)

    Bytes bytes() const;
};

// Links of a light: a leading chunk, then the last chunk (the one read) of the
// given id with a stored reference chunk naming a colour value and, from id 3,
// a flag and the image reference.
Bytes light_links(std::uint8_t id, const std::optional<Ref>& colour, const std::optional<Ref>& image = {});

// Contents of an "Actor\Creature\Environment" object: a leading chunk, then
// a chunk of the given id with an inline colour and a multiplier.
Bytes environment_contents(const std::array<float, 4>& colour, float multiplier, std::uint8_t id = 2);

// Links of a cube-map image: two leading chunks, then one with a flag and a
// reference per face; a missing face is a zero flag, which ends the list.
Bytes cube_links(const std::vector<std::optional<Ref>>& faces);

// Contents of an affector: its actor chunk (testkit::Actor), a second chunk,
// then the shape chunk of the given id with the shape values.
Bytes affector_contents(const Bytes& actor, const std::vector<float>& shape, std::uint8_t id = 2);

}  // namespace testkit
