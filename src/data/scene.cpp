#include "data/scene.h"

#include <algorithm>
#include <atomic>
#include <bit>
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
    std::vector<std::string> keys;
    keys.reserve(load.size());
    for (const auto& entry : load) keys.push_back(entry.path.stem().string());
    std::vector<std::string> sorted_keys = keys;
    std::sort(sorted_keys.begin(), sorted_keys.end());
    if (std::adjacent_find(sorted_keys.begin(), sorted_keys.end()) == sorted_keys.end()) {
        // No file replaces another: all the GUIDs go in at once.
        std::vector<const ObjectsFile*> entered;
        entered.reserve(parsed.size());
        for (const auto& file : parsed) entered.push_back(file.get());
        guids.assign_files(entered);
        for (std::size_t i = 0; i < load.size(); ++i) files.emplace(std::move(keys[i]), std::move(parsed[i]));
        serial_ = next_serial();
    } else {
        guids.reserve(objects);
        for (std::size_t i = 0; i < load.size(); ++i) enter(keys[i], std::move(parsed[i]), true);
    }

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
            guids.assign(objects.guid(i), ObjectRef{file.get(), i});
    } else {
        for (std::uint32_t i = 0; i < objects.size(); ++i) guids.add(objects.guid(i), ObjectRef{file.get(), i});
    }
    files.insert_or_assign(key, std::move(file));
    serial_ = next_serial();
}

// ---- the GUID table -------------------------------------------------------------

namespace {

// A full mix of 64 bits (MurmurHash3's finaliser): every input bit moves
// about half of the output bits.
[[gnu::always_inline]] inline std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// Stored GUIDs may differ in a few bytes only: every byte takes part.
// Inlined: start-up hashes hundreds of thousands of GUIDs, each several times.
[[gnu::always_inline]] inline std::uint64_t guid_hash(const Guid& g) {
    return mix(load_le64(g.bytes.data()) ^ mix(load_le64(g.bytes.data() + 8)));
}

constexpr std::size_t kFirstSlots = 1024;

}  // namespace

inline std::uint32_t GuidTable::tag_of(std::uint64_t hash) const {
    return index_bits_ >= 32 ? 0 : std::uint32_t(hash >> 32) & (~std::uint32_t{0} << index_bits_);
}

inline std::size_t GuidTable::entry_of(std::uint32_t slot) const {
    const std::uint32_t index_mask = index_bits_ >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << index_bits_) - 1;
    return (slot & index_mask) - 1;
}

[[gnu::always_inline]] inline std::size_t GuidTable::slot_of(const Guid& g, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    const std::uint32_t tag_mask = tag_of(~std::uint64_t{0});
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) return i;
        if ((slot & tag_mask) == tag && entries_[entry_of(slot)].guid == g) return i;
    }
}

const ObjectRef* GuidTable::find(const Guid& g) const {
    if (entries_.empty()) return nullptr;
    const std::uint32_t slot = slots_[slot_of(g, guid_hash(g))];
    return slot == 0 ? nullptr : &entries_[entry_of(slot)].ref;
}

void GuidTable::reserve(std::size_t count) {
    entries_.reserve(count);
    std::size_t slots = kFirstSlots;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) rebuild(slots);
}

void GuidTable::assign_files(const std::vector<const ObjectsFile*>& files) {
    if (!entries_.empty()) {
        for (const ObjectsFile* file : files)
            for (std::uint32_t i = std::uint32_t(file->objects.size()); i-- > 0;)
                assign(file->objects.guid(i), ObjectRef{file, i});
        return;
    }
    std::size_t count = 0;
    for (const ObjectsFile* file : files) count += file->objects.size();
    if (count == 0) return;
    reserve(count);

    // Assigning files in turn, objects last to first, leaves each GUID to
    // the first object carrying it in the last file carrying it: walking
    // files last to first and objects first to last, the first one seen
    // keeps it. Entered in that order, each GUID would wait on a slot far
    // from the last one's; so the entries are first sorted by their slot's
    // bucket of 1024 slots (4 KiB), keeping the walk's order within a
    // bucket, and go in bucket after bucket.
    const std::size_t mask = slots_.size() - 1;
    const int shift = std::min(index_bits_, 10);
    const auto bucket = [&](const Guid& g) { return (std::size_t(guid_hash(g)) & mask) >> shift; };
    std::vector<std::size_t> next((std::size_t{1} << (index_bits_ - shift)) + 1, 0);
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const auto& objects = (*file)->objects;
        for (std::uint32_t i = 0; i < objects.size(); ++i) ++next[bucket(objects.guid(i)) + 1];
    }
    for (std::size_t b = 1; b < next.size(); ++b) next[b] += next[b - 1];
    entries_.resize(count);
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const auto& objects = (*file)->objects;
        for (std::uint32_t i = 0; i < objects.size(); ++i) {
            const Guid g = objects.guid(i);
            entries_[next[bucket(g)]++] = {g, ObjectRef{*file, i}};
        }
    }

    std::size_t kept = 0;
    for (std::size_t e = 0; e < count; ++e) {
        const Entry entry = entries_[e];
        const std::uint64_t hash = guid_hash(entry.guid);
        const std::size_t i = slot_of(entry.guid, hash);
        if (slots_[i] != 0) continue;  // seen first in the walk
        entries_[kept++] = entry;
        slots_[i] = tag_of(hash) | std::uint32_t(kept);
    }
    entries_.resize(kept);
}

void GuidTable::assign(const Guid& g, const ObjectRef& ref) { insert(g, ref, true); }

void GuidTable::add(const Guid& g, const ObjectRef& ref) { insert(g, ref, false); }

void GuidTable::insert(const Guid& g, const ObjectRef& ref, bool replace) {
    // At most half full, so probes stay short and always end.
    if (2 * (entries_.size() + 1) > slots_.size()) rebuild(std::max(kFirstSlots, 2 * slots_.size()));
    const std::uint64_t hash = guid_hash(g);
    const std::size_t i = slot_of(g, hash);
    if (slots_[i] != 0) {
        if (replace) entries_[entry_of(slots_[i])].ref = ref;
        return;
    }
    entries_.push_back({g, ref});
    slots_[i] = tag_of(hash) | std::uint32_t(entries_.size());
}

void GuidTable::erase_file(const ObjectsFile* file) {
    std::erase_if(entries_, [file](const Entry& e) { return e.ref.file == file; });
    rebuild(slots_.size());
}

void GuidTable::rebuild(std::size_t slot_count) {
    slots_.assign(slot_count, 0);
    index_bits_ = std::countr_zero(slot_count);
    const std::size_t mask = slot_count - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const std::uint64_t hash = guid_hash(entries_[e].guid);
        std::size_t i = std::size_t(hash) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = tag_of(hash) | std::uint32_t(e + 1);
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

void World::read_error(const std::string& text) const {
    {
        const std::lock_guard<std::mutex> lock(warned_lock_);
        if (!read_errors_.insert(text).second) return;
    }
    std::fprintf(stderr, "error: %s\n", text.c_str());
}

std::uint32_t World::read_errors() const {
    const std::lock_guard<std::mutex> lock(warned_lock_);
    return std::uint32_t(read_errors_.size());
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
