/*
 * Looks up tools on PATH, runs shell commands for their output and quotes words so that the shell
 * takes them literally.
 */
#include "testkit/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace testkit {

bool have_tool(std::string_view tool) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry stands for the current directory in a shell; here it is skipped.
        if (folder.empty()) continue;
        const auto candidate = std::filesystem::path(folder) / tool;
        // With an error code, a folder that cannot be examined counts as no match and does not
        // throw.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::optional<std::string> capture(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal gives nothing either, even if it had already written output.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::string shell_quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace testkit
