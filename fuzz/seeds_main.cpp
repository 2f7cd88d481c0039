// Writes the seed corpus of every fuzz target into <out>/<target>/.
#include "seeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace fuzz {

static std::map<std::string, SeedMaker>& makers() {
    static std::map<std::string, SeedMaker> table;
    return table;
}

int register_seeds(const char* target, SeedMaker maker) {
    makers()[target] = maker;
    return 0;
}

}  // namespace fuzz

int main(int argc, char** argv) {
    // An option is never a folder name: "--help" must not become a folder.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (const auto& [target, maker] : fuzz::makers()) {
        const auto folder = out / target;
        std::filesystem::create_directories(folder);
        int n = 0;
        for (const auto& seed : maker()) {
            std::ofstream file(folder / ("seed-" + std::to_string(n++)), std::ios::binary);
            file.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            if (!file) {
                std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", folder.c_str());
                return 1;
            }
        }
    }
    return 0;
}
