#pragma once
// The sample game's data folder for tests: src/authoring's sample writer,
// plus hostile variants of its records, each named (a mutation).
//
//   testkit::write_sample(testkit::sample_sources(), out);                   // the duel
//   testkit::write_sample(testkit::sample_sources(), out, {.team_size = 4, .mutation = {}});  // 8 robots
//   testkit::write_sample(testkit::sample_sources(), out, {.mutation = "pilot-cut-short"});
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace testkit {

struct SampleOptions {
    // Robots per faction (authoring::SampleOptions).
    int team_size = 1;
    // One of sample_mutations(): a stage-2 record written wrong on purpose.
    std::string mutation;
};

// Writes the data folder out (created when missing) from the sources in
// sample; returns the number of objects files written. Raises
// std::runtime_error on sources it cannot build or an unknown mutation.
std::size_t write_sample(const std::filesystem::path& sample, const std::filesystem::path& out,
                         const SampleOptions& options = {});

// The names of the hostile variants of the sample's records: wrong counts,
// records cut short, links that loop.
struct SampleMutation {
    std::string name;
    std::string what;
};
// How a test names the mutation it runs (gtest prints parameters with it).
inline void PrintTo(const SampleMutation& m, std::ostream* os) { *os << m.name; }
const std::vector<SampleMutation>& sample_mutations();

// The repository's sample/ folder.
std::filesystem::path sample_sources();

}  // namespace testkit
