// world_probe DATA [--enter KEY] [--ticks N] [--dump]
// Builds a world from a data folder, optionally enters the objects file KEY
// as a scene (its root copied and made a scene root, its executors
// activated) and runs N ticks of 20 ms, then prints the world's census, its script
// errors and the calls of unregistered natives.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "game/world/world.h"

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: world_probe DATA [--enter KEY] [--ticks N] [--dump]\n");
    std::exit(2);
}

void enter(game::World& world, const std::string& key) {
    game::GameObject* root = world.instantiate_file(key);
    if (!root) throw std::runtime_error("no objects file " + key);
    world.enter_scene(world.copy_tree(*root, true));
}


void dump(game::World& world) {
    std::printf("%s\n", world.debug_counts().c_str());
    for (const std::string& line : world.script_errors) std::printf("log: %s\n", line.c_str());
    for (const auto& [key, count] : world.missing_natives)
        std::printf("missing %s: %llu\n", key.c_str(), static_cast<unsigned long long>(count));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const std::string folder = argv[1];
    std::string key;
    long ticks = 0;
    bool want_dump = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--enter" && i + 1 < argc) {
            key = argv[++i];
        } else if (arg == "--ticks" && i + 1 < argc) {
            char* end = nullptr;
            ticks = std::strtol(argv[++i], &end, 10);
            if (*end || ticks < 0) usage();
        } else if (arg == "--dump") {
            want_dump = true;
        } else {
            usage();
        }
    }
    try {
        game::World world(folder);
        if (!key.empty()) enter(world, key);
        for (long t = 0; t < ticks; ++t) world.tick(20);  // the automated runs' fixed step
        if (want_dump) dump(world);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
