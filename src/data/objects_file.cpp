#include "data/objects_file.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "data/byte_order.h"
#include "data/objects_model.h"

namespace qb {

namespace {

// A read position of its own over a view of the file's bytes, with the
// messages of Contents (positions and sizes are the view's), so that reads
// never copy the file and never share a position.
class Cursor {
public:
    Cursor(ByteView data, std::uint64_t pos) : data_(data) { seek(pos); }

    std::uint64_t pos() const { return pos_; }

    void seek(std::uint64_t p) {
        if (p > data_.size()) throw FormatError("Contents: seek past end");
        pos_ = p;
    }

    std::uint8_t u8() {
        need(1);
        return data_[pos_++];
    }

    std::uint16_t u16() {
        need(2);
        const std::uint16_t v = load_le16(data_.data() + pos_);
        pos_ += 2;
        return v;
    }

    std::uint32_t u32() {
        need(4);
        const std::uint32_t v = load_le32(data_.data() + pos_);
        pos_ += 4;
        return v;
    }

    Guid guid() {
        need(16);
        Guid g;
        std::memcpy(g.bytes.data(), data_.data() + pos_, 16);
        pos_ += 16;
        return g;
    }

    void skip(std::uint64_t n) {
        need(n);
        pos_ += n;
    }

    ByteView block_view() {
        const std::uint32_t n = u32();
        need(n);
        const ByteView view = data_.subspan(std::size_t(pos_), n);
        pos_ += n;
        return view;
    }

    Bytes block() {
        const ByteView view = block_view();
        return Bytes(view.begin(), view.end());
    }

    // Contents::string: one final NUL dropped.
    std::string string() {
        const ByteView view = block_view();
        std::size_t length = view.size();
        if (length >= 1 && view[length - 1] == 0) --length;
        return std::string(reinterpret_cast<const char*>(view.data()), length);
    }

    std::uint64_t sized_end() {
        const std::uint8_t s = u8();
        const std::uint64_t size = s != 0xFF ? s : u32();
        return pos_ + size;
    }

    ChunkHead chunk() {
        ChunkHead head;
        head.id = u8();
        head.end = sized_end();
        return head;
    }

    std::uint64_t remaining() const { return data_.size() - pos_; }

private:
    void need(std::uint64_t n) const {
        if (n > remaining()) throw FormatError(read_message(n, pos_, data_.size()));
    }

    ByteView data_;
    std::uint64_t pos_ = 0;
};

// Stored counts reserve no more than the remaining bytes could hold. A record
// of versions 1 to 4 takes at least 15 bytes (version, size, two block
// lengths, extension size, data offset); records of other versions may be
// shorter and then only cost a regrowth.
constexpr std::uint64_t kMinInfoBytes = 15;
constexpr std::uint64_t kMinEntryBytes = 8;  // name length, payload offset

std::vector<Guid> read_pool(Cursor& in) {
    const std::uint16_t count = in.u16();
    std::vector<Guid> pool;
    pool.reserve(std::min<std::uint64_t>(count, in.remaining() / 16));
    for (std::uint32_t i = 0; i < count; ++i) pool.push_back(in.guid());
    return pool;
}

// One object-info record and its extension, read into *info, or with
// kWalk only walked: every read and every check is the same, and what comes
// back is where the GUID lies (0 for a record without one).
template <bool kWalk>
std::uint32_t object_info(Cursor& in, ObjectInfo* info) {
    std::uint32_t guid_at = 0;
    const std::uint8_t version = in.u8();
    const std::uint64_t end = in.sized_end();
    // Other versions are skipped by their size, not refused.
    if (version >= 1 && version <= 4) {
        if constexpr (kWalk) {
            in.block_view();
            in.block_view();
        } else {
            info->name = in.string();
            info->class_path = in.string();
        }
        if (version >= 2) {
            guid_at = std::uint32_t(in.pos());
            if constexpr (kWalk)
                in.skip(16);
            else
                info->guid = in.guid();
        }
        if (version >= 3) {
            const bool flag = in.u8() != 0;
            const std::uint32_t stamp = in.u32();
            if constexpr (!kWalk) {
                info->flag = flag;
                info->stamp = stamp;
            }
        }
        if (version >= 4) {
            const std::uint32_t flags = in.u32();
            if constexpr (!kWalk) info->flags = flags;
        }
    }
    in.seek(end);
    const std::uint64_t ext_end = in.sized_end();
    const std::uint32_t data_offset = in.u32();
    if constexpr (!kWalk) info->data_offset = data_offset;
    in.seek(ext_end);
    return guid_at;
}

void read_object_info(Cursor& in, ObjectInfo& info) { object_info<false>(in, &info); }

// Where the record's GUID lies: see object_info.
std::uint32_t walk_object_info(Cursor& in) { return object_info<true>(in, nullptr); }

// The same error, of the same kind, with a new message.
[[noreturn]] void rethrow_as(const std::exception& e, const std::string& message) {
    if (dynamic_cast<const ObsoleteCompression*>(&e)) throw ObsoleteCompression(message);
    if (dynamic_cast<const FileError*>(&e)) throw FileError(message);
    if (dynamic_cast<const FormatError*>(&e)) throw FormatError(message);
    throw std::runtime_error(message);
}

// The same error, of the same kind, with a prefix naming where it arose.
[[noreturn]] void rethrow_named(const FormatError& e, const std::string& prefix) { rethrow_as(e, prefix + e.what()); }

// "<name>: " and, for a named object, "<object>: ".
std::string object_prefix(const std::string& file, const ObjectInfo& info) {
    return file + ": " + (info.name.empty() ? std::string() : info.name + ": ");
}

bool name_matches(const Bytes& stored, std::string_view name) {
    const std::string_view s(reinterpret_cast<const char*>(stored.data()), stored.size());
    if (s == name) return true;
    return s.size() == name.size() + 1 && s.back() == '\0' && s.substr(0, name.size()) == name;
}

qbo::Bytes stored_text(std::string_view text) {
    // The game's names end in one NUL; the empty name is stored as no bytes.
    qbo::Bytes out(text.begin(), text.end());
    if (!out.empty()) out.push_back(0);
    return out;
}

qbo::Info new_info(std::string_view name, std::string_view class_path, const Guid& guid,
                   std::uint32_t flags) {
    qbo::Info info;
    info.version = 4;
    info.name = stored_text(name);
    info.class_path = stored_text(class_path);
    info.guid.bytes = guid.bytes;
    info.flags = flags;
    return info;
}

}  // namespace

ObjectsFile::ObjectsFile(Bytes bytes) : source_(FileBytes::hold(std::move(bytes))) { parse(); }

ObjectsFile::ObjectsFile(std::shared_ptr<const FileBytes> bytes, std::string name)
    : source_(std::move(bytes)), name_(std::move(name)) {
    if (name_.empty()) {
        parse();
        return;
    }
    try {
        parse();
    } catch (const FormatError& e) {
        rethrow_named(e, name_ + ": ");
    }
}

void ObjectsFile::parse() {
    Cursor contents(bytes(), 0);
    const std::string signature = contents.string();
    if (signature == qbo::kSignature2) {
        format = contents.u8();
        if (format >= 2) contents.u32();  // the transfer agent's extended-data count, unused
    } else if (signature != qbo::kOldSignature) {
        throw FormatError("not a QBObjects file: \"" + signature + "\"");
    }
    if (format != 2) throw FormatError("unsupported QBObjects format " + std::to_string(format));

    // The header is read in place: its positions, and those in messages,
    // count from the block's start.
    const ByteView header_view = contents.block_view();
    Cursor header(header_view, 0);
    const ChunkHead head = header.chunk();
    if (head.id != 9)
        throw FormatError("unsupported transfer agent header version " + std::to_string(head.id));
    read_object_info(header, agent);

    const ChunkHead agent_contents = header.chunk();
    if (agent_contents.id == 1) {
        header.block_view();  // contents block, not interpreted
        header.guid();        // contents GUID, not interpreted
        if (header.u8() == 1) pool = read_pool(header);
        header.u8();  // end flag, not interpreted
    }
    header.seek(agent_contents.end);

    const std::uint32_t count = header.u32();
    objects.header_ = header_view;
    objects.first_row_ = header.pos();
    auto& guid_at = objects.guid_at_;
    guid_at.reserve(std::min<std::uint64_t>(count, header.remaining() / kMinInfoBytes));
    for (std::uint32_t i = 0; i < count; ++i) guid_at.push_back(walk_object_info(header));
    header.seek(head.end);
}

// ---- the object table -----------------------------------------------------------

ObjectTable::ObjectTable(const ObjectTable& other)
    : header_(other.header_), first_row_(other.first_row_), guid_at_(other.guid_at_) {
    if (other.made_.load(std::memory_order_acquire)) {
        rows_ = other.rows_;
        made_.store(true, std::memory_order_relaxed);
    }
}

ObjectTable::ObjectTable(ObjectTable&& other) noexcept
    : header_(other.header_), first_row_(other.first_row_), guid_at_(std::move(other.guid_at_)) {
    if (other.made_.load(std::memory_order_acquire)) {
        rows_ = std::move(other.rows_);
        made_.store(true, std::memory_order_relaxed);
    }
    other.guid_at_.clear();
    other.rows_.clear();
}

ObjectTable& ObjectTable::operator=(const ObjectTable& other) {
    if (this != &other) *this = ObjectTable(other);
    return *this;
}

ObjectTable& ObjectTable::operator=(ObjectTable&& other) noexcept {
    if (this == &other) return *this;
    header_ = other.header_;
    first_row_ = other.first_row_;
    guid_at_ = std::move(other.guid_at_);
    const bool made = other.made_.load(std::memory_order_acquire);
    rows_ = made ? std::move(other.rows_) : std::vector<ObjectInfo>{};
    made_.store(made, std::memory_order_release);
    other.guid_at_.clear();
    other.rows_.clear();
    return *this;
}

void ObjectTable::make_rows() const {
    const std::lock_guard lock(making_);
    if (made_.load(std::memory_order_relaxed)) return;
    std::vector<ObjectInfo> rows(guid_at_.size());
    // Every row was walked when the file was opened, so this cannot fail
    // unless a mapped file's bytes were changed under it since: the row that
    // no longer reads, and those after it, keep what was read of them.
    try {
        Cursor in(header_, first_row_);
        for (ObjectInfo& row : rows) read_object_info(in, row);
    } catch (const FormatError&) {
    }
    rows_ = std::move(rows);
    made_.store(true, std::memory_order_release);
}

template <class Read>
const ObjectsFile::ObjectData& ObjectsFile::Records::get(std::uint64_t key, Read&& read) const {
    {
        const std::lock_guard lock(state_->mutex);
        const auto it = state_->entries.find(key);
        if (it != state_->entries.end()) {
            if (it->second.error) std::rethrow_exception(it->second.error);
            return *it->second.data;
        }
    }
    // Read without the lock, so that other records are read meanwhile; when
    // two threads read one record, the first result is kept.
    Entry entry;
    try {
        entry.data = read();
    } catch (const FormatError&) {
        entry.error = std::current_exception();
    }
    const std::lock_guard lock(state_->mutex);
    const Entry& kept = state_->entries.try_emplace(key, std::move(entry)).first->second;
    if (kept.error) std::rethrow_exception(kept.error);
    return *kept.data;
}

const ObjectsFile::ObjectData& ObjectsFile::object_data(const ObjectInfo& info) const {
    // Any flags word with bit 1 set, not only the value 2, means packed.
    const std::uint64_t key = std::uint64_t{info.data_offset} << 1 | ((info.flags & 2) != 0 ? 1 : 0);
    return records_.get(key, [&] {
        if (name_.empty()) return read_object_data(info);
        try {
            return read_object_data(info);
        } catch (const FormatError& e) {
            rethrow_named(e, object_prefix(name_, info));
        }
    });
}

ObjectsFile::ObjectData ObjectsFile::read_object_data(const ObjectInfo& info) const {
    Cursor in(bytes(), info.data_offset);
    ObjectData data;
    const ByteView stored = in.block_view();
    data.links = in.block();
    data.children = in.block();
    const std::uint32_t count = in.u32();
    data.ex.reserve(std::min<std::uint64_t>(count, in.remaining() / kMinEntryBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
        ObjectData::EX entry;
        entry.name = in.block();
        entry.offset = in.u32();
        data.ex.push_back(std::move(entry));
    }
    // Any flags word with bit 1 set, not only the value 2. Unpacked straight
    // from the file's bytes: the stored form is never copied on its own.
    if (info.flags & 2)
        data.contents = Contents::decompress(stored);
    else
        data.contents.assign(stored.begin(), stored.end());
    return data;
}

std::vector<std::uint32_t> ObjectsFile::children(const ObjectData& data) {
    std::vector<std::uint32_t> out;
    if (data.children.empty()) return out;
    Contents in{data.children};
    const ChunkHead head = begin_chunk(in);
    if (head.id != 1) return out;
    // Each entry takes at least one byte, so the walk ends with the bytes.
    while (in.pos < head.end) {
        if (in.u8() == 0) break;
        const Reference ref = Reference::read(in);
        if (ref.kind == Reference::kLocal) out.push_back(ref.index);
    }
    return out;
}

std::vector<std::uint32_t> ObjectsFile::children(const ObjectInfo& info) const {
    const ObjectData& data = object_data(info);
    if (name_.empty()) return children(data);
    try {
        return children(data);
    } catch (const FormatError& e) {
        rethrow_named(e, object_prefix(name_, info));
    }
}

std::vector<std::uint32_t> ObjectsFile::parents() const {
    std::vector<std::uint32_t> out(objects.size(), kNoParent);
    for (std::uint32_t i = 0; i < objects.size(); ++i)
        for (std::uint32_t child : children(objects[i]))
            if (child < objects.size()) out[child] = i;
    return out;
}

ObjectsFile::ExPayload ObjectsFile::ex_payload(const ObjectData::EX& entry) const {
    auto read = [&] {
        Cursor in(bytes(), entry.offset);
        ExPayload payload;
        payload.kind = in.u8();
        payload.bytes = in.block();
        return payload;
    };
    if (name_.empty()) return read();
    try {
        return read();
    } catch (const FormatError& e) {
        rethrow_named(e, name_ + ": ");
    }
}

std::optional<ObjectsFile::ExPayload> ObjectsFile::ex_payload(const ObjectData& data,
                                                              std::string_view name) const {
    for (const auto& entry : data.ex)
        if (name_matches(entry.name, name)) return ex_payload(entry);
    return std::nullopt;
}

std::string error_in_file(const ObjectsFile& file, std::string_view what, std::string_view reason) {
    const std::string& name = file.name();
    if (!name.empty() && reason.size() > name.size() + 2 && reason.starts_with(name) &&
        reason.substr(name.size(), 2) == ": ")
        reason.remove_prefix(name.size() + 2);
    if (!what.empty() && reason.size() > what.size() + 2 && reason.starts_with(what) &&
        reason.substr(what.size(), 2) == ": ")
        reason.remove_prefix(what.size() + 2);
    std::string text;
    if (!name.empty()) text = name + ": ";
    if (!what.empty()) text.append(what).append(": ");
    return text.append(reason);
}

void rethrow_in_file(const ObjectsFile& file, std::string_view what, const std::exception& e) {
    rethrow_as(e, error_in_file(file, what, e.what()));
}

Bytes write_objects_file(std::string_view agent_name, const Guid& file_guid,
                         const std::vector<NewObject>& objects) {
    qbo::File file;
    file.signature = stored_text(qbo::kSignature2);
    file.agent = new_info(agent_name, "TransferAgent\\Win\\File", file_guid, 0);
    file.objects.reserve(objects.size());
    for (const auto& o : objects) {
        qbo::Object& out = file.objects.emplace_back();
        out.info = new_info(o.name, o.class_path, o.guid, o.flags);
        if (o.flags & 2) {
            out.packed = o.contents;
            out.keep_packed = true;
        } else {
            out.contents = o.contents;
        }
        out.links = o.links;
        out.children = o.children;
    }
    return file.write();
}

Guid new_guid() {
    // Seeded from several words of the random device: one 32-bit seed would
    // make the GUIDs of two runs collide after some tens of thousands of runs.
    static std::mt19937_64 rng = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    Guid g;
    for (int half = 0; half < 2; ++half) {
        const std::uint64_t v = rng();
        for (int i = 0; i < 8; ++i) g.bytes[std::size_t(half * 8 + i)] = std::uint8_t(v >> (8 * i));
    }
    return g;
}

}  // namespace qb
