// The sample game's files of game records, as the sample's writer stores
// them: the robots, the shared fighter file, the match and the arena. The
// core meshes and images, the robots' models and the music are assets,
// which their own targets read.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "seeds.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

TARNEK_FUZZ_SEEDS(game_records_fuzz) {
    testkit::TempDir out;
    testkit::write_sample(testkit::sample_sources(), out.path());
    fuzz::Seeds seeds;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        const std::string name = entry.path().stem().string();
        if (name.rfind("CORE", 0) == 0 || name == "Music" || name.find("Model") != std::string::npos) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}
