/*
 * Turns a session record into the bytes of an objects file and back, and puts such files on disk.
 * Writing goes from the record's contents to a whole file's bytes and then through a temporary
 * file that replaces the target. Reading shares one set of templates between two readers: one that
 * works on contents handed out by the objects file, and one that looks straight into the file's
 * bytes when only the heads are wanted. The field order in record_contents and read_fields must
 * stay the same, since little in the format names its fields. A record that fails to read costs
 * only itself, not the others of its file.
 */
#include "game/record/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "data/byte_order.h"
#include "data/file_bytes.h"
#include "data/objects_file.h"

namespace game {

namespace {

constexpr std::string_view kRecordClass = "SessionRecord";
// Zero bytes that close the record's chunk; read_fields stops before them.
constexpr std::size_t kReservedBytes = 50;

// The reader of a recording's contents where they lie in a file's bytes,
// which it does not copy: a listing reads the head and tail fields of each
// recording and skips its timelines, however long they are. Reads as
// qb::Contents does, with its error.
class ViewIn {
public:
    explicit ViewIn(qb::ByteView bytes) : bytes_(bytes) {}

    std::uint64_t pos = 0;

    void need(std::uint64_t n) const {
        // Compared by subtraction, which cannot wrap because pos stays within the bytes: at pos 8
        // of 10, a need of 3 fails as 3 > 2.
        if (n > bytes_.size() - pos) throw qb::FormatError(qb::read_message(n, pos, bytes_.size()));
    }
    // The end itself is allowed, since a last chunk ends exactly there; a later read then fails in
    // need.
    void seek(std::uint64_t p) {
        if (p > bytes_.size()) throw qb::FormatError("Contents: seek past end");
        pos = p;
    }
    std::uint8_t u8() { return take<std::uint8_t>(); }
    std::uint16_t u16() { return take<std::uint16_t>(); }
    std::uint32_t u32() { return take<std::uint32_t>(); }
    float f32() { return take<float>(); }
    qb::Guid guid() {
        need(16);
        qb::Guid g;
        std::memcpy(g.bytes.data(), bytes_.data() + pos, 16);
        pos += 16;
        return g;
    }
    qb::Bytes block() {
        const std::uint32_t n = u32();
        // The length is checked before the copy, so a damaged one raises an error instead of
        // reading beyond the bytes.
        need(n);
        qb::Bytes b(bytes_.begin() + std::ptrdiff_t(pos), bytes_.begin() + std::ptrdiff_t(pos + n));
        pos += n;
        return b;
    }
    std::string string() {
        const qb::Bytes b = block();
        return std::string(b.begin(), b.end());
    }

private:
    template <class T>
    T take() {
        need(sizeof(T));
        const T v = qb::load_le<T>(bytes_.data() + pos);
        pos += sizeof(T);
        return v;
    }

    qb::ByteView bytes_;
};

qb::ChunkHead chunk_of(qb::Contents& in) { return qb::begin_chunk(in); }

qb::ChunkHead chunk_of(ViewIn& in) {
    qb::ChunkHead head;
    head.id = in.u8();
    const std::uint8_t small = in.u8();
    // A size byte of 0xFF says that the real size follows in 32 bits. The end counts from behind
    // the head: a chunk at 0 with size byte 32 ends at 34, and one with 0xFF and then 300 ends at
    // 306.
    const std::uint64_t size = small == 0xFF ? in.u32() : small;
    head.end = in.pos + size;
    return head;
}

// A stored text: kept up to its first zero byte.
template <class In>
std::string text_of(In& in) {
    std::string s = in.string();
    if (const std::size_t zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
    return s;
}

// Counts are stored signed: one with its top bit set holds nothing.
template <class In>
std::int32_t count_of(In& in) {
    return static_cast<std::int32_t>(in.u32());
}

// Reads the timelines, or steps over each by its chunk's size. The reader stands behind the last
// one either way, which the fields that follow depend on.
template <class In>
void read_timelines(SessionRecord& record, In& in, bool with_timelines) {
    const std::int32_t m = count_of(in);
    for (std::int32_t i = 0; i < m; ++i) {
        const qb::ChunkHead chunk = chunk_of(in);
        if (with_timelines) {
            qb::Bytes name = in.block();
            StateRecord& line = record.add_timeline(std::string(name.begin(), name.end()));
            const std::int32_t k = count_of(in);
            // Each state takes at least eight bytes, so a count the bytes
            // cannot hold fails at the end of the bytes, never at allocation.
            for (std::int32_t j = 0; j < k; ++j) {
                const std::uint32_t time = in.u32();
                line.states.emplace_back(time, in.block());
            }
        }
        // Also passes over bytes a timeline may hold after its states, and fails when the chunk
        // claims to end outside the contents.
        in.seek(chunk.end);
    }
}

// Fills the record by version: 2 ends after the end time, 3 adds the date and the reserved word, 4
// puts the length in front of these, and 5 adds the two names. Fields that a version lacks keep
// the values the record came with.
template <class In>
void read_fields(SessionRecord& record, In& in, bool with_timelines) {
    const std::uint8_t version = chunk_of(in).id;
    // Read ahead of the version test, so a record of an unknown version still gets its name and
    // nothing more.
    record.name = text_of(in);
    if (version < 2 || version > 5) return;
    record.master_description = in.guid();
    if (in.u8() == 1) {
        const std::uint16_t n = in.u16();
        // Asks for the whole list at once: 3 modifiers need 48 bytes, and with fewer left none is
        // added.
        in.need(std::uint64_t(n) * 16);
        for (std::uint16_t i = 0; i < n; ++i) record.modifiers.push_back(in.guid());
    }
    read_timelines(record, in, with_timelines);
    record.session_description = in.guid();
    record.end_time = in.u32();
    if (version >= 4) record.length = in.f32();
    if (version == 2) return;
    record.date = in.u32();
    record.reserved = in.u32();
    if (version != 5) return;
    record.player_name = text_of(in);
    record.server_name = text_of(in);
}

// Reads the record's fields without timelines where the object's contents
// lie in the file, when they are stored unpacked; false when they are not.
bool read_heads_in_place(SessionRecord& record, const qb::ObjectsFile& file, const qb::ObjectInfo& info) {
    // Flag 2 marks packed contents, which cannot be read where they lie. Each false return comes
    // before the record is touched, so the caller can start over with the unpacked contents.
    if (info.flags & 2) return false;
    const qb::ByteView bytes = file.bytes();
    // The data record begins with the contents as a block.
    if (std::uint64_t(info.data_offset) + 4 > bytes.size()) return false;
    const std::uint64_t n = qb::load_le32(bytes.data() + info.data_offset);
    if (info.data_offset + 4 + n > bytes.size()) return false;
    ViewIn in(bytes.subspan(info.data_offset + 4, n));
    read_fields(record, in, false);
    return true;
}

}  // namespace

// Writes the newest version whatever version the record was read from. Chunks nest: each
// timeline's chunk is closed before the next opens, and the record's own chunk closes last.
qb::Bytes record_contents(const SessionRecord& record) {
    qb::ContentsWriter out;
    const std::uint64_t chunk = out.begin_chunk(kRecordVersion);
    out.string(record.name);
    out.data.insert(out.data.end(), record.master_description.bytes.begin(), record.master_description.bytes.end());
    out.guid_pool(record.modifiers);
    out.u32(static_cast<std::uint32_t>(record.timelines.size()));
    for (const auto& line : record.timelines) {
        const std::uint64_t inner = out.begin_chunk(1);
        out.block({reinterpret_cast<const std::uint8_t*>(line->name.data()), line->name.size()});
        // The count must match the pairs written below it, since the reader takes it as the number
        // of states to expect.
        out.u32(static_cast<std::uint32_t>(line->states.size()));
        for (const auto& [time, bytes] : line->states) {
            out.u32(time);
            out.block(bytes);
        }
        out.end_chunk(inner);
    }
    out.data.insert(out.data.end(), record.session_description.bytes.begin(), record.session_description.bytes.end());
    out.u32(record.end_time);
    out.f32(record.length);
    out.u32(static_cast<std::uint32_t>(record.date));
    out.u32(record.reserved);
    out.string(record.player_name);
    out.string(record.server_name);
    out.data.insert(out.data.end(), kReservedBytes, 0);
    out.end_chunk(chunk);
    return std::move(out.data);
}

void read_contents(SessionRecord& record, qb::Contents& in, bool with_timelines) {
    read_fields(record, in, with_timelines);
}

qb::Bytes recording_file_bytes(const SessionRecord& record) {
    qb::NewObject object;
    object.name = record.name;
    object.class_path = std::string(kRecordClass);
    object.guid = record.object_guid;
    object.contents = record_contents(record);
    object.links = {0x02, 0x00, 0x01, 0x00};
    object.children = {0x01, 0x01, 0x00};
    return qb::write_objects_file(record.file_name, record.file_guid, {object});
}

// Goes through the file's table and takes only objects of the record class. A record joins the
// result after it has been read in full, so a half-filled one is dropped with its error.
std::vector<std::shared_ptr<SessionRecord>> records_of(const qb::ObjectsFile& file, const std::string& path,
                                                       bool with_timelines, std::string* error) {
    std::vector<std::shared_ptr<SessionRecord>> out;
    for (const qb::ObjectInfo& info : file.objects) {
        if (info.class_path != kRecordClass) continue;
        auto record = std::make_shared<SessionRecord>();
        record->path = path;
        record->file_name = file.agent.name;
        record->file_guid = file.agent.guid;
        record->object_guid = info.guid;
        try {
            // Timelines need the full contents; heads alone are tried in place first and fall back
            // to the unpacked contents.
            if (with_timelines || !read_heads_in_place(*record, file, info)) {
                qb::Contents in{file.object_data(info).contents, 0};
                read_contents(*record, in, with_timelines);
            }
        } catch (const std::exception& e) {
            // The objects file's own errors name the file and the object already.
            const std::string what = e.what();
            // Only the first error is kept; later ones leave it as it is.
            if (error && error->empty())
                *error = what.starts_with(path + ": ") ? what : path + ": recording " + info.name + ": " + what;
            continue;
        }
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<std::shared_ptr<SessionRecord>> read_records(const std::string& path, bool with_timelines,
                                                         std::uint64_t max_size, std::string* error) {
    std::string why;
    std::vector<std::shared_ptr<SessionRecord>> out;
    try {
        const qb::ObjectsFile file(qb::FileBytes::open(path, path, max_size), path);
        out = records_of(file, path, with_timelines, &why);
        // A file that opens well but has no record object would otherwise look like a success with
        // nothing in it.
        if (out.empty() && why.empty()) why = path + ": holds no recording";
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Set on success too, which clears any text the caller's string held before.
    if (error) *error = std::move(why);
    return out;
}

bool write_file_safely(const std::string& path, const qb::Bytes& bytes, std::string* error) {
    const auto fail = [error](int code) {
        if (error) *error = std::strerror(code);
        return false;
    };
    // A name of its own per process: two programs writing the same
    // recording never share a temporary file.
    const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    int code = 0;
    // A write may take fewer bytes than asked: after 4 of 10, the next one starts at offset 4. An
    // interrupted call is repeated, and one that takes nothing counts as a full disk, so the loop
    // cannot spin.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            code = n < 0 ? errno : ENOSPC;
            break;
        }
        done += std::size_t(n);
    }
    // Space the file system promised may still be refused at the close.
    if (::close(fd) != 0 && code == 0) code = errno;
    // The target is replaced only after every write and the close succeeded. The temporary file
    // lies in the same folder, so the rename stays within one file system.
    if (code == 0 && std::rename(temp.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return fail(code);
    }
    return true;
}

bool write_record(const SessionRecord& record, std::string* error) {
    return write_file_safely(record.path, recording_file_bytes(record), error);
}

qb::Guid record_guid(bool real_time) {
    if (real_time) return qb::new_guid();
    // The fixed seed makes the GUIDs repeat from run to run, so they depend on the order of calls.
    // The lock keeps both halves of one GUID together when threads ask at once.
    static std::mt19937_64 sequence(8483);
    static std::mutex guard;
    const std::lock_guard<std::mutex> lock(guard);
    qb::Guid g;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = sequence();
        // Lowest byte first: the first number fills bytes 0 to 7, the second bytes 8 to 15, the
        // same on every machine.
        for (int i = 0; i < 8; ++i, v >>= 8) g.bytes[std::size_t(half * 8 + i)] = static_cast<std::uint8_t>(v);
    }
    return g;
}

}  // namespace game
