// sample_build SAMPLE_DIR OUT_DIR
// Writes the sample game's data folder from its sources (sample/manifest.txt
// and sample/scripts/), with the test kit's writers.
#include <cstdio>
#include <exception>

#include "testkit/sample_builders.h"

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fprintf(stderr, "usage: sample_build SAMPLE_DIR OUT_DIR\n");
        return 2;
    }
    try {
        const std::size_t files = testkit::write_sample(argv[1], argv[2]);
        std::printf("sample data: %zu files in %s\n", files, argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sample_build: %s\n", e.what());
        return 1;
    }
}
