#pragma once
// The sample game's data folder, built from its sources in sample/:
// manifest.txt lists the objects, scripts/ holds the behaviors as script
// text. The native interface declares the engine's registered natives that
// the scripts call. GUIDs come from the file keys, so two builds give the
// same bytes.
#include <cstddef>
#include <filesystem>

namespace testkit {

// Writes the data folder out (created when missing) from the sources in
// sample; returns the number of objects files written. Raises
// std::runtime_error on sources it cannot build.
std::size_t write_sample(const std::filesystem::path& sample, const std::filesystem::path& out);

// The repository's sample/ folder.
std::filesystem::path sample_sources();

}  // namespace testkit
