#pragma once
// The data world the asset fuzz targets read from: the input is one objects
// file, added to a world over an empty folder. Inputs that are no objects
// file are dropped before any asset reader runs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/scene.h"
#include "testkit/temp_dir.h"

namespace fuzz {

// Null when the input does not parse as an objects file.
inline std::unique_ptr<qb::World> world_of(const std::uint8_t* data, std::size_t size) {
    static const testkit::TempDir empty_folder;
    auto world = std::make_unique<qb::World>(empty_folder.path());
    try {
        world->add("fuzz", std::vector<std::uint8_t>(data, data + size), true);
    } catch (const qb::FormatError&) {
        return nullptr;
    }
    return world;
}

}  // namespace fuzz
