#pragma once
// Seed corpora for the fuzz targets, made with the test kit so that no byte
// blob is kept in the tree. A *_seeds.cpp file registers the seeds of one
// target:
//
//   TARNEK_FUZZ_SEEDS(objects_file_fuzz) { return {testkit::...bytes(), ...}; }
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Seeds = std::vector<std::vector<std::uint8_t>>;
using SeedMaker = Seeds (*)();

int register_seeds(const char* target, SeedMaker maker);

}  // namespace fuzz

#define TARNEK_FUZZ_SEEDS(target)                                                      \
    static fuzz::Seeds target##_seeds();                                               \
    [[maybe_unused]] static const int target##_registered =                            \
        fuzz::register_seeds(#target, &target##_seeds);                                \
    static fuzz::Seeds target##_seeds()
