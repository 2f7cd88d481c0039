// Speaker elements: a speaker under an affector in the scene sounds through
// an element of its own, one per (affector, speaker) pair, whose level
// follows the listener's place in the affector's shape.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "audio/mixer.h"
#include "game/world/music_system.h"
#include "game/world/world.h"

namespace audio {

namespace {

// Turns the world's speaker records into per-frame changes to elements and their voices.
// update_speakers() lists the audible pairs and reads their sounds. Under the mixer's lock it then
// makes elements for new pairs, detaches those whose pair has gone, and runs process() and
// element_update() over the list. process() takes the speaker's settings and serves its play and
// stop requests, element_play() resets the voice, and element_update() works out level, gate, fade
// and gains. For tracked speakers, playing and progress flow back into the record.
constexpr const char* kSpeakerPath = "UniqueActorProperty\\Speaker";
constexpr float kFadeMs = 1500.0f;
// A looping element's voice runs while 1 - (1 - level)^2 stays above the
// lower gate; it starts again above the upper one.
constexpr float kGateOn = 0.09f;
constexpr float kGateOff = 0.03f;
constexpr float kDegrees = 0.017453292f;

std::array<float, 3> position_of(const game::GameObject& o) {
    const qb::Transform t = o.world();
    return {t.m[9], t.m[10], t.m[11]};
}

float distance(const std::array<float, 3>& a, const float* b) {
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The level an affector's shape gives a listener at `ear`, before the cap at 1.
float shape_level(const game::GameObject& affector, const float* ear, float base) {
    const qb::Transform w = affector.world();
    const float v[3] = {ear[0] - w.m[9], ear[1] - w.m[10], ear[2] - w.m[11]};
    const float r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Sphere: full level up to the inner radius, then a straight fall to the outer one. With inner
    // 10, outer 50 and the listener at 30, the result is base * (1 - 20 / 40), half of base.
    if (affector.shape == 1) {
        const float inner = affector.sphere[0];
        const float outer = affector.sphere[1];
        if (r > outer) return 0.0f;
        // An inner radius at or beyond the outer one is a hard edge.
        if (r < inner || inner >= outer) return base;
        return base * (1.0f - (r - inner) / (outer - inner));
    }
    if (affector.shape == 2) {
        const float near = affector.cone[2];
        const float far = affector.cone[3];
        if (r > far) return 0.0f;
        // Equal near and far distances give a hard edge here, which also avoids dividing by zero.
        float f = r < near || near == far ? 1.0f : 1.0f - (r - near) / (far - near);
        // Along the cone's axis, the third row of its placement; nothing
        // behind the apex.
        const float p = v[0] * w.m[6] + v[1] * w.m[7] + v[2] * w.m[8];
        if (p >= far || p <= 0.0f) return 0.0f;
        // p is above 0 here, so r is too and the division holds. c is the cosine of the angle off
        // the axis, so a larger c means closer to the axis.
        const float c = p / r;
        const float cos_outer = std::cos(affector.cone[5] * kDegrees);
        const float cos_inner = std::cos(affector.cone[4] * kDegrees);
        if (c <= cos_outer) return 0.0f;
        // Reached with c above cos_outer, so a c below cos_inner means the two cosines differ and
        // the divisor is positive.
        if (c < cos_inner) f *= (c - cos_outer) / (cos_inner - cos_outer);
        // This falloff along the axis multiplies the radial one above. On the axis at 20, with
        // near 10 and far 30, each gives 0.5 and f ends at 0.25.
        if (p > near) f *= (p - far) / (near - far);
        return base * f;
    }
    return base;
}

// 20 log10 of a gain, for the trace.
double gain_db(float gain) { return gain > 0.0f ? 20.0 * std::log10(double(gain)) : -999.0; }

}  // namespace

void Mixer::begin_stop(Element& element) {
    // A repeated stop must not restart the fade: process() asks again on every update while the
    // speaker has no active noise.
    if (element.stopping) return;
    element.stopping = true;
    element.fade = std::int32_t(kFadeMs);
}

float Mixer::element_progress(const Element& element) {
    if (!element.playing || !element.voice.active || !element.sound) return 0.0f;
    const qb::Sound& sound = *element.sound;
    const std::uint64_t frames = frames_of(sound);
    // The divisor below is byte_length - 44 and the modulus is the frame count, so neither may
    // reach zero.
    if (sound.byte_length <= 44 || frames == 0) return 0.0f;
    // The device plays some way ahead of the position: about 5/512 of a
    // second at the voice's rate.
    const std::uint64_t frame =
        ((std::uint64_t(element.voice.playback_rate) * 5 >> 9) + (element.voice.position >> 32) + 1) % frames;
    // The voice's position holds whole frames in its upper 32 bits. At a playback rate of 22050
    // the lead is 22050 * 5 >> 9 = 215 frames, and the modulo wraps a lead that runs past the end.
    return float(double(frame) * double(sound.block_align) / double(sound.byte_length - 44));
}

std::vector<Mixer::Element> Mixer::elements() const {
    // Returns a copy made under the lock, so the caller can read it while the mixer goes on
    // changing the elements.
    const std::lock_guard hold(lock_);
    return elements_;
}

void Mixer::update_speakers(game::World& world, const qb::Transform& listener, std::uint32_t elapsed_ms) {
    game::MusicSystem& music = *world.music;
    const game::GameObject* music_speaker = music.music_speaker();
    std::uint64_t walk = 0;
    const std::vector<game::GameObject*>& scene = world.scene_list(&walk);
    // The speaker list is rebuilt when the scene's walk number changes; otherwise the last list is
    // used again.
    if (walk != speakers_walk_) {
        speakers_walk_ = walk;
        speakers_.clear();
        for (game::GameObject* o : scene)
            if (o->is(kSpeakerPath)) speakers_.push_back(o);
    }
    std::vector<Pair>& candidates = candidates_;
    candidates.clear();
    for (game::GameObject* o : speakers_) {
        if (o == music_speaker) continue;
        const game::GameObject* affector = o->parent;
        if (!affector || affector->shape == 0 || !game::scene_audible(world, o)) continue;
        candidates.emplace_back(affector, o);
        const game::MusicSystem::Speaker& s = music.speaker(o);
        // Reads the candidates' sounds into the cache before the lock is taken, so that process()
        // finds them there instead of decoding while it holds the lock.
        for (const game::GameObject* noise : {s.active_noise, s.selected_noise})
            if (noise) sound(world.data, qb::ObjectRef{noise->file, noise->index});
    }
    // Sorted once, so that each look-up below is a search, not a scan.
    std::vector<Pair>& present = present_;
    present.assign(candidates.begin(), candidates.end());
    std::sort(present.begin(), present.end());
    const float elapsed = float(elapsed_ms);

    const std::lock_guard hold(lock_);
    // An element marked finished goes on a later call than the one that marked it, and stays
    // longer while it is still fading out.
    std::erase_if(elements_, [&](const Element& e) { return e.finished && !(e.stopping && element_playing(e)); });

    std::set<Pair> gone;
    for (auto it = watched_.begin(); it != watched_.end();) {
        if (std::binary_search(present.begin(), present.end(), *it)) {
            ++it;
            continue;
        }
        gone.insert(*it);
        it = watched_.erase(it);
    }
    // The affector is cleared by comparing pointers, before anything below reads through it. From
    // here on a null affector means that the pair has left the scene.
    if (!gone.empty())
        for (Element& e : elements_)
            if (e.affector && gone.contains(Pair{e.affector, e.speaker})) e.affector = nullptr;

    // Goes through candidates rather than the sorted copy, so new elements are made in scene
    // order, not in pointer order. A pair still in watched_ gets no second element, even if its
    // first has finished and been erased; it must leave the scene and return.
    for (const Pair& pair : candidates) {
        if (!watched_.insert(pair).second) continue;
        auto* affector = const_cast<game::GameObject*>(pair.first);
        Element e;
        e.speaker = const_cast<game::GameObject*>(pair.second);
        e.affector = affector;
        e.name = affector->name;
        // Spheres alone give an element a reach. For other shapes max_distance is left as it was,
        // which element_play() and element_update() test for.
        if (affector->shape == 1) {
            e.min_distance = affector->sphere[0];
            e.max_distance = affector->sphere[1];
        }
        e.voice.step = std::uint64_t(1) << 32;
        e.voice.left_gain = e.voice.right_gain = 1.0f;
        e.position = position_of(*affector);
        elements_.push_back(std::move(e));
        process(world, elements_.back(), listener);
    }

    for (Element& e : elements_) {
        // Once the affector is gone the element keeps its last position.
        if (e.affector) e.position = position_of(*e.affector);
        if (!e.speaker->destroyed) process(world, e, listener);
        element_update(e, listener, elapsed);
    }

    for (Element& e : elements_) {
        if (e.affector) continue;
        // An element without its affector: a sounding one-shot begins its fade, or plays on if it
        // persists. A loop or a silent element is marked finished at once.
        const bool one_shot = e.sound && !looping_sounds_.contains(e.sound);
        const bool sounding = one_shot && e.playing && e.voice.active;
        if (sounding && !e.stopping && !e.persist) begin_stop(e);
        // A one-shot fades out, or plays to its end when it persists.
        if (sounding && (e.stopping || e.persist)) continue;
        e.finished = true;
    }

    advance_by_game_time(elapsed_ms);
    if (options_.debug_sound) trace_elements(world);
}

void Mixer::process(game::World& world, Element& element, const qb::Transform& listener) {
    game::MusicSystem::Speaker& s = world.music->speaker(element.speaker);
    if (element.noise != s.selected_noise) {
        element.noise = s.selected_noise;
        element.sound =
            element.noise ? sound(world.data, qb::ObjectRef{element.noise->file, element.noise->index}) : nullptr;
        // Longer sounds are updated more often: 700 ms gives a rate of 0.2, and 6300 ms or more
        // gives 1.
        if (element.sound && !element.loop_request)
            element.update_rate = std::min(float(element.sound->duration_ms) / 7000.0f + 0.1f, 1.0f);
        if (!element.sound) begin_stop(element);
    }
    // Both flags are set here and not cleared when the speaker's setting changes back. They must
    // be taken before element_play(), which reads loop_request.
    const auto take_settings = [&] {
        if (s.loop) element.loop_request = true;
        if (s.persist && !s.loop) element.persist = true;
    };
    // This return leaves a pending play request in place, to be served once the speaker has an
    // active noise.
    if (!s.active_noise) {
        element.volume = 1.0f;
        take_settings();
        begin_stop(element);
        return;
    }
    const qb::Sound* active =
        s.active_noise->file ? sound(world.data, qb::ObjectRef{s.active_noise->file, s.active_noise->index}) : nullptr;
    element.volume = active ? std::min(s.volume * active->volume, 1.0f) : 1.0f;
    take_settings();
    // A loop counts as playing for as long as its pair is in the scene, even while the gate keeps
    // it silent. The stop is served before the play request below, so when both arrive together a
    // play that starts the sound cancels the stop.
    if (s.tracked) {
        const bool sounding = element.playing && element.voice.active;
        if (!element.sound) {
            s.playing = false;
            s.progress = 0.0f;
        } else {
            s.playing = looping_sounds_.contains(element.sound) ? element.affector != nullptr : sounding;
            s.progress = sounding ? element_progress(element) : 0.0f;
        }
        if (s.stop_request) {
            begin_stop(element);
            s.stop_request = false;
        }
    }
    if (!s.play_request) return;
    s.play_request = false;
    element_play(world, element, listener);
    s.playing = true;
    if (!element.finished) element_update(element, listener, 0.0f);
}

void Mixer::element_play(game::World& world, Element& element, const qb::Transform& listener) {
    if (!element.sound) return;
    const game::MusicSystem::Speaker& s = world.music->speaker(element.speaker);
    // The set is keyed by sound, not by element: once one speaker loops a sound, other elements
    // that play it loop as well.
    if (element.loop_request) looping_sounds_.insert(element.sound);
    const bool looped = looping_sounds_.contains(element.sound);
    Voice& v = element.voice;
    v.sound = element.sound;
    v.position = 0;
    v.follows_listener = false;
    v.update_accumulator = 99999.0f;
    v.left_gain = v.right_gain = 0.0f;
    v.active = false;
    v.loop = looped;
    v.silent = options_.no_sound;
    element.audible = false;
    element.playing = true;
    v.playback_rate = playback_rate(element.sound->rate, s.active_noise ? s.pitch : 1.0f);
    v.step = step_for(v.playback_rate, rate_);
    // A pitch of 0 or below leaves a voice that never moves and never ends.
    if (v.step == 0) {
        element.playing = false;
        return;
    }
    element.directional = s.mode == 1;
    if (looped) {
        element.gated = true;
        element.stopping = false;
        return;  // the gate starts the voice
    }
    // An element that was gated by an earlier loop stays gated, so this one-shot also waits for
    // element_update() to start it.
    if (element.gated) {
        element.stopping = false;
        return;
    }
    // Out of reach a one-shot never starts; every shape but a sphere has no
    // reach at all.
    if (distance(element.position, &listener.m[9]) >= element.max_distance) {
        element.playing = false;
        element.finished = true;
        return;
    }
    // At zero volume the voice stays inactive, and raising the volume later does not start it;
    // that takes a new play request.
    if (effects_volume_ * element.volume != 0.0f) {
        element.audible = true;
        v.active = true;
    }
    element.stopping = false;
}

void Mixer::element_update(Element& element, const qb::Transform& listener, float elapsed_ms) {
    const float* ear = &listener.m[9];
    const float d = distance(element.position, ear);
    float near = 1.0f;
    if (element.affector) {
        element.level = std::min(shape_level(*element.affector, ear, effects_volume_ * element.volume), 1.0f);
    } else if (element.max_distance != 0.0f) {
        if (d > element.max_distance) {
            element.level = 0.0f;
        } else if (d < element.min_distance) {
            element.level = element.volume * effects_volume_;
            near = d / element.min_distance;
        } else if (element.max_distance - element.min_distance <= 0.0f) {
            element.level = element.volume * effects_volume_;  // no falloff to divide by
        } else {
            element.level = element.volume * ((element.max_distance - d) /
                                               (element.max_distance - element.min_distance) * effects_volume_);
        }
    }
    const float level = element.level;

    if (!element.stopping) {
        // Limits how often gains are recomputed: near listeners and long sounds get there sooner.
        // With reach 100, distance 9, rate 0.2 and 16 ms steps, each call adds 32, so the seventh
        // passes 200. Elements without reach pass on every call, and stopping ones skip the limit
        // so that their fade runs smoothly.
        const float increment = element.max_distance == 0.0f
                                    ? 10000.0f
                                    : element.max_distance / (1.0f + d) * element.update_rate * elapsed_ms;
        element.update_accumulator += increment;
        if (element.update_accumulator <= 200.0f) return;
        element.update_accumulator = 0.0f;
    }
    // The curve lifts low levels: at volume 1, a level of 0.5 gives 0.75. The gate then closes
    // below a level of about 0.015 and opens above about 0.046, and the gap keeps a listener at
    // the edge from switching it back and forth.
    const float lin = 1.0f - (1.0f - element.volume * level) * (1.0f - element.volume * level);

    Voice& v = element.voice;
    if (element.gated) {
        if (element.audible && lin < kGateOff) {
            element.audible = false;
            element.playing = false;
            return;
        }
        if (!element.audible) {
            // Without an affector a closed gate does not open again. When it opens, the sound
            // restarts from its first frame with zero gains, which are set further down.
            if (!(lin > kGateOn && element.affector)) return;
            element.playing = true;
            v.position = 0;
            element.audible = true;
            v.active = true;
            v.left_gain = v.right_gain = 0.0f;
        }
    } else if (!element.audible) {
        return;
    }
    if (!element.playing) return;

    std::array<float, 3> direction{};
    const std::array<float, 3>* toward = nullptr;
    if (element.directional) {
        // The element's place in the listener's frame, as the 3D rule reads
        // a position: the listener's rows are its axes.
        const auto& m = listener.m;
        const float u[3] = {element.position[0] - ear[0], element.position[1] - ear[1], element.position[2] - ear[2]};
        direction = {-(m[0] * u[0] + m[1] * u[1] + m[2] * u[2]), m[3] * u[0] + m[4] * u[1] + m[5] * u[2],
                     m[6] * u[0] + m[7] * u[1] + m[8] * u[2]};
        // At full level the sound is brought to the front. With near at 0.5 the sideways part
        // shrinks to a quarter and 100 is added to the forward part; with near at 1 a sound behind
        // the listener is just mirrored to the front.
        if (level == 1.0f) {
            direction[0] *= near * near;
            direction[2] = std::fabs(direction[2]) + (1.0f - near) * 200.0f;
        }
        toward = &direction;
    }
    if (element.stopping) {
        // The fade ends on the first update that finds the counter below zero. Clearing playing is
        // what lets update_speakers() finish and erase the element.
        if (element.fade < 0) {
            element.audible = false;
            element.playing = false;
            return;
        }
        // The fade scales the current level, so moving away still lowers it. Halfway, at 750 ms
        // and a lin of 0.8, g is 0.4.
        const float g = float(element.fade) / kFadeMs * lin;
        if (g > 0.0f && 10000.0f * std::log10(g) >= -10000.0f)
            set_gains(v, 10000.0f * std::log10(g), element.position, listener, toward);
        element.fade -= std::int32_t(elapsed_ms);
        return;
    }
    // The logarithm needs a positive lin. The second test passes from a lin of about 0.1 upwards;
    // below that the voice keeps the gains it had.
    if (lin > 0.0f && 10000.0f * std::log10(lin) >= -10000.0f)
        set_gains(v, 10000.0f * std::log10(lin), element.position, listener, toward);
}

void Mixer::trace_elements(const game::World& world) {
    for (Element& e : elements_) {
        const bool now = e.playing && e.voice.active;
        // Prints a line when an element starts or ends, and on every 50th world frame while it
        // plays. was_playing is the state at the previous trace.
        if (now != e.was_playing || (now && world.frame % 50 == 0)) {
            const game::MusicSystem::Speaker* found = world.music->record(e.speaker);
            std::fprintf(stderr,
                         "[speaker %u] %s %s %s: volume %.2f, frequency %.3f, progress %.3f, gains %.1f / %.1f dB%s%s\n",
                         world.frame, e.name.c_str(), now == e.was_playing ? "plays" : now ? "starts" : "ends",
                         e.noise ? e.noise->name.c_str() : "-", double(e.volume), double(found ? found->pitch : 1.0f),
                         double(found ? found->progress : 0.0f), gain_db(e.voice.left_gain),
                         gain_db(e.voice.right_gain), e.stopping ? " (stopping)" : "",
                         looping_sounds_.contains(e.sound) ? " (loop)" : "");
        }
        e.was_playing = now;
    }
}

}  // namespace audio
