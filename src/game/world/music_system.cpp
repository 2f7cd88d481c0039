/*
 * Holds one record per speaker object and changes it on command; nothing here outputs sound.
 * Nearly every command goes through speaker(), which fills a record from the object's data the
 * first time it is asked for. set_active_noise() then chooses the noise variant and pitch, while
 * play(), play_default() and the segment reports set the play state and count commands in
 * play_count. Noise parameters and stream lengths are cached per noise object, so their data is
 * read once.
 */
#include "game/world/music_system.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "assets/value.h"
#include "data/float_int.h"
#include "data/switches.h"
#include "game/world/random.h"
#include "game/world/references.h"
#include "game/world/world.h"

namespace game {

namespace {

constexpr const char* kSpeakerPath = "UniqueActorProperty\\Speaker";

const char* name_or_dash(const GameObject* o) { return o ? o->name.c_str() : "-"; }

// The contents of an object's data row; empty when it has none or they
// cannot be read.
qb::Bytes contents_of(const GameObject& o) {
    if (!o.file || o.index >= o.file->objects.size()) return {};
    try {
        return o.file->object_data(o.file->objects[o.index]).contents;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

bool music_traced() {
    static const bool on = qb::switch_on(qb::Switch::kDebugMusic);
    return on;
}

void read_speaker_contents(qb::Contents& in, MusicSystem::Speaker& s) {
    try {
        // The base part of the object, then the speaker's own chunk with a
        // block that nothing reads.
        in.seek(qb::begin_chunk(in).end);
        const std::uint8_t version = qb::begin_chunk(in).id;
        // A stored length beyond the bytes present fails here, before it
        // sizes anything.
        in.skip(in.u32());
        // Returns before any setting is stored, so a version outside the range keeps the record's
        // defaults.
        if (version < 1 || version > 6) return;
        s.volume = qb::read_embedded_float(in).constant;
        s.loop = in.u8() != 0;
        if (version >= 2) s.autoplay = in.u8() != 0;
        // The embedded float is unused but must be consumed, or the flags behind it would be read
        // from the wrong bytes. Version 4, for example, has volume, loop, autoplay, this float and
        // persist, but no tracked flag.
        if (version >= 3 && version <= 5) {
            (void)qb::read_embedded_float(in);
            if (version >= 4) s.persist = in.u8() != 0;
            if (version == 5) s.tracked = in.u8() != 0;
        }
        if (version == 6) {
            s.persist = in.u8() != 0;
            s.tracked = in.u8() != 0;
            s.mode = std::int32_t(in.squeezed());
            s.frequency = in.f32();
        }
        // frequency is a factor of the pitch in set_active_noise(), so a stored 0 would make every
        // pitch 0.
        if (s.frequency == 0.0f) s.frequency = 1.0f;
        s.play_request = s.autoplay;
    } catch (const std::exception&) {
        // What was read before the fault stands.
    }
}

// A null object gets a record too, but it is never filled from data. The returned reference stays
// valid while other records are added, because a std::map does not move its elements.
MusicSystem::Speaker& MusicSystem::speaker(GameObject* object) {
    Speaker& s = speakers_[object];
    if (!object || s.initialised) return s;
    // Set before the work below: set_active_noise() calls speaker() for the same object and would
    // otherwise recurse without end.
    s.initialised = true;
    s.default_noise = s.active_noise = reference(object, 1, 0);
    qb::Contents in{contents_of(*object)};
    read_speaker_contents(in, s);
    if (GameObject* noise = s.active_noise) {
        // Cleared so that set_active_noise() sees a change and copies autoplay into play_request.
        // If it rejects the noise, active_noise stays null while default_noise keeps the
        // reference.
        s.active_noise = nullptr;
        // Its own generator: setting a speaker up leaves the game's alone.
        set_active_noise(object, noise, true);
    }
    return s;
}

GameObject* MusicSystem::music_speaker() {
    GameObject* actor = world_.music_player_actor_cache;
    if (!actor) return nullptr;
    // Breadth first over the actor's tree; a damaged tree ends with the
    // store. The queue is a kept list read from its front: asked every step.
    std::vector<GameObject*>& queue = speaker_queue_;
    queue.assign(1, actor);
    for (std::size_t visited = 0; visited < queue.size() && visited <= world_.objects.size(); ++visited) {
        GameObject* o = queue[visited];
        if (o->is(kSpeakerPath)) return o;
        queue.insert(queue.end(), o->children.begin(), o->children.end());
    }
    // Reached when the actor's tree holds no speaker: the first property in the actor's data with
    // exactly this class path is used instead.
    for (const qb::ObjectRef& property : world_.properties_of(*actor))
        if (property && property.info().class_path == kSpeakerPath) return world_.global_object(property);
    return nullptr;
}

// A failed read is cached as well, so the defaults stand for that noise and the read is not tried
// again.
const qb::Sound& MusicSystem::noise_info(GameObject* noise) {
    const auto found = noise_info_.find(noise);
    if (found != noise_info_.end()) return found->second;
    qb::Sound info;
    if (noise && noise->file) {
        try {
            info = qb::read_noise(world_.data, qb::ObjectRef{noise->file, noise->index});
        } catch (const std::exception&) {
            info = qb::Sound{};
        }
    }
    return noise_info_.emplace(noise, std::move(info)).first->second;
}

std::uint32_t MusicSystem::draw(bool deterministic) {
    if (!deterministic) return std::uint32_t(crt_rand(world_));
    // The unsigned arithmetic wraps at 32 bits, and the result is bits 16 to 30 of the new state.
    // From the initial state 1 the new state is 2745024 and the first draw is 41.
    random_state_ = random_state_ * 214013u + 2531011u;
    return (random_state_ >> 16) & 0x7FFF;
}

// Takes one draw without alternatives, two when the chance fails and three when it succeeds; a
// null or unsuitable noise takes none. active_noise stays the noise asked for, even when
// selected_noise becomes an alternative.
void MusicSystem::set_active_noise(GameObject* speaker_object, GameObject* noise, bool deterministic) {
    Speaker& s = speaker(speaker_object);
    if (!noise || !noise->is("Noise2")) {
        s.selected_noise = nullptr;
        s.active_noise = nullptr;
        return;
    }
    if (noise != s.active_noise) {
        s.active_noise = noise;
        s.play_request = s.autoplay;
    }
    s.selected_noise = noise;
    const qb::Sound* info = &noise_info(noise);
    // The draws, in this order, are part of the game's course when they come
    // from its generator.
    if (!info->alternatives.empty()) {
        const std::uint32_t r1 = draw(deterministic);
        // The scaled draw runs from 0 to just under 100, so a chance of 100 always passes and 0
        // never does. A chance of 25 passes for draws below 8192.
        if (info->alternative_chance > float(r1) * 100.0f / 32768.0f) {
            const std::uint64_t r2 = draw(deterministic);
            // A draw is below 32768, so the index stays below the list's size: with 3
            // alternatives, a draw of 20000 gives 60000 / 32768 = 1.
            const std::size_t index = std::size_t(r2 * info->alternatives.size() / 32768);
            if (GameObject* alternative = world_.global_object(info->alternatives[index])) {
                s.selected_noise = alternative;
                info = &noise_info(alternative);
            }
        }
    }
    const float r3 = float(draw(deterministic));
    const float variance = info->pitch_spread;
    // The spread is centred on 1: with 0.2, a draw of 0 gives 0.9 and 16384 gives 1.0. The cap of
    // 1.5 applies after all factors, and info is the alternative's when one was selected.
    s.pitch = std::min((r3 * variance / 32768.0f - variance * 0.5f + 1.0f) * s.frequency * info->pitch, 1.5f);
}

GameObject* MusicSystem::reference(const GameObject* object, std::size_t list, std::size_t entry) {
    if (!object || !object->file || object->index >= object->file->objects.size()) return nullptr;
    const std::vector<ReferenceList> lists = reference_lists(world_.data, qb::ObjectRef{object->file, object->index});
    // Each size test guards the index used in the next one, so their order matters.
    if (lists.size() <= 2 || lists[2].size() <= list || lists[2][list].size() <= entry) return nullptr;
    const qb::ObjectRef& ref = lists[2][list][entry];
    return ref ? world_.global_object(ref) : nullptr;
}

GameObject* MusicSystem::container(GameObject* noise) { return reference(noise, 0, 0); }

// Moods count from 1 and list entries from 0, so mood 1 reads entry 0. Mood 0, a record's initial
// value, has no target.
GameObject* MusicSystem::jump(GameObject* noise, std::int32_t mood) {
    if (!noise || mood < 1 || mood > 20) return nullptr;
    return reference(noise, 1, std::size_t(mood - 1));
}

void MusicSystem::play(GameObject* speaker_object) {
    Speaker& s = speaker(speaker_object);
    s.queue = false;
    s.playing = s.active_noise != nullptr;
    ++s.play_count;
    s.start_time = world_.scene_ms_of(speaker_object);
    s.duration = 0;
    GameObject* noise = s.active_noise;
    // Anything but a stream keeps duration 0, so play_progress() reports 0 for it and never ends
    // it.
    if (!noise || !noise->file || !noise->is("Noise2\\Stream")) return;
    const auto cached = stream_durations_.find(noise);
    if (cached != stream_durations_.end()) {
        s.duration = cached->second;
        return;
    }
    std::uint32_t duration = 0;
    try {
        const qb::Sound sound = qb::read_sound(world_.data, qb::ObjectRef{noise->file, noise->index});
        // A higher pitch shortens the stream: 3000 ms at pitch 2 lasts 1500 ms. The floor of 0.05
        // prevents a division by zero and limits the stretch to 20 times.
        const double ms = double(sound.duration_ms) / std::max(double(sound.pitch), 0.05);
        duration = std::uint32_t(std::clamp<std::int64_t>(qb::truncate_to_int64(ms), 0, UINT32_MAX));
    } catch (const std::exception&) {
        duration = 0;
    }
    stream_durations_[noise] = duration;
    s.duration = duration;
}

// Asking has a side effect: the first call at or after the stream's end clears playing.
float MusicSystem::play_progress(GameObject* speaker_object) {
    Speaker& s = speaker(speaker_object);
    if (!s.playing || s.duration == 0) return 0.0f;
    // Unsigned subtraction gives the right span even when the clock has wrapped past zero.
    const std::uint32_t elapsed = world_.scene_ms_of(speaker_object) - s.start_time;
    if (elapsed < s.duration) return float(elapsed) / float(s.duration);
    s.playing = false;
    return 0.0f;
}

void MusicSystem::play_default() {
    // Must come before music_speaker(), which looks only at music_player_actor_cache and gives up
    // when that is null.
    world_.music_player_actor();
    GameObject* object = music_speaker();
    if (!object) return;
    Speaker& s = speaker(object);
    // Assigned directly, not through set_active_noise(), so no random draw is made and
    // selected_noise, pitch and play_request stay as they were.
    s.active_noise = s.default_noise;
    s.playing = s.active_noise != nullptr;
    if (music_traced()) std::fprintf(stderr, "[music %u] default music %s\n", world_.frame, name_or_dash(s.active_noise));
    ++s.play_count;
    s.queue = false;
}

void MusicSystem::segment_almost_over(GameObject* speaker_object) {
    Speaker& s = speaker(speaker_object);
    GameObject* next = s.active_noise ? jump(s.active_noise, s.mood) : nullptr;
    if (music_traced())
        std::fprintf(stderr, "[music %u] %s almost over, mood %d -> %s\n", world_.frame, name_or_dash(s.active_noise),
                     s.mood, name_or_dash(next));
    // Without a jump target the record is left alone, and the current segment simply runs out.
    if (!next) return;
    ++s.play_count;
    s.active_noise = next;
    s.playing = true;
    s.queue = true;
}

void MusicSystem::segment_ended(GameObject* speaker_object) {
    Speaker& s = speaker(speaker_object);
    if (music_traced()) std::fprintf(stderr, "[music %u] %s ended\n", world_.frame, name_or_dash(s.active_noise));
    s.playing = false;
}

}  // namespace game
