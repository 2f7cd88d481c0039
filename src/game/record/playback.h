#pragma once
// Playback of a recording: the recorded session is started again from the
// data, its objects are driven by the recorded states instead of simulated,
// and its scene clock runs at the rate and with the shifts that the
// transport asks for, backwards too. The per-tick passes also keep a
// recording's end time current.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace game {

class ReplayWorld;
class World;
struct SessionRecord;

// Starts playing the record: false, touching nothing, for an empty record,
// a master description the loaded data lacks or one that names no session,
// with the reason in `why` when given.
bool start_replay(World& world, const std::shared_ptr<SessionRecord>& record, std::string* why = nullptr);

// Per tick, before the followed session's scene pass: joins, keeps a
// recording's end time, queues the recorded states of each driven object
// for its time and ends the playback at the recording's end.
void replay_update(ReplayWorld& rw);
// After that scene pass: objects first seen after a time the clock went back
// to are removed, and the queued states are restored.
void replay_after_pass(ReplayWorld& rw);

// The played record's end time (ms), 0 when nothing is played.
std::uint32_t replay_end_ms(World& world);

// Recordings of an earlier build stamped non-creature states on a shared
// clock: the time at which the recorded session began on it, worked out
// from the times of the states of objects named by GUID; 0 when the record
// is not of that build or its times name no such start.
std::uint32_t earlier_build_start(const SessionRecord& record);
// Whether the name holds a GUID text (8-4-4-16 hexadecimal digits).
bool names_guid(std::string_view name);

// A "FRAME:MS" rewind request: at that frame the played scene is shifted
// MS milliseconds back. None without a colon.
struct RewindRequest {
    std::uint32_t frame = 0;
    double ms = 0;
};
std::optional<RewindRequest> parse_rewind(const char* text);

}  // namespace game
