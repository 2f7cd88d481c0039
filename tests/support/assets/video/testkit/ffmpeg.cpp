/*
 * Runs ffmpeg as a child process and exchanges files with it through a temporary directory. Both
 * entry points build an argument list, run_ffmpeg adds the common options and turns a non-zero
 * exit into an exception carrying the log, and the output file is then read back whole.
 */
#include "testkit/ffmpeg.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testkit/temp_dir.h"

namespace testkit {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& output_file) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call; execvp needs the null at the end.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = output_file.empty() ? open("/dev/null", O_WRONLY)
                                            : open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves the stdio buffers copied from the parent unflushed. The parent sees 127
        // here and when execvp fails.
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) return {};
    ProcessResult result;
    // A child ended by a signal has no exit status and reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.user_seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
    result.system_seconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    return result;
}

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void run_ffmpeg(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"});
    const std::string log = (dir / "ffmpeg.log").string();
    const ProcessResult result = run_process(args, log);
    if (result.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + read_text(log));
}

}  // namespace

std::vector<std::uint8_t> ffmpeg_encode(const std::string& lavfi_source, int frames,
                                        const std::vector<std::string>& output_args, const std::string& extension) {
    TempDir dir;
    const std::string out = (dir / ("out." + extension)).string();
    // ffmpeg applies options to the next file named, so the input options come before -i and
    // output_args just before the output path.
    std::vector<std::string> args = {"-f", "lavfi", "-i", lavfi_source, "-frames:v", std::to_string(frames)};
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(out);
    run_ffmpeg(dir, args);
    return read_file(out);
}

std::vector<std::uint8_t> ffmpeg_decode(const std::vector<std::uint8_t>& file, const std::string& pix_fmt,
                                        const std::string& extension) {
    TempDir dir;
    const std::string in = dir.write("in." + extension, file).string();
    const std::string out = (dir / "out.raw").string();
    // Raw video has no heads between frames: a 64x48 rgb24 frame is 9216 bytes, then the next
    // follows.
    run_ffmpeg(dir, {"-i", in, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", pix_fmt, out});
    return read_file(out);
}

}  // namespace testkit
