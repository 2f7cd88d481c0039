#pragma once
// The data world: every objects file of a run, loaded once at start-up and
// read-only afterwards, answering look-ups by file key, GUID, stored
// reference, and class path with name.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/contents.h"
#include "data/objects_file.h"

namespace qb {

// The handle of one object of the loaded data. A null file means no object.
struct ObjectRef {
    const ObjectsFile* file = nullptr;
    std::uint32_t index = 0;

    explicit operator bool() const { return file != nullptr; }
    const ObjectInfo& info() const { return file->objects[index]; }
    friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

class World {
public:
    // Loads the data folder's objects files, the add-on files given (the
    // front end's TARNEK_ADDONS and --addon) and the core module's
    // resources. A malformed data-folder or add-on file ends construction
    // with its FormatError.
    explicit World(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& addons = {});

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Parses bytes as an objects file held under the key name (replacing a
    // file of that key). With override its GUIDs replace known ones;
    // otherwise only unknown GUIDs are entered. On a parse error the world is
    // unchanged.
    void add(const std::string& name, std::vector<std::uint8_t> bytes, bool override);

    const ObjectsFile* file(const std::string& key) const;
    ObjectRef by_guid(const Guid& guid) const;
    ObjectRef resolve(const ObjectsFile& file, const Reference& ref) const;
    // The first object, files in key order and objects in table order, whose
    // class path and name equal the given ones exactly.
    ObjectRef find(const std::string& class_path, const std::string& name) const;

    // A number no other world of this process has had, renewed whenever a
    // file is added: the key of tables that other layers derive from a
    // world and cache (a later world at the same address is told apart).
    std::uint64_t serial() const { return serial_; }

    // The slot, one per tag (an address the deriving layer owns), where a
    // higher layer keeps a table it derives from this world, so the table is
    // destroyed with the world and no process-wide cache outlives it. Empty
    // until filled; the layer guards the slot's contents with its own lock.
    std::shared_ptr<void>& derived(const void* tag) const;

    std::filesystem::path folder;
    std::map<std::string, std::unique_ptr<ObjectsFile>> files;
    std::map<Guid, ObjectRef> guids;

private:
    std::uint64_t serial_ = 0;
    mutable std::mutex derived_lock_;
    mutable std::map<const void*, std::shared_ptr<void>> derived_;

    void enter(const std::string& key, std::unique_ptr<ObjectsFile> file, bool override);
};

// The add-on file paths of a TARNEK_ADDONS text (";"-separated, empty pieces
// skipped).
std::vector<std::filesystem::path> addon_paths(const std::string& text);

// A file's whole content; no bytes when it cannot be opened.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace qb
