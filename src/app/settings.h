#pragma once
// The settings file registry.txt in the per-user folder: one "key=value" line
// per entry, in key order.
#include <filesystem>
#include <map>
#include <string>

namespace app {

using Settings = std::map<std::string, std::string>;

std::filesystem::path registry_path();

// Merges the file into the map; a missing or unreadable file changes nothing.
void load_registry(Settings& settings, const std::filesystem::path& path);
// Merges the text of such a file: "key=value" lines, a line without "=" skipped.
void read_registry_text(Settings& settings, const std::string& text);

// Applies TARNEK_SET's text: "key=value" pieces separated by ";".
void apply_overrides(Settings& settings, const std::string& text);

// Writes the map through a temporary file renamed into place. Entries that
// would not read back as written (a key with "=", a line break in a key or
// value) are left out, with one line on standard error. False when the file
// could not be written.
bool write_registry(const Settings& settings, const std::filesystem::path& path);

// The per-iteration save check of interactive runs: when the map differs from
// the saved copy, writes it and takes a new copy. A failed write is reported
// once and counts as saved until the map changes again.
class RegistrySaver {
public:
    RegistrySaver(std::filesystem::path path, const Settings& saved) : path_(std::move(path)), saved_(saved) {}
    // True when a write was made and succeeded.
    bool check(const Settings& settings);
    const Settings& saved() const { return saved_; }

private:
    std::filesystem::path path_;
    Settings saved_;
    bool failure_reported_ = false;
};

}  // namespace app
