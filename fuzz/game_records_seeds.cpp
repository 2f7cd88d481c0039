// The sample game's files: every kind of record the game reads, as the
// sample's writer stores it.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "seeds.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

TARNEK_FUZZ_SEEDS(game_records_fuzz) {
    testkit::TempDir out;
    testkit::write_sample(testkit::sample_sources(), out.path());
    fuzz::Seeds seeds;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}
