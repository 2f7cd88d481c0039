// A recording from anywhere played: its contents read with their
// timelines, then played in a world whose data hold its match (or the match
// it names), its objects made by the session and driven by the recorded
// states for up to 60 frames, with one seek forwards or back. Cut, forged
// or swapped timelines, states of any size and times out of order end in a
// replay that plays, ends or never starts, never a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/contents.h"
#include "game/record/playback.h"
#include "game/record/recording_file.h"
#include "playback_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    const std::vector<std::uint8_t> contents(data + 1, data + size);
    auto record = std::make_shared<game::SessionRecord>();
    try {
        qb::Contents in{contents, 0};
        game::read_contents(*record, in, true);
    } catch (const qb::FormatError&) {
        return 0;
    }
    fuzz::PlaybackWorld p;
    game::World& w = p.world();
    game::ReplayWorld& rw = p.bookkeeping();
    if (!(control & fuzz::kOwnMaster)) record->master_description = p.master().info().guid;
    if (!game::start_replay(w, record)) return 0;
    if (game::SessionState* s = game::replay_session(rw)) p.populate(*s);
    const int seek_frame = control & fuzz::kSeekFrame;
    const double seek = (control & fuzz::kSeekFar ? 5000.0 : 300.0) * (control & fuzz::kSeekBack ? -1.0 : 1.0);
    for (int frame = 0; frame < 60 && game::replaying(rw); ++frame) {
        if (frame == seek_frame) w.seek_ms = seek;
        w.tick(20);
    }
    return 0;
}
