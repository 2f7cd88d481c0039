// The script compiler as a process of its own, for compiler_bench's
// comparison with tcc: loads the objects files of a data folder, compiles
// the class at an object index of its first file and exits 0 (1 on an
// error, with its message; 2 on a usage error).
//
//   script_compile <data folder> <object index>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "data/scene.h"
#include "vm/compiler/compiler.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: script_compile <data folder> <object index>\n");
        return 2;
    }
    try {
        const qb::World world(argv[1]);
        if (world.files.empty()) return 2;
        const qb::ObjectsFile& file = *world.files.begin()->second;
        const qb::ObjectRef object{&file, std::uint32_t(std::strtoul(argv[2], nullptr, 10))};
        if (object.index >= file.objects.size()) return 2;
        (void)vm::compile_class(world, object, nullptr);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "script_compile: %s\n", e.what());
        return 1;
    }
}
