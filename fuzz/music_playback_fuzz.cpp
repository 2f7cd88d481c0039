// Music and speakers played from a fuzzed "Music" objects file, as a run
// that records its sound plays them: the world's music player actor and its
// speaker play the default mood through the music player (the containers,
// segments, styles, bands and instruments the noises hold), every other
// speaker of the file is started as a speaker element, and the mixer mixes
// a few seconds off-line, frame by frame, with the player updated after
// each.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/mixer.h"
#include "audio/music_player.h"
#include "audio/world_music.h"
#include "game/world/music_system.h"
#include "game/world/ports.h"
#include "game/world/world.h"
#include "game_input.h"

namespace {

void run(game::World& world) {
    audio::Mixer::Options options;
    options.make_music = audio::MusicPlayer::factory(audio::world_music_link());
    audio::Mixer mixer(std::move(options));
    mixer.open_offline(22050);
    (void)world.music_player_actor();
    world.music->play_default();
    // The file's other speakers, each asked to play its noise.
    if (const qb::ObjectsFile* file = world.data.file("Music"); file && world.instantiate_file("Music"))
        for (std::uint32_t i = 0, started = 0; i < file->objects.size() && started < 8; ++i) {
            game::GameObject* o = world.object_for(file, i);
            if (!o || o->class_path.find("Speaker") == std::string::npos) continue;
            game::MusicSystem::Speaker& s = world.music->speaker(o);
            s.play_request = true;
            world.music->play(o);
            ++started;
        }
    qb::Transform listener;
    for (int frame = 0; frame < 150; ++frame) {
        world.tick(20);
        mixer.play_requests(world, listener);
        if (audio::MusicSource* music = mixer.music()) music->update(world);
        mixer.pump(441);
        world.sound->requests.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_game_world(data, size, "Music", run);
    return 0;
}
