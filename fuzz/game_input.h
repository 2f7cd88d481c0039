#pragma once
// Fuzz input for the targets that run a game world: the bytes of one objects
// file, written as KEY.QBObjects into a data folder of this process's own
// (emptied for each input), over which a world with small limits is made.
// The readers' own error ends an input; anything else is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/world/world.h"

namespace fuzz {

// A folder of this process's own under the temporary folder, made once.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnek-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

// Script memory and object arena enough for any input's world, far below
// the program's own reservations.
inline constexpr game::WorldLimits kFuzzLimits{.script_memory = 0x4000000u, .arena = 0x40000000ull};

// Calls run(world) on a world over a data folder that holds the bytes as
// KEY.QBObjects and nothing else.
template <class Run>
void with_game_world(const std::uint8_t* data, std::size_t size, const std::string& key, Run&& run) {
    const std::filesystem::path folder = scratch_folder() / "data";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder / (key + ".QBObjects"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    unsetenv("TARNEK_ADDONS");
    try {
        game::World world(folder, kFuzzLimits);
        run(world);
    } catch (const qb::FormatError&) {
    }
}

}  // namespace fuzz
