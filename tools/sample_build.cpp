// sample_build [--team-size N] SAMPLE_DIR OUT_DIR
// Writes the sample game's data folder from its sources (sample/manifest.txt
// and sample/scripts/). --team-size N gives each faction N robots.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "authoring/game/sample.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: sample_build [--team-size N] SAMPLE_DIR OUT_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    authoring::SampleOptions options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return usage();
        if (flag == "--team-size")
            options.team_size = std::atoi(argv[i + 1]);
        else
            return usage();
    }
    if (argc - i != 2) return usage();
    try {
        const std::size_t files = authoring::write_sample(argv[i], argv[i + 1], options);
        std::printf("sample data: %zu files in %s\n", files, argv[i + 1]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sample_build: %s\n", e.what());
        return 1;
    }
}
