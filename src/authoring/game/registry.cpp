#include "authoring/game/registry.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "game/world/native_call.h"
#include "game/world/world.h"

namespace authoring {

namespace {

// A fresh folder below the system's temporary folder, removed with its
// contents when the object dies.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnek-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::filesystem::path path;
};

}  // namespace

std::vector<std::string> registered_natives() {
    // The data folder sits in a root of its own, so that no core module lies
    // beside it; the world reserves address space only.
    const TemporaryFolder root;
    const std::filesystem::path folder = root.path / "data";
    std::filesystem::create_directories(folder);
    const game::World world(folder, {.script_memory = 256u << 20, .arena = std::uint64_t(1) << 30});
    return game::native_signatures(world);
}

}  // namespace authoring
