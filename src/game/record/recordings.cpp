/*
 * Records sessions and manages the recordings they leave. When a session begins and the setting
 * asks for it, a new record is attached to the bookkeeping and the session; when that session
 * ends, the remaining states are flushed, the closing fields are filled in and the file is
 * written. Listing gathers the records of the loaded data and of the recordings folder without
 * their timelines, and loading reads one file in full. Renaming and deleting work only on files
 * that lie directly in the recordings folder.
 */
#include "game/record/recordings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "data/platform.h"
#include "data/switches.h"
#include "game/record/record_port.h"
#include "game/record/recording_file.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".QBObjects";
// Simulated time counts from here: 2004-01-24 00:00:00 UTC.
constexpr std::uint32_t kBaseDate = 1074902400;
// Larger files in the recordings folder are not listed: no recording of
// this system comes near it, and listing reads every file it finds.
constexpr std::uintmax_t kListLimit = 256u << 20;

// A missing key reads the same as an empty value, so callers need one test for both.
std::string setting(const World& world, const std::string& key) {
    const auto it = world.settings.find(key);
    return it == world.settings.end() ? std::string() : it->second;
}

// Gives an empty reference for an object without a file or with an index outside its table: in a
// file of 5 objects, index 5 is refused.
qb::ObjectRef source_of(const GameObject* o) {
    if (!o || !o->file || o->index >= o->file->objects.size()) return {};
    return {o->file, o->index};
}

void trace_timelines(const SessionRecord& record) {
    for (const auto& line : record.timelines) {
        std::string shown = line->name;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '.';
        std::fprintf(stderr, "[record] %s:", shown.c_str());
        // Each state is shown as its time and its size in bytes.
        for (const auto& [time, bytes] : line->states) std::fprintf(stderr, " %u/%zu", time, bytes.size());
        std::fprintf(stderr, "\n");
    }
}

// A path in the folder for the file name that names no file yet: a second
// recording of the same second is kept beside the first.
std::string free_path(const fs::path& folder, const std::string& name) {
    fs::path path = folder / (name + std::string(kExtension));
    std::error_code ec;
    for (int n = 2; fs::exists(path, ec) && n < 1000; ++n)
        path = folder / (name + " (" + std::to_string(n) + ")" + std::string(kExtension));
    return path.string();
}

// Moves the remaining states of every recorded object into its timeline.
void flush_timelines(ReplayWorld& rw) {
    // A timeline that no object is linked to any more, or whose first object has no manager, keeps
    // the states it already holds.
    for (const auto& line : rw.record->timelines) {
        const auto links = rw.record_links.find(line.get());
        if (links == rw.record_links.end() || links->second.empty()) continue;
        GameObject* o = rw.world.object(links->second.front());
        StateManager* m = o ? manager_of(rw, o) : nullptr;
        if (!m) continue;
        clean_old_states(rw, *m, true);
        if (m->record_timeline) unjoin(rw, *m);
    }
}

// Fills in the fields known only at the end and writes the file. The flush comes first, because
// the states it moves belong to the file and to the count printed below.
void complete_and_write(ReplayWorld& rw, SessionState& session) {
    World& world = rw.world;
    SessionRecord& record = *rw.record;
    flush_timelines(rw);
    if (const qb::ObjectRef root = source_of(session.root)) record.session_description = root.info().guid;
    record.end_time = world.scene_ms_of(session.root);
    const auto clock = world.scene_clocks.find(world.clock_key(session.root));
    const float rate = clock == world.scene_clocks.end() ? 1.0f : static_cast<float>(clock->second.rate);
    // Scene milliseconds become seconds at the clock's rate: an end time of 90000 at rate 1.5
    // gives 60 seconds. Without a clock for the scene the rate is 1.
    record.length = static_cast<float>(record.end_time) / (rate * 1000.0f);
    const bool real_time = static_cast<bool>(world.realtime_clock);
    record.date = recording_date(world);
    std::string server = setting(world, "Network\\Server Name");
    if (server.empty()) server = "Server";
    record.server_name = server;
    record.name = server;
    record.player_name = setting(world, "Network\\Player Name");
    record.file_name = recording_file_name(record.date, real_time);
    // Without real time both GUIDs come from one repeatable sequence, so swapping these two lines
    // would change the files written.
    record.file_guid = record_guid(real_time);
    record.object_guid = record_guid(real_time);
    const fs::path folder = recordings_dir();
    std::error_code ec;
    // A failure here is not reported by itself; it shows when the file cannot be written.
    fs::create_directories(folder, ec);
    // The path may carry a number that file_name does not, as in "name (2)" for a second recording
    // of the same second.
    record.path = free_path(folder, record.file_name);
    std::size_t states = 0;
    for (const auto& line : record.timelines) states += line->states.size();
    if (qb::switch_on(qb::Switch::kDebugReplay)) trace_timelines(record);
    std::string error;
    if (write_record(record, &error))
        std::printf("recorded %s: %zu managers, %zu states\n", record.path.c_str(), record.timelines.size(), states);
    else
        std::fprintf(stderr, "cannot write recording %s: %s\n", record.path.c_str(), error.c_str());
}

bool same_folder(const fs::path& a, const fs::path& b) {
    // Compared in resolved form, so links and dots in a path do not make one folder look like two.
    // A path that cannot be resolved matches nothing.
    std::error_code ec1, ec2;
    const fs::path x = fs::weakly_canonical(a, ec1), y = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && x == y;
}

void append_folder(std::vector<std::shared_ptr<SessionRecord>>& out) {
    std::error_code ec;
    // A folder that is missing or cannot be opened sets the error, and the loop is never entered.
    fs::directory_iterator it(recordings_dir(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension().string() != kExtension) continue;
        std::error_code size_ec;
        const std::uintmax_t size = it->file_size(size_ec);
        // When the size cannot be told, the file goes on to read_records, which applies the same
        // limit.
        if (!size_ec && size > kListLimit) {
            std::fprintf(stderr, "warning: recording %s is over 256 MB: not listed\n", path.string().c_str());
            continue;
        }
        std::string error;
        for (auto& r : read_records(path.string(), false, kListLimit, &error)) out.push_back(std::move(r));
        // A file traded or cut short costs its place in the list, never the list.
        if (!error.empty()) std::fprintf(stderr, "warning: %s: not listed\n", error.c_str());
    }
}

}  // namespace

fs::path recordings_dir() { return qb::user_data_dir() / "Recordings"; }

// Reads the master description's own contents: the first chunk is skipped, and the second must
// have id 1 and begin with a byte other than zero. Contents that cannot be read count as not
// recordable.
bool recordable(const qb::ObjectRef& master) {
    if (!master) return false;
    try {
        qb::Contents in{master.file->object_data(master.info()).contents, 0};
        in.seek(qb::begin_chunk(in).end);
        if (qb::begin_chunk(in).id != 1) return false;
        return in.u8() != 0;
    } catch (const std::exception&) {
        return false;
    }
}

void replay_session_begun(World& world, SessionState& session) {
    ReplayWorld* rw = replay_world(world);
    // A session that is itself a playback is not recorded, nor is one begun while a record is in
    // hand, nor one on a network client.
    if (!rw || session.replaying || rw->record || rw->role == NetRole::kClient) return;
    if (setting(world, "Gamepley\\Record Session") != "1") return;
    const qb::ObjectRef master = source_of(session.master_description);
    if (!recordable(master)) return;
    auto record = std::make_shared<SessionRecord>();
    // Tells a recording from a playback, which uses the same record field; replay_session_ended
    // writes a file only when this is set.
    record->being_recorded = true;
    record->master_description = master.info().guid;
    record->modifiers = session.modifier_guids;
    rw->record = record;
    rw->session = listed(world, &session);
    session.record = record;
    // The objects join again, now linked to timelines of the record.
    rw->managers.clear();
    std::printf("recording %s\n", master.info().name.c_str());
}

void replay_session_ended(World& world, SessionState& session) {
    ReplayWorld* rw = replay_world(world);
    // The end of a session other than the followed one must not close the recording.
    if (!rw || rw->followed() != &session) return;
    // Must run before forget, since it needs the record, its links and the managers.
    if (rw->record && rw->record->being_recorded) complete_and_write(*rw, session);
    session.record.reset();
    forget(*rw);
}

std::int64_t recording_date(const World& world) {
    if (world.realtime_clock) return static_cast<std::int64_t>(std::time(nullptr));
    const std::uint32_t ms = world.frame * 20u;  // wraps as a 32-bit count
    // Whole seconds of 20 ms frames: frame 4575 is 91500 ms, so the date is 91 seconds after the
    // base.
    return static_cast<std::int64_t>(ms / 1000u) + kBaseDate;
}

std::string recording_file_name(std::int64_t date, bool local_time) {
    const std::time_t t = static_cast<std::time_t>(date);
    std::tm parts{};
    // Real recordings are named in local time and simulated ones in UTC, so the latter do not
    // depend on the machine's time zone. In the C locale the base date gives "Session Recording,
    // Sat January 24 2004, 12-00-00AM". A date that cannot be converted leaves the bare name.
    if (!(local_time ? localtime_r(&t, &parts) : gmtime_r(&t, &parts))) return "Session Recording";
    char text[96];
    const std::size_t n = std::strftime(text, sizeof text, "Session Recording, %a %B %d %Y, %I-%M-%S%p", &parts);
    return std::string(text, n);
}

std::vector<std::shared_ptr<SessionRecord>> list_recordings(const qb::World* data) {
    std::vector<std::shared_ptr<SessionRecord>> out;
    if (data) {
        for (const auto& [key, file] : data->files) {
            // The path is put together from the data folder and the file's key, as the records
            // need one to be loaded by later.
            const std::string path = (data->folder / (key + std::string(kExtension))).string();
            for (auto& r : records_of(*file, path, false)) out.push_back(std::move(r));
        }
    }
    append_folder(out);
    // Newest first. The sort is stable, so among equal dates the records of the loaded data stay
    // ahead of those from the folder.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->date > b->date; });
    return out;
}

std::shared_ptr<SessionRecord> load_recording(const std::string& path, std::string* error) {
    std::string why;
    auto records = read_records(path, true, 0xFFFFFFFFu, &why);
    // An error is passed on only when nothing could be loaded: if one record of a file fails and
    // another reads well, the good one is returned without a message.
    if (records.empty() && error) *error = std::move(why);
    return records.empty() ? nullptr : records.front();
}

bool recording_writable(const SessionRecord& record) {
    return !record.path.empty() && same_folder(fs::path(record.path).parent_path(), recordings_dir());
}

// Rewrites the whole file with the new name in the matching record and carries the other objects
// over. The file keeps its path, and the caller's record changes its name only once the write has
// succeeded.
bool rename_recording(SessionRecord& record, const std::string& name) {
    if (!recording_writable(record)) return false;
    try {
        const qb::ObjectsFile file(qb::FileBytes::open(record.path, record.path), record.path);
        std::vector<qb::NewObject> objects;
        bool found = false;
        for (const qb::ObjectInfo& info : file.objects) {
            const qb::ObjectsFile::ObjectData& data = file.object_data(info);
            // Flag 2 is cleared because the contents are handed over unpacked.
            qb::NewObject o{info.name,  info.class_path, info.guid,       data.contents,
                            data.links, data.children,   info.flags & ~2u};
            if (!found && info.class_path == "SessionRecord" && info.guid == record.object_guid) {
                // Read afresh with its timelines: the caller's record may come from a listing, and
                // writing that one back would lose every state.
                SessionRecord renamed;
                qb::Contents in{data.contents, 0};
                read_contents(renamed, in, true);
                renamed.name = name;
                o.name = name;
                // The record is written in the newest version, even when it was stored in an older
                // one.
                o.contents = record_contents(renamed);
                found = true;
            }
            objects.push_back(std::move(o));
        }
        if (!found) return false;
        if (!write_file_safely(record.path, qb::write_objects_file(file.agent.name, file.agent.guid, objects)))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    record.name = name;
    return true;
}

bool delete_recording(const SessionRecord& record) {
    if (!recording_writable(record)) return false;
    std::error_code ec;
    // Removing a file that is already gone gives false without an error, so it does not count as
    // deleted.
    return fs::remove(record.path, ec) && !ec;
}

}  // namespace game
