// Builds a game world over one fuzzed objects file: the file is instantiated,
// copies of its roots enter the scene, the file's executor properties are
// activated on the scene objects, and the world ticks. Malformed data
// must end as the readers' errors or as script errors, never as a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "game/world/world.h"
#include "game_input.h"

namespace {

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
    fuzz::with_game_world(data, size, "F", run);
    return 0;
}
