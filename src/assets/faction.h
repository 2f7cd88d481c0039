#pragma once
// The colour a faction object gives the fighters of its pilots: it takes the
// place of their first paint colour.
#include <array>
#include <cstdint>
#include <optional>

#include "data/objects_file.h"

namespace qb {

// The red, green and blue of the embedded colour in the last chunk of the
// object's contents, when that chunk has id 1. Nothing when the last whole
// chunk has another id, the object has no readable contents, or the colour
// is cut short; a chunk whose end lies outside the contents ends the walk.
std::optional<std::array<float, 3>> read_faction_colour(const ObjectsFile& file, std::uint32_t index);

}  // namespace qb
