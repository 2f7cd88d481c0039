#pragma once
// The life of a recording: a session that begins while the player records
// is followed by a record, which its end completes and writes into the
// per-user recordings folder under a name made of its date. Recordings are
// listed (the game data's and the folder's), loaded, renamed and deleted
// here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/scene.h"
#include "game/record/session_record.h"

namespace game {

class World;
struct SessionState;

// The per-user "Recordings" folder.
std::filesystem::path recordings_dir();
// Whether a session master description allows its sessions to be recorded.
bool recordable(const qb::ObjectRef& master);

void replay_session_begun(World& world, SessionState& session);
void replay_session_ended(World& world, SessionState& session);

// The date of a recording that ends now: the calendar time with the real
// time hook, else seconds of simulated time (20 ms a frame) after
// 2004-01-24 00:00:00 UTC.
std::int64_t recording_date(const World& world);
// The name of a recording file for a date, before ".QBObjects": local time
// with the real time hook, else UTC.
std::string recording_file_name(std::int64_t date, bool local_time);

// The recordings of the loaded game data (when given) and of the
// recordings folder, newest first, without timelines. A file of the folder
// that cannot be read, or a recording in it, is left out with a warning.
std::vector<std::shared_ptr<SessionRecord>> list_recordings(const qb::World* data);
// The first recording of the file with its timelines; null when none, with
// what could not be read in `error` when given.
std::shared_ptr<SessionRecord> load_recording(const std::string& path, std::string* error = nullptr);
// Whether the record's file may be changed: only files of the recordings
// folder are, never the game data's.
bool recording_writable(const SessionRecord& record);
// Gives the recording a new name in its file; every other object of the
// file stays as it is.
bool rename_recording(SessionRecord& record, const std::string& name);
bool delete_recording(const SessionRecord& record);

}  // namespace game
