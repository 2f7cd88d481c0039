#pragma once
// Debian's ffmpeg run as a black box: it makes test videos from its lavfi
// test sources and decodes files to raw pictures for comparison. Nothing it
// makes is kept in the tree.
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct ProcessResult {
    int exit_code = -1;          // -1 when the program could not be run or was killed
    double user_seconds = 0;     // user CPU time of the child
    double system_seconds = 0;   // and its system CPU time
};

// Runs a program (looked up on PATH) with the given arguments, standard input
// from /dev/null and standard output and error to the given file (or
// /dev/null when empty), and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& output_file = "");

// Encodes `frames` frames of a lavfi source (such as
// "testsrc=size=64x48:rate=10") with the given output arguments (such as
// {"-c:v", "cinepak"}) into a file of the given extension and returns its
// bytes. Throws std::runtime_error, with ffmpeg's message, on failure.
std::vector<std::uint8_t> ffmpeg_encode(const std::string& lavfi_source, int frames,
                                        const std::vector<std::string>& output_args,
                                        const std::string& extension = "avi");

// Decodes every frame of a file to raw pictures of pix_fmt ("rgb24",
// "yuv410p", ...), frame after frame, with no frames dropped or repeated.
std::vector<std::uint8_t> ffmpeg_decode(const std::vector<std::uint8_t>& file, const std::string& pix_fmt,
                                        const std::string& extension = "avi");

}  // namespace testkit
