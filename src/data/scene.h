#pragma once
// The data world: every objects file of a run, loaded once at start-up and
// read-only afterwards, answering look-ups by file key, GUID, stored
// reference, and class path with name.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

// The world's map from GUID to object. Start-up enters hundreds of thousands
// of GUIDs: the entries lie in one list and an open-addressing index finds
// them, so an insert allocates nothing and touches a slot and, rarely, an
// entry.
class GuidTable {
public:
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The object of g, or null.
    const ObjectRef* find(const Guid& g) const;
    // Enters g for ref, replacing what it named before.
    void assign(const Guid& g, const ObjectRef& ref);
    // Enters g for ref unless it is known.
    void add(const Guid& g, const ObjectRef& ref);
    // Room for count GUIDs in all, entered without regrowing.
    void reserve(std::size_t count);
    // Enters the GUIDs of every object of the files as assign() would, file
    // after file and each file's objects from last to first, when the table
    // is empty (otherwise it does exactly that). The entries are placed in
    // the order of their slots, so that hundreds of thousands of them do not
    // each wait on a slot far from the last.
    void assign_files(const std::vector<const ObjectsFile*>& files);
    // Forgets every GUID of the file.
    void erase_file(const ObjectsFile* file);

private:
    struct Entry {
        Guid guid;
        ObjectRef ref;
    };
    // Where g is, or the empty slot where it would go.
    std::size_t slot_of(const Guid& g, std::uint64_t hash) const;
    // The bits of a hash that its slots keep, and the entry a slot names.
    std::uint32_t tag_of(std::uint64_t hash) const;
    std::size_t entry_of(std::uint32_t slot) const;
    void insert(const Guid& g, const ObjectRef& ref, bool replace);
    void rebuild(std::size_t slot_count);

    std::vector<Entry> entries_;
    // 0 for an empty slot, else the entry's index + 1 in the low index_bits_
    // bits (the table is at most half full, so it fits) under bits of the
    // hash's upper half, which tell most other GUIDs apart without reading
    // their entry.
    std::vector<std::uint32_t> slots_;
    int index_bits_ = 0;  // log2 of the slot count
};

class World {
public:
    // Loads the data folder's objects files, the add-on files given (the
    // front end's TARNEK_ADDONS and --addon) and the core module's resources. A malformed data-folder
    // or add-on file ends construction with its FormatError, and one that is
    // no regular file or cannot be read with a FileError; both messages
    // begin with the file's name (its path for add-ons and the core module).
    // The files are mapped, not read: only the bytes that readers touch take
    // memory.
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

    // Prints "warning: TEXT" on standard error the first time this world is
    // given TEXT: data that lost something (a reference to no object, a
    // class path of no class) says so once for each object it names. Safe
    // from any thread.
    void warn(const std::string& text) const;
    // Prints "error: TEXT" on standard error the first time this world is
    // given TEXT: a data file that failed to read where the reader passes
    // over what it lost and the run goes on (an image drawn without its
    // texture, a font or a menu area missing). TEXT names the file first
    // (error_in_file). Counted in read_errors(), so that an automated run in
    // which one happened ends with exit code 1. Safe from any thread.
    void read_error(const std::string& text) const;
    std::uint32_t read_errors() const;

    std::filesystem::path folder;
    std::map<std::string, std::unique_ptr<ObjectsFile>> files;
    GuidTable guids;

private:
    std::uint64_t serial_ = 0;
    mutable std::mutex derived_lock_;
    mutable std::map<const void*, std::shared_ptr<void>> derived_;
    mutable std::mutex warned_lock_;
    mutable std::set<std::string> warned_;
    mutable std::set<std::string> read_errors_;

    void enter(const std::string& key, std::unique_ptr<ObjectsFile> file, bool override);
};

// The add-on file paths of a TARNEK_ADDONS text (";"-separated, empty pieces
// skipped).
std::vector<std::filesystem::path> addon_paths(const std::string& text);

}  // namespace qb
