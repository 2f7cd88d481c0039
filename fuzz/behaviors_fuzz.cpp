// Behavior discovery and the native interface table over one fuzzed objects
// file: every object is asked for its references, globals, visible behaviors
// and change information, and the world's native table is built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "data/scene.h"
#include "vm/compiler/behaviors.h"
#include "vm/compiler/native_api.h"

namespace fs = std::filesystem;

namespace {

// An empty data folder, made once: the world under test gets its one file
// through add().
const fs::path& folder() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "tarnek-behaviors-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        fs::create_directories(fs::path(pattern) / "data");
        return fs::path(pattern) / "data";
    }();
    return path;
}

void ask_everything(const qb::World& world) {
    for (const auto& [key, file] : world.files) {
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const qb::ObjectRef behavior{file.get(), i};
            (void)vm::behavior_globals(world, behavior);
            (void)vm::visible_behaviors(world, {behavior});
            (void)vm::change_information(world, {behavior});
        }
    }
    try {
        (void)vm::pc::native_api(world);
    } catch (const qb::FormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    unsetenv("TARNEK_ADDONS");
    qb::World world(folder());
    try {
        world.add("Main", qb::Bytes(data, data + size), true);
    } catch (const qb::FormatError&) {
        return 0;
    }
    ask_everything(world);
    return 0;
}
