#include "game/record/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "data/file_bytes.h"
#include "data/objects_file.h"

namespace game {

namespace {

constexpr std::string_view kRecordClass = "SessionRecord";
constexpr std::size_t kReservedBytes = 50;

// A stored text: kept up to its first zero byte.
std::string text_of(qb::Contents& in) {
    std::string s = in.string();
    if (const std::size_t zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
    return s;
}

// Counts are stored signed: one with its top bit set holds nothing.
std::int32_t count_of(qb::Contents& in) { return static_cast<std::int32_t>(in.u32()); }

void read_timelines(SessionRecord& record, qb::Contents& in, bool with_timelines) {
    const std::int32_t m = count_of(in);
    for (std::int32_t i = 0; i < m; ++i) {
        const qb::ChunkHead chunk = qb::begin_chunk(in);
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
        in.seek(chunk.end);
    }
}

}  // namespace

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
    const std::uint8_t version = qb::begin_chunk(in).id;
    record.name = text_of(in);
    if (version < 2 || version > 5) return;
    record.master_description = in.guid();
    if (in.u8() == 1) {
        const std::uint16_t n = in.u16();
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

std::vector<std::shared_ptr<SessionRecord>> records_of(const qb::ObjectsFile& file, const std::string& path,
                                                       bool with_timelines) {
    std::vector<std::shared_ptr<SessionRecord>> out;
    for (const qb::ObjectInfo& info : file.objects) {
        if (info.class_path != kRecordClass) continue;
        auto record = std::make_shared<SessionRecord>();
        record->path = path;
        record->file_name = file.agent.name;
        record->file_guid = file.agent.guid;
        record->object_guid = info.guid;
        try {
            qb::Contents in{file.object_data(info).contents, 0};
            read_contents(*record, in, with_timelines);
        } catch (const std::exception&) {
            continue;
        }
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<std::shared_ptr<SessionRecord>> read_records(const std::string& path, bool with_timelines,
                                                         std::uint64_t max_size) {
    try {
        const qb::ObjectsFile file(qb::FileBytes::open(path, path, max_size), path);
        return records_of(file, path, with_timelines);
    } catch (const std::exception&) {
        return {};
    }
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
    static std::mt19937_64 sequence(8483);
    static std::mutex guard;
    const std::lock_guard<std::mutex> lock(guard);
    qb::Guid g;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = sequence();
        for (int i = 0; i < 8; ++i, v >>= 8) g.bytes[std::size_t(half * 8 + i)] = static_cast<std::uint8_t>(v);
    }
    return g;
}

}  // namespace game
