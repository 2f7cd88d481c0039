/*
 * Keeps a settings map and its text file in step. Reading merges lines into the map, so a key that
 * appears again takes the later value and keys the text lacks stay as they were. Saving writes a
 * neighbouring temporary file first and renames it over the target, so a write that fails on the
 * way leaves the previous file in place. RegistrySaver decides when to save by comparing whole
 * maps.
 */
#include "app/settings.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "data/platform.h"

namespace app {

std::filesystem::path registry_path() { return qb::user_data_dir() / "registry.txt"; }

void load_registry(Settings& settings, const std::filesystem::path& path) {
    // Binary mode passes carriage returns through unchanged; read_registry_text strips them from
    // the line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    read_registry_text(settings, text.str());
}

void read_registry_text(Settings& settings, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // The first '=' splits the line, so a value may hold more of them: "a=b=c" gives key "a"
        // and value "b=c".
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

void apply_overrides(Settings& settings, const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t semi = text.find(';', pos);
        std::size_t end = semi == std::string::npos ? text.size() : semi;
        // This search can run past the current piece: in "a;b=1" it finds index 3 while the piece
        // ends at 1, so "a" is skipped.
        std::size_t eq = text.find('=', pos);
        if (eq != std::string::npos && eq < end) settings[text.substr(pos, eq - pos)] = text.substr(eq + 1, end - eq - 1);
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
}

namespace {

bool round_trips(const std::string& key, const std::string& value) {
    return key.find_first_of("=\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

bool write_registry(const Settings& settings, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return false;
    std::filesystem::path temp = path;
    temp += ".tmp";
    std::size_t skipped = 0;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const auto& [key, value] : settings) {
            // Such an entry would come back split differently, or as several
            // entries: a way to plant settings through a value.
            if (!round_trips(key, value)) {
                ++skipped;
                continue;
            }
            out << key << '=' << value << '\n';
        }
        // Flushing brings buffered write errors out before the check; the end of the block then
        // closes the file ahead of the rename.
        out.flush();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    if (skipped) std::fprintf(stderr, "settings: %zu entries not saved (line break or '=' in a key)\n", skipped);
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

bool RegistrySaver::check(const Settings& settings) {
    if (settings == saved_) return false;
    saved_ = settings;
    if (write_registry(settings, path_)) {
        failure_reported_ = false;
        return true;
    }
    if (!failure_reported_) std::fprintf(stderr, "cannot save settings to %s\n", path_.string().c_str());
    failure_reported_ = true;
    return false;
}

}  // namespace app
