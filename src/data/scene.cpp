#include "data/scene.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "data/byte_order.h"
#include "data/file_bytes.h"
#include "data/pe_resources.h"
#include "data/read_faults.h"

namespace qb {
namespace fs = std::filesystem;

namespace {

struct LoadEntry {
    std::string sort_name;  // the file name upper-cased byte by byte
    fs::path path;
    std::string shown;  // how messages name the file
};

LoadEntry load_entry(const fs::path& path, std::string shown) {
    std::string name = path.filename().string();
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return {std::move(name), path, std::move(shown)};
}

std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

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
        if (entry.path().extension() == fs::path(".QBObjects"))
            load.push_back(load_entry(entry.path(), entry.path().filename().string()));
    }
    for (const auto& path : addons) load.push_back(load_entry(path, path.string()));

    std::sort(load.begin(), load.end(), [](const LoadEntry& a, const LoadEntry& b) {
        if (a.sort_name != b.sort_name) return a.sort_name < b.sort_name;
        return a.path < b.path;
    });

    // Every table is read before any GUID is entered, so the GUID table is
    // sized once.
    std::vector<std::unique_ptr<ObjectsFile>> parsed;
    std::size_t objects = 0;
    for (const auto& entry : load) {
        parsed.push_back(std::make_unique<ObjectsFile>(FileBytes::open(entry.path, entry.shown), entry.shown));
        objects += parsed.back()->objects.size();
    }
    guids.reserve(objects);
    for (std::size_t i = 0; i < load.size(); ++i) enter(load[i].path.stem().string(), std::move(parsed[i]), true);

    // A missing core module (or a link to nothing) is skipped; anything else
    // of that name must be a file that can be read.
    const fs::path core = folder.parent_path() / "Engine" / "Core.ModuleDLL";
    std::error_code ec;
    if (fs::status(core, ec).type() == fs::file_type::not_found) return;
    const auto module = FileBytes::open(core, core.string());
    for (auto& image : pe_qbobjects_resources(module->view())) {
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
        guids.erase_file(old);
    }
    // Within one file the first object carrying a GUID owns it; objects
    // without one all carry the zero GUID, which takes part like any other.
    const auto& objects = file->objects;
    if (override) {
        // Walking backwards, the first object of the file is written last.
        for (std::uint32_t i = std::uint32_t(objects.size()); i-- > 0;)
            guids.assign(objects[i].guid, ObjectRef{file.get(), i});
    } else {
        for (std::uint32_t i = 0; i < objects.size(); ++i)
            guids.add(objects[i].guid, ObjectRef{file.get(), i});
    }
    files.insert_or_assign(key, std::move(file));
    serial_ = next_serial();
}

// ---- the GUID table -------------------------------------------------------------

namespace {

// A full mix of 64 bits (MurmurHash3's finaliser): every input bit moves
// about half of the output bits.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// Stored GUIDs may differ in a few bytes only: every byte takes part.
std::uint64_t guid_hash(const Guid& g) {
    return mix(load_le64(g.bytes.data()) ^ mix(load_le64(g.bytes.data() + 8)));
}

constexpr std::size_t kFirstSlots = 1024;

}  // namespace

std::size_t GuidTable::slot_of(const Guid& g, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash & 0xFFFFFFFF00000000ull;
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) return i;
        if ((slot & 0xFFFFFFFF00000000ull) == tag && entries_[(slot & 0xFFFFFFFF) - 1].guid == g) return i;
    }
}

const ObjectRef* GuidTable::find(const Guid& g) const {
    if (entries_.empty()) return nullptr;
    const std::uint64_t slot = slots_[slot_of(g, guid_hash(g))];
    return slot == 0 ? nullptr : &entries_[(slot & 0xFFFFFFFF) - 1].ref;
}

void GuidTable::reserve(std::size_t count) {
    entries_.reserve(count);
    std::size_t slots = kFirstSlots;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) rebuild(slots);
}

void GuidTable::assign(const Guid& g, const ObjectRef& ref) { insert(g, ref, true); }

void GuidTable::add(const Guid& g, const ObjectRef& ref) { insert(g, ref, false); }

void GuidTable::insert(const Guid& g, const ObjectRef& ref, bool replace) {
    // At most half full, so probes stay short and always end.
    if (2 * (entries_.size() + 1) > slots_.size()) rebuild(std::max(kFirstSlots, 2 * slots_.size()));
    const std::uint64_t hash = guid_hash(g);
    const std::size_t i = slot_of(g, hash);
    if (slots_[i] != 0) {
        if (replace) entries_[(slots_[i] & 0xFFFFFFFF) - 1].ref = ref;
        return;
    }
    entries_.push_back({g, ref});
    slots_[i] = (hash & 0xFFFFFFFF00000000ull) | entries_.size();
}

void GuidTable::erase_file(const ObjectsFile* file) {
    std::erase_if(entries_, [file](const Entry& e) { return e.ref.file == file; });
    rebuild(slots_.size());
}

void GuidTable::rebuild(std::size_t slot_count) {
    slots_.assign(slot_count, 0);
    const std::size_t mask = slot_count - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const std::uint64_t hash = guid_hash(entries_[e].guid);
        std::size_t i = std::size_t(hash) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = (hash & 0xFFFFFFFF00000000ull) | (e + 1);
    }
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
    const ObjectRef* ref = guids.find(guid);
    return ref ? *ref : ObjectRef{};
}

ObjectRef World::resolve(const ObjectsFile& file, const Reference& ref) const {
    if (ref.kind == Reference::kLocal && ref.index < file.objects.size()) return {&file, ref.index};
    if (ref.kind != Reference::kPool || ref.index >= file.pool.size()) return {};
    const Guid& guid = file.pool[ref.index];
    const ObjectRef found = by_guid(guid);
    // A zero GUID is the stored form of "no object", not a lost one.
    if (!found && !guid.is_zero())
        warn((file.name().empty() ? std::string("objects file") : file.name()) + ": a reference to GUID " +
             guid.str() + " names no object (dropped)");
    return found;
}

void World::warn(const std::string& text) const {
    {
        const std::lock_guard<std::mutex> lock(warned_lock_);
        if (!warned_.insert(text).second) return;
    }
    std::fprintf(stderr, "warning: %s\n", text.c_str());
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
