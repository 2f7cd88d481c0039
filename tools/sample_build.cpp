// sample_build [--team-size N] [--mutate NAME] SAMPLE_DIR OUT_DIR
// Writes the sample game's data folder from its sources (sample/manifest.txt
// and sample/scripts/), with the test kit's writers. --team-size N gives each
// faction N robots; --mutate NAME writes one record wrong on purpose
// (--mutate list names them).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "testkit/sample_builders.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: sample_build [--team-size N] [--mutate NAME] SAMPLE_DIR OUT_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    testkit::SampleOptions options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--mutate" && i + 1 < argc && std::string(argv[i + 1]) == "list") {
            for (const testkit::SampleMutation& m : testkit::sample_mutations())
                std::printf("%s: %s\n", m.name.c_str(), m.what.c_str());
            return 0;
        }
        if (i + 1 >= argc) return usage();
        if (flag == "--team-size")
            options.team_size = std::atoi(argv[i + 1]);
        else if (flag == "--mutate")
            options.mutation = argv[i + 1];
        else
            return usage();
    }
    if (argc - i != 2) return usage();
    try {
        const std::size_t files = testkit::write_sample(argv[i], argv[i + 1], options);
        std::printf("sample data: %zu files in %s\n", files, argv[i + 1]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sample_build: %s\n", e.what());
        return 1;
    }
}
