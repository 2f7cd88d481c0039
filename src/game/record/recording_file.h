#pragma once
// Recording files: a session record written as an objects file holding one
// "SessionRecord" object, and read back from any objects file, every version
// of the record's contents included.
#include <memory>
#include <string>
#include <vector>

#include "data/contents.h"
#include "game/record/session_record.h"

namespace qb {
class ObjectsFile;
}

namespace game {

// The version of the contents this system writes.
constexpr std::uint8_t kRecordVersion = 5;

// The contents of a record's "SessionRecord" object.
qb::Bytes record_contents(const SessionRecord& record);
// Fills the record from the contents of a "SessionRecord" object; without
// timelines their chunks are skipped by size. Raises qb::FormatError when
// the contents end early.
void read_contents(SessionRecord& record, qb::Contents& in, bool with_timelines);
// The bytes of a whole recording file for the record: the record as its
// only object.
qb::Bytes recording_file_bytes(const SessionRecord& record);
// Every recording of an objects file, in table order, each named by `path`;
// records whose contents cannot be read are left out, and `error` (when
// given) says why the first of them was, "<path>: recording <name>: <reason>".
std::vector<std::shared_ptr<SessionRecord>> records_of(const qb::ObjectsFile& file, const std::string& path,
                                                       bool with_timelines, std::string* error = nullptr);
// Every recording held in the file at path; none when it cannot be read or
// is not an objects file, or is larger than max_size bytes. `error` (when
// given) is left empty when every recording of the file was read, else says
// what was not: the file, a record left out, or that the file holds none.
std::vector<std::shared_ptr<SessionRecord>> read_records(const std::string& path, bool with_timelines,
                                                         std::uint64_t max_size = 0xFFFFFFFFu,
                                                         std::string* error = nullptr);
// Writes bytes to path through a temporary file beside it, which replaces
// the file only once it is whole: a failed write leaves what was there.
// False on failure, with the system's reason in `error` when given.
bool write_file_safely(const std::string& path, const qb::Bytes& bytes, std::string* error = nullptr);
// Writes the record as a recording file at its path.
bool write_record(const SessionRecord& record, std::string* error = nullptr);
// A GUID for a new recording file: random with real time, else the next of
// one process-wide sequence that is the same in every run.
qb::Guid record_guid(bool real_time);

}  // namespace game
