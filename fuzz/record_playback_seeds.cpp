// Recordings made in the playback world: Walker moving a unit a tick and
// Prop's brain looping, a state of each every tick or every fifth, each
// with a seek back, a seek forward and none.
#include "game/record/recording_file.h"
#include "game/record/replay_world.h"
#include "game/record/session_record.h"
#include "game/record/state_capture.h"
#include "game/session/session_life.h"
#include "game/world/references.h"
#include "playback_world.h"
#include "seeds.h"

namespace {

// Runs the playback world for the given number of 20 ms ticks and returns the bare record
// contents, not a whole recording file, because the target hands its input straight to
// read_contents.
std::vector<std::uint8_t> recorded(std::uint32_t ticks, std::uint32_t every) {
    fuzz::PlaybackWorld p;
    game::World& w = p.world();
    game::ReplayWorld& rw = p.bookkeeping();
    const qb::ObjectRef m = p.master();
    game::SessionState* s = game::start_session(w, game::passive_references(w.data, m));
    s->master_description = w.global_object(m);
    game::begin_session(w);
    auto rec = std::make_shared<game::SessionRecord>();
    rec->being_recorded = true;
    rec->master_description = m.info().guid;
    rec->name = "Seed";
    rw.record = rec;
    rw.session = w.current_session;
    s->record = rec;
    p.populate(*s);
    // Taken once, after populate, so the loop keeps to a fixed list of roots even if a tick
    // changes the scene.
    std::vector<game::GameObject*> objects(w.scene_roots.begin(), w.scene_roots.end());
    for (std::uint32_t i = 0; i < ticks; ++i) {
        w.tick(20);
        for (game::GameObject* o : objects) {
            if (o->name == "Walker") o->local.m[9] = float(o->tick_count);
            // Comes after the tick and the move, so m[9] is already updated. With 40 ticks and
            // every = 5 this holds at i = 0, 5 and so on to 35: eight calls for each object.
            if (i % every == 0) game::register_state(rw, o, {});
        }
    }
    for (auto& [handle, manager] : rw.managers) game::clean_old_states(rw, manager, true);
    // Milliseconds to seconds: an end time of 800 gives 0.8.
    rec->length = float(rec->end_time) / 1000.0f;
    return game::record_contents(*rec);
}

}  // namespace

TARNEK_FUZZ_SEEDS(record_playback_fuzz) {
    fuzz::Seeds seeds;
    for (const std::uint32_t every : {1u, 5u}) {
        const std::vector<std::uint8_t> contents = recorded(40, every);
        // The target reads this byte as its control and the rest as contents. kSeekBack asks for
        // -300 and kSeekFar for 5000, beyond the 800 ms that 40 ticks cover.
        for (const std::uint8_t control : {std::uint8_t(0x1F), std::uint8_t(20 | fuzz::kSeekBack),
                                           std::uint8_t(10 | fuzz::kSeekFar)}) {
            std::vector<std::uint8_t> seed{control};
            seed.insert(seed.end(), contents.begin(), contents.end());
            seeds.push_back(std::move(seed));
        }
    }
    return seeds;
}
