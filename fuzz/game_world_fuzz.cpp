// Builds a game world over one fuzzed objects file: the file is instantiated,
// copies of its roots enter the scene, the file's executor properties are
// activated on the scene objects, and the world ticks. Malformed data
// must end as the readers' errors or as script errors, never as a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "game/world/world.h"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "tarnek-game-world-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return path;
}

void run(game::World& world) {
    const qb::ObjectsFile* file = world.data.file("F");
    if (!file || !world.instantiate_file("F")) return;

    std::vector<qb::ObjectRef> properties;
    for (std::uint32_t i = 0; i < file->objects.size() && properties.size() < 4; ++i)
        if (file->objects[i].class_path == "ClassExecutor") properties.push_back({file, i});
    // The roots enter the scene (references resolved, their own executor
    // properties activated); the file's executors go on the first objects.
    std::size_t roots = 0;
    for (std::uint32_t i = 0; i < file->objects.size() && roots < 8; ++i) {
        game::GameObject* o = world.object_for(file, i);
        if (!o || o->parent) continue;
        world.enter_scene(world.copy_tree(*o, true));
        ++roots;
    }
    std::size_t activated = 0;
    for (game::GameObject* o : world.scene_objects()) {
        if (++activated > 16) break;
        world.activate_executors(o, properties, true);
    }
    for (int frame = 0; frame < 4; ++frame) world.tick(20);
    world.affectors();
    (void)world.debug_counts();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path folder = root() / "data";
    fs::remove_all(root());
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "F.QBObjects", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    unsetenv("TARNEK_ADDONS");
    try {
        game::World world(folder, {.script_memory = 0x4000000u, .arena = 0x40000000ull});
        run(world);
    } catch (const qb::FormatError&) {
    }
    return 0;
}
