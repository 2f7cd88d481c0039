// Recordings as the engine writes them: a record with modifiers and two
// timelines (one named with zero bytes), an empty one, and the same records
// as whole recording files; then the full record as each earlier version
// stored it, whose readers a file of today never reaches.
#include "data/contents.h"
#include "data/objects_file.h"
#include "game/record/recording_file.h"
#include "seeds.h"

namespace {

// Each version adds fields: 2 the timelines and what follows them up to
// the end time, 3 the date, 4 the length (before the date), 5 the names.
// The fields up to the end time are those of today's contents.
qb::Bytes contents_of_version(const game::SessionRecord& r, std::uint8_t version) {
    const qb::Bytes today = game::record_contents(r);
    qb::Contents in{today, 0};
    (void)qb::begin_chunk(in);
    qb::ContentsWriter out;
    const std::uint64_t chunk = out.begin_chunk(version);
    if (version < 2) {
        out.string(r.name);
    } else {
        qb::ContentsWriter tail;
        tail.f32(r.length);
        tail.u32(static_cast<std::uint32_t>(r.date));
        tail.u32(r.reserved);
        tail.string(r.player_name);
        tail.string(r.server_name);
        // Today's reader stops at the end of the names, before the reserved bytes.
        game::SessionRecord read;
        qb::Contents fields{today, 0};
        game::read_contents(read, fields, true);
        const std::size_t kept = std::size_t(fields.pos - in.pos) - tail.data.size();
        out.data.insert(out.data.end(), today.begin() + std::ptrdiff_t(in.pos),
                        today.begin() + std::ptrdiff_t(in.pos + kept));
        if (version >= 4) out.f32(r.length);
        if (version >= 3) {
            out.u32(static_cast<std::uint32_t>(r.date));
            out.u32(r.reserved);
        }
    }
    out.end_chunk(chunk);
    return std::move(out.data);
}

}  // namespace

TARNEK_FUZZ_SEEDS(record_contents_fuzz) {
    game::SessionRecord full;
    full.name = "Duel";
    full.modifiers = {game::record_guid(false), game::record_guid(false)};
    full.date = 1074902460;
    full.length = 60.0f;
    full.player_name = "Pilot";
    full.server_name = "Server";
    full.add_timeline(std::string("Robot\0A", 7)).states = {{0, {1, 2, 3}}, {40, {}}};
    full.add_timeline("Session").states = {{20, {9}}};
    full.file_name = "Session Recording";
    const game::SessionRecord empty;
    fuzz::Seeds seeds{game::record_contents(full), game::record_contents(empty), game::recording_file_bytes(full),
                      game::recording_file_bytes(empty)};
    for (std::uint8_t version = 1; version < game::kRecordVersion; ++version) {
        seeds.push_back(contents_of_version(full, version));
        qb::NewObject object;
        object.name = full.name;
        object.class_path = "SessionRecord";
        object.guid = game::record_guid(false);
        object.contents = seeds.back();
        seeds.push_back(qb::write_objects_file(full.file_name, game::record_guid(false), {object}));
    }
    return seeds;
}
