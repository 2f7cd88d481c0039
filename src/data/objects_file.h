#pragma once
// The engine's loading reader of objects files: parses the header once, keeps
// the file's bytes (mapped, or held in memory) and reads data records,
// children and extended-data payloads on demand. It checks only what it needs; the exact model
// (objects_model.h) is the validating reader. Also the writer's front door for
// the files the engine makes (recordings) and the maker of new GUIDs.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/contents.h"
#include "data/file_bytes.h"

namespace qb {

// One row of an object table.
struct ObjectInfo {
    std::string name;        // string rule: one final NUL dropped
    std::string class_path;  // likewise
    Guid guid;               // zero below info version 2
    bool flag = false;       // false below info version 3
    std::uint32_t stamp = 0;  // 0 below info version 3
    std::uint32_t flags = 0;  // 0 below info version 4; bit 1 (value 2) marks packed contents
    std::uint32_t data_offset = 0;  // absolute offset of the data record
};

// A file's object table. Opening the file walks every row and checks all
// that reading it takes; the rows themselves (names and class paths) are
// made on the first look at them, so a world of hundreds of thousands of
// objects does not build them all before it needs them. The count and each
// row's GUID are known without that. Safe to read from several threads.
class ObjectTable {
public:
    ObjectTable() = default;
    ObjectTable(const ObjectTable& other);
    ObjectTable(ObjectTable&& other) noexcept;
    ObjectTable& operator=(const ObjectTable& other);
    ObjectTable& operator=(ObjectTable&& other) noexcept;

    std::size_t size() const { return guid_at_.size(); }
    bool empty() const { return guid_at_.empty(); }
    const ObjectInfo& operator[](std::size_t i) const { return rows()[i]; }
    const ObjectInfo& at(std::size_t i) const { return rows().at(i); }
    const ObjectInfo& front() const { return rows().front(); }
    const ObjectInfo& back() const { return rows().back(); }
    const ObjectInfo* begin() const { return rows().data(); }
    const ObjectInfo* end() const { return rows().data() + size(); }

    // Row i's GUID, read without making the rows.
    Guid guid(std::size_t i) const {
        Guid g;
        if (guid_at_[i] != 0) std::memcpy(g.bytes.data(), header_.data() + guid_at_[i], g.bytes.size());
        return g;
    }

private:
    friend class ObjectsFile;

    const std::vector<ObjectInfo>& rows() const {
        if (!made_.load(std::memory_order_acquire)) make_rows();
        return rows_;
    }
    void make_rows() const;

    ByteView header_;  // the header block, in the file's bytes
    std::uint64_t first_row_ = 0;  // where the rows begin in it
    // Per row, where its GUID lies in the header block; 0 for a row
    // without one (no row starts the block).
    std::vector<std::uint32_t> guid_at_;
    mutable std::atomic<bool> made_{false};
    mutable std::mutex making_;
    mutable std::vector<ObjectInfo> rows_;
};

class ObjectsFile {
public:
    static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

    // An object's data record.
    struct ObjectData {
        struct EX {
            Bytes name;  // raw, a final NUL included when stored
            std::uint32_t offset = 0;
        };
        Bytes contents;  // unpacked when the object's flags say packed
        Bytes links;
        Bytes children;
        std::vector<EX> ex;
    };

    struct ExPayload {
        std::uint8_t kind = 0;
        Bytes bytes;
    };

    // Parses the file; throws FormatError.
    explicit ObjectsFile(Bytes bytes);
    // Parses a file's bytes, which the file keeps alive (copies share them).
    // A file with a name puts it before its messages, and the object's name
    // before those of a record that cannot be read: "<name>: <object>: ...".
    explicit ObjectsFile(std::shared_ptr<const FileBytes> bytes, std::string name = {});

    // The whole file.
    ByteView bytes() const { return source_->view(); }
    // How messages name the file; empty for bytes that came from no file.
    const std::string& name() const { return name_; }

    // Each read below uses a cursor of its own, so a file may be read from
    // several threads at once.
    //
    // A data record is read (and unpacked) once per file: every object that
    // names the same record shares the result, which lives as long as the
    // file. A record that cannot be read raises the same FormatError on
    // every call.
    const ObjectData& object_data(const ObjectInfo& info) const;
    // The local indices the children bytes list, in stored order.
    static std::vector<std::uint32_t> children(const ObjectData& data);
    // The same of an object of this file; a record or a children block that
    // cannot be read raises FormatError "<name>: <object>: ...", as
    // object_data does.
    std::vector<std::uint32_t> children(const ObjectInfo& info) const;
    // Per object, the index of the (last) object listing it as a child, or
    // kNoParent; raises as children does.
    std::vector<std::uint32_t> parents() const;
    ExPayload ex_payload(const ObjectData::EX& entry) const;
    // The first entry whose name is `name`, with or without one trailing NUL.
    std::optional<ExPayload> ex_payload(const ObjectData& data, std::string_view name) const;

    std::uint8_t format = 0;
    ObjectInfo agent;
    ObjectTable objects;
    std::vector<Guid> pool;  // empty unless the file stores a GUID pool

private:
    // The records read so far, by offset and packing. A copy of the file
    // starts with none; a move takes them along.
    class Records {
    public:
        Records() = default;
        Records(const Records&) {}
        Records& operator=(const Records&) {
            state_ = std::make_unique<State>();
            return *this;
        }
        Records(Records&& other) : state_(std::exchange(other.state_, std::make_unique<State>())) {}
        Records& operator=(Records&& other) {
            state_ = std::exchange(other.state_, std::make_unique<State>());
            return *this;
        }

        template <class Read>
        const ObjectData& get(std::uint64_t key, Read&& read) const;

    private:
        struct Entry {
            std::optional<ObjectData> data;
            std::exception_ptr error;  // a FormatError
        };
        struct State {
            std::mutex mutex;
            std::unordered_map<std::uint64_t, Entry> entries;
        };
        std::unique_ptr<State> state_ = std::make_unique<State>();
    };

    void parse();
    ObjectData read_object_data(const ObjectInfo& info) const;

    std::shared_ptr<const FileBytes> source_;
    std::string name_;
    Records records_;
};

// The text of a data error that names its file first, "<file>: <what>:
// <reason>": `what` names the object, or is a reader's own words that name
// it, and `reason` is the error's message. A reason that already begins with
// the file's name (object_data names it) loses that beginning, and one that
// then begins with `what` loses that too, so each is said once. An empty
// `what` is left out, and so is the name of a file that has none.
std::string error_in_file(const ObjectsFile& file, std::string_view what, std::string_view reason);

// Rethrows an error as error_in_file names it, of the same kind: a
// FormatError (or its ObsoleteCompression and FileError) stays one, any
// other error becomes a std::runtime_error.
[[noreturn]] void rethrow_in_file(const ObjectsFile& file, std::string_view what, const std::exception& e);

// One object for write_objects_file. `contents` is stored as it is: already
// packed when `flags` has bit 1 (value 2) set.
struct NewObject {
    std::string name;  // Latin-1
    std::string class_path;
    Guid guid;
    Bytes contents;
    Bytes links;
    Bytes children;
    std::uint32_t flags = 0;
};

// The bytes of a new objects file; throws qbo::Error from the exact writer.
Bytes write_objects_file(std::string_view agent_name, const Guid& file_guid,
                         const std::vector<NewObject>& objects);

// A random GUID from one process-wide generator; not to be called from two
// threads at once.
Guid new_guid();

}  // namespace qb
