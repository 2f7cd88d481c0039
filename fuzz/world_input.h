#pragma once
// Fuzz input for the asset readers: the bytes of one objects file, added to a
// fresh data world over an empty folder under the key the readers look for.
// Inputs that are no objects file end there.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "data/scene.h"
#include "framed.h"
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

// The same for several files: the input's frames (framed.h) added under the
// keys in turn, as many as there are of both. Calls read(world) when there
// is one at least and every one parses.
template <class Read>
void with_world_files(const std::uint8_t* data, std::size_t size, std::initializer_list<const char*> keys,
                      Read&& read) {
    static const testkit::TempDir empty_folder;
    qb::World world(empty_folder.path());
    const auto frames = split_frames(data, size);
    if (frames.empty()) return;
    auto key = keys.begin();
    try {
        for (std::size_t i = 0; i < frames.size() && key != keys.end(); ++i, ++key)
            world.add(*key, {frames[i].begin(), frames[i].end()}, true);
    } catch (const qb::FormatError&) {
        return;
    }
    read(world);
}

}  // namespace fuzz
