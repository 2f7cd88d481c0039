#include "data/platform.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace qb {
namespace fs = std::filesystem;

namespace {

const char* env(const char* name) { return std::getenv(name); }

// An absolute folder, created when missing; an empty path when that fails.
fs::path ensure_folder(const fs::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return {};
    return folder;
}

// The value of an environment variable as a path; "." when unset.
fs::path fallback(const char* variable) {
    const char* value = env(variable);
    return value ? fs::path(value) : fs::path(".");
}

fs::path data_home() {
    if (const char* xdg = env("XDG_DATA_HOME"); xdg && *xdg) {
        if (auto folder = ensure_folder(xdg); !folder.empty()) return folder;
    }
    if (const char* home = env("HOME"); home && *home) {
        if (auto folder = ensure_folder(fs::path(home) / ".local" / "share"); !folder.empty())
            return folder;
    }
    return {};
}

// XDG_PICTURES_DIR from user-dirs.dirs, a shell fragment of lines like
// XDG_PICTURES_DIR="$HOME/Pictures". Only "$HOME/..." and absolute values are
// valid there; anything else is ignored, as xdg-user-dirs does.
fs::path xdg_pictures(const fs::path& home) {
    fs::path config = home / ".config";
    if (const char* c = env("XDG_CONFIG_HOME"); c && *c && fs::path(c).is_absolute()) config = c;
    std::ifstream file(config / "user-dirs.dirs");
    std::stringstream text;
    text << file.rdbuf();
    return pictures_entry(text.str(), home);
}

}  // namespace

fs::path pictures_entry(const std::string& user_dirs, const fs::path& home) {
    std::istringstream file(user_dirs);
    const std::string key = "XDG_PICTURES_DIR=";
    std::string line;
    while (std::getline(file, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value == "$HOME") return home;
        if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

namespace {

fs::path pictures_home() {
    const char* home = env("HOME");
    if (!home || !fs::path(home).is_absolute()) return {};
    if (auto named = xdg_pictures(home); !named.empty()) {
        if (auto folder = ensure_folder(named); !folder.empty()) return folder;
    }
    return ensure_folder(fs::path(home) / "Pictures");
}

}  // namespace

fs::path user_data_dir() {
    fs::path base = data_home();
    if (base.empty()) base = fallback("APPDATA");
    return base / "tarnek";
}

fs::path pictures_dir() {
    fs::path folder = pictures_home();
    if (folder.empty()) folder = fallback("USERPROFILE");
    return folder;
}

void init_platform() { std::setlocale(LC_CTYPE, "C.UTF-8"); }

void* reserve_pages(std::uint64_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

std::uint64_t reservable(std::uint64_t wanted, unsigned share) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    // The address space in use: the first field of statm, in pages.
    const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
    std::uint64_t pages = 0;
    std::ifstream statm("/proc/self/statm");
    if (!(statm >> pages)) return wanted;
    const std::uint64_t used = pages * page;
    const std::uint64_t room = limit.rlim_cur > used ? std::uint64_t(limit.rlim_cur) - used : 0;
    const std::uint64_t part = room / std::max(share, 1u) / page * page;
    return std::min(wanted, std::max(part, page));
}

bool commit_pages(void* address, std::uint64_t size) {
    if (!address) return false;
    // Like a Windows commit, every page that holds a byte of the range is
    // committed, so the range need not start on a page boundary.
    const auto start = std::uintptr_t(address);
    if (size > UINTPTR_MAX - start) return false;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = start & ~(page - 1);
    const auto end = start + size;
    return mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE) == 0;
}

void release_pages(void* address, std::uint64_t size) {
    if (!address) return;
    munmap(address, size);
}

}  // namespace qb
