#pragma once
// Fuzz input for the asset readers: the bytes of one objects file, added to a
// fresh data world over an empty folder under the key the readers look for.
// Inputs that are no objects file end there.
#include <cstdint>
#include <string>
#include <vector>

#include "data/scene.h"
#include "testkit/temp_dir.h"

namespace fuzz {

// Calls read(world, file) when the bytes parse as an objects file.
template <class Read>
void with_world(const std::uint8_t* data, std::size_t size, const std::string& key, Read&& read) {
    static const testkit::TempDir empty_folder;
    qb::World world(empty_folder.path());
    try {
        world.add(key, std::vector<std::uint8_t>(data, data + size), true);
    } catch (const qb::FormatError&) {
        return;
    }
    read(world, *world.file(key));
}

}  // namespace fuzz
