/*
 * Measures one channel of a raw recording by running sox through the shell and picking three
 * labelled figures out of its text report. A failed command or an absent label gives an empty
 * result, not a partial one.
 */
#include "testkit/sox.h"

#include <sstream>
#include <string>

#include "testkit/command.h"

namespace testkit {

namespace {

std::optional<double> field(const std::string& text, const std::string& label) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The label must begin the line; a line that merely contains it is passed over.
        if (line.rfind(label, 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // stod skips the blanks that pad the figure after the colon, and throws if no number
        // follows.
        return std::stod(line.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

std::optional<SoxStat> sox_stat(const std::filesystem::path& raw, int channel, int rate) {
    // stat reports on standard error.
    const std::string command = "sox -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c 2 -L " +
                                shell_quote(raw.string()) + " -n remix " + std::to_string(channel) + " stat 2>&1";
    const std::optional<std::string> out = capture(command);
    if (!out) return std::nullopt;
    const auto maximum = field(*out, "Maximum amplitude");
    const auto rms = field(*out, "RMS     amplitude");
    const auto rough = field(*out, "Rough   frequency");
    if (!maximum || !rms || !rough) return std::nullopt;
    return SoxStat{*maximum, *rms, *rough};
}

}  // namespace testkit
