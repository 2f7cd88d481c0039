#include "data/scene.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <utility>

#include "data/pe_resources.h"
#include "data/read_faults.h"

namespace qb {
namespace fs = std::filesystem;

namespace {

struct LoadEntry {
    std::string sort_name;  // the file name upper-cased byte by byte
    fs::path path;
};

LoadEntry load_entry(const fs::path& path) {
    std::string name = path.filename().string();
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return {std::move(name), path};
}

std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

std::vector<std::uint8_t> read_file(const fs::path& path) {
    // One sized read: start-up reads hundreds of megabytes this way.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec) {
        bytes.resize(std::size_t(size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    }
    // Files that grew meanwhile, or whose size the system does not know,
    // are read on to their end.
    std::uint8_t buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return {};
    return bytes;
}

std::vector<fs::path> addon_paths(const std::string& text) {
    std::vector<fs::path> paths;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) paths.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

World::World(const fs::path& data_folder, const std::vector<fs::path>& addons) : folder(data_folder), serial_(next_serial()) {
    std::vector<LoadEntry> load;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == fs::path(".QBObjects")) load.push_back(load_entry(entry.path()));
    }
    for (const auto& path : addons) load.push_back(load_entry(path));

    std::sort(load.begin(), load.end(), [](const LoadEntry& a, const LoadEntry& b) {
        if (a.sort_name != b.sort_name) return a.sort_name < b.sort_name;
        return a.path < b.path;
    });

    for (const auto& entry : load) {
        auto file = std::make_unique<ObjectsFile>(read_file(entry.path));
        enter(entry.path.stem().string(), std::move(file), true);
    }

    const fs::path core = folder.parent_path() / "Engine" / "Core.ModuleDLL";
    std::error_code ec;
    if (!fs::exists(core, ec)) return;
    for (auto& image : pe_qbobjects_resources(read_file(core))) {
        try {
            // The resource names itself: its key is its transfer agent's name.
            const std::string key = ObjectsFile(image).agent.name;
            if (files.contains(key)) continue;
            add(key, std::move(image), false);
        } catch (const std::exception& e) {
            rethrow_out_of_memory(e);
            // A bad resource of the core module is skipped; the rest still load.
        }
    }
}

void World::add(const std::string& name, std::vector<std::uint8_t> bytes, bool override) {
    enter(name, std::make_unique<ObjectsFile>(std::move(bytes)), override);
}

void World::enter(const std::string& key, std::unique_ptr<ObjectsFile> file, bool override) {
    // A replaced file is released, so no GUID may keep naming it: its GUIDs
    // that the new file does not define are dropped.
    if (auto held = files.find(key); held != files.end()) {
        const ObjectsFile* old = held->second.get();
        std::erase_if(guids, [old](const auto& entry) { return entry.second.file == old; });
    }
    // Within one file the first object carrying a GUID owns it; objects
    // without one all carry the zero GUID, which takes part like any other.
    const auto& objects = file->objects;
    if (override) {
        // Walking backwards, the first object of the file is written last.
        for (std::uint32_t i = std::uint32_t(objects.size()); i-- > 0;)
            guids.insert_or_assign(objects[i].guid, ObjectRef{file.get(), i});
    } else {
        for (std::uint32_t i = 0; i < objects.size(); ++i)
            guids.emplace(objects[i].guid, ObjectRef{file.get(), i});
    }
    files.insert_or_assign(key, std::move(file));
    serial_ = next_serial();
}

std::shared_ptr<void>& World::derived(const void* tag) const {
    // Nodes of a map stay where they are, so the slot outlives the lock.
    std::lock_guard lock(derived_lock_);
    return derived_[tag];
}

const ObjectsFile* World::file(const std::string& key) const {
    auto it = files.find(key);
    return it == files.end() ? nullptr : it->second.get();
}

ObjectRef World::by_guid(const Guid& guid) const {
    auto it = guids.find(guid);
    return it == guids.end() ? ObjectRef{} : it->second;
}

ObjectRef World::resolve(const ObjectsFile& file, const Reference& ref) const {
    if (ref.kind == Reference::kLocal && ref.index < file.objects.size()) return {&file, ref.index};
    if (ref.kind == Reference::kPool && ref.index < file.pool.size()) return by_guid(file.pool[ref.index]);
    return {};
}

ObjectRef World::find(const std::string& class_path, const std::string& name) const {
    for (const auto& [key, file] : files) {
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const auto& info = file->objects[i];
            if (info.class_path == class_path && info.name == name) return {file.get(), i};
        }
    }
    return {};
}

}  // namespace qb
