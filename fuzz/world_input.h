#pragma once
// Fuzz input for the asset readers: the bytes of one objects file, added to a
// fresh data world over an empty folder under the given key. Inputs that are
// no objects file end there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "data/scene.h"

namespace fuzz {

inline const std::filesystem::path& empty_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("tarnek-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "data");
        return path / "data";
    }();
    return folder;
}

// Calls read(world, file) when the bytes parse as an objects file.
template <class Read>
void with_world(const std::uint8_t* data, std::size_t size, const std::string& key, Read&& read) {
    qb::World world(empty_folder());
    try {
        world.add(key, std::vector<std::uint8_t>(data, data + size), true);
    } catch (const qb::FormatError&) {
        return;
    }
    read(world, *world.file(key));
}

}  // namespace fuzz
