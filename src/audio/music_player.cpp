/*
 * Plays the music that a world's speaker record asks for, and reports back when a segment is
 * nearly or fully over. update() compares the record with the last one seen, loads segments and
 * their bands through segment(), and leaves its orders in the current, queued and pending fields.
 * mix() carries them out, renders, and changes segments on the exact frame. It answers through
 * ended_ and switch_count_, which the next update() turns into calls on the world. lock_ guards
 * this exchange; loading and the world's callbacks run outside it.
 */
#include "audio/music_player.h"

#include "data/switches.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace audio {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian whatever the host. Each byte is widened before its shift, so a top byte above 127
// cannot overflow a signed int.
std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Does no bounds check: the four bytes at `at` must exist. Inside a walk_chunks visit that holds
// for the chunk's start and for the type at +8.
bool is_id(const Bytes& bytes, std::uint64_t at, const char* id) { return std::memcmp(&bytes[at], id, 4) == 0; }

// Walks the chunks of bytes[from, end): a chunk is an identifier, a size S
// and S bytes, padded to an even length. The walk stops at the first chunk
// whose head or body does not fit.
template <class F>
void walk_chunks(const Bytes& bytes, std::uint64_t from, std::uint64_t end, F visit) {
    end = std::min<std::uint64_t>(end, bytes.size());
    // Twelve bytes are the 8-byte head plus the 4-byte type that visitors read at +8.
    for (std::uint64_t at = from; at + 12 <= end;) {
        // Held in 64 bits, so adding a size near 2^32 to an offset cannot wrap and slip past the
        // check below.
        const std::uint64_t size = load_u32(&bytes[at + 4]);
        if (at + 8 + size > end) return;
        visit(at, size);
        // A body of 5 bytes advances by 14: head, body and one byte of padding.
        at += 8 + size + (size & 1);
    }
}

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the unsigned char for bytes
    // above 127.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The name an embedded object gives itself: the first "INAM" of an "INFO"
// list or "UNAM" of an "UNFO" list (UTF-16: the low byte of each unit).
std::string object_name(const Bytes& bytes, std::uint64_t at, std::uint64_t size) {
    // walk_chunks cannot be stopped by its visitor, so `found` makes the later visits do nothing
    // once a name chunk has been taken, even an empty one.
    std::string name;
    bool found = false;
    // Starts 12 bytes in, past the identifier, size and form of the object, where its own chunks
    // begin.
    walk_chunks(bytes, at + 12, at + 8 + size, [&](std::uint64_t list, std::uint64_t list_size) {
        if (found || !is_id(bytes, list, "LIST") || list_size < 12) return;  // a type and a member head
        const bool info = is_id(bytes, list + 8, "INFO");
        if (!info && !is_id(bytes, list + 8, "UNFO")) return;
        walk_chunks(bytes, list + 12, list + 8 + list_size, [&](std::uint64_t chunk, std::uint64_t chunk_size) {
            if (found || !is_id(bytes, chunk, info ? "INAM" : "UNAM")) return;
            found = true;
            const std::uint64_t step = info ? 1 : 2;
            for (std::uint64_t i = 0; i + step <= chunk_size; i += step) {
                const std::uint8_t c = bytes[chunk + 8 + i];
                if (c == 0) break;
                name.push_back(char(c));
            }
        });
    });
    return lower(name);
}

// Why the library refused to load something, in words.
std::string result_text(DmResult result) {
    switch (result) {
    case DmResult_NOT_FOUND: return "an object it needs is missing";
    case DmResult_FILE_CORRUPT: return "not a RIFF file, or lists with members of the wrong kind";
    case DmResult_MEMORY_EXHAUSTED: return "out of memory";
    case DmResult_INVALID_ARGUMENT: return "an empty or invalid segment";
    default: return "result " + std::to_string(int(result));
    }
}

// The two steps amount to (1 - (1 - v)²) to the fifth power: 0.6 gives 0.84 and then about 0.42.
// Volumes are meant to lie in 0 to 1; above 1 the curve falls again. The negated test also turns
// NaN into silence.
double to_level_gain(float volume) {
    const double lin = 1.0 - (1.0 - double(volume)) * (1.0 - double(volume));
    if (!(lin > 0.0)) return 0.0;
    return std::pow(10.0, 10000.0 * std::log10(lin) / 2000.0);
}

// The music library's switches, read once per process by the switch table.
DmSwitches synth_switches() {
    DmSwitches s;
    s.music_solo = qb::switch_value(qb::Switch::kMusicSolo);
    s.debug_notes = qb::switch_value(qb::Switch::kDebugNotes);
    s.src = qb::switch_value(qb::Switch::kSrc);
    s.no_lfo = qb::switch_on(qb::Switch::kNoLfo);
    return s;
}

}  // namespace

// If the loader or the performance cannot be created, performance_ stays null, and update() and
// mix() then do nothing.
MusicPlayer::MusicPlayer(int rate, MusicWorldLink link) : rate_(rate), link_(std::move(link)) {
    const char* debug = qb::switch_value(qb::Switch::kDebugMusic);
    debug_ = debug != nullptr;
    // No switch leaves only fatal messages, a value starting with '2' gives the debug level, and
    // any other value, even an empty one, the info level.
    Dm_setLoggerDefault(!debug ? DmLogLevel_FATAL : debug[0] == '2' ? DmLogLevel_DEBUG : DmLogLevel_INFO);
    if (DmLoader_create(&loader_, DmLoader_DOWNLOAD) != DmResult_SUCCESS) {
        loader_ = nullptr;
        return;
    }
    // The loader keeps this pointer and hands it back to resolve(), so the player must stay at one
    // address while the loader lives.
    DmLoader_addResolver(loader_, &MusicPlayer::resolve, this);
    if (DmPerformance_create(&performance_, std::uint32_t(std::max(rate, 0)), synth_switches()) != DmResult_SUCCESS) {
        performance_ = nullptr;
        return;
    }
    volume_ = 0.6f;
    DmPerformance_setVolume(performance_, float(to_level_gain(volume_)));
}

MusicPlayer::~MusicPlayer() {
    // Failed loads remain in the map as null, hence the test.
    for (auto& [noise, segment] : segments_)
        if (segment) DmSegment_release(segment);
    for (auto& [name, band] : bands_) DmPerformance_releaseBand(band);
    DmPerformance_release(performance_);
    DmLoader_release(loader_);
}

// Each call of the returned function makes a separate player with its own copy of the link, or
// yields null when the player cannot play.
MusicFactory MusicPlayer::factory(MusicWorldLink link) {
    return [link](int rate) -> std::unique_ptr<MusicSource> {
        auto player = std::make_unique<MusicPlayer>(rate, link);
        if (!player->can_play()) return nullptr;
        return player;
    };
}

void MusicPlayer::set_volume(float volume) {
    // Keeps the world's own value rather than the gain, since update() compares it with the
    // world's volume to notice a change.
    volume_ = volume;
    if (performance_) DmPerformance_setVolume(performance_, float(to_level_gain(volume)));
}

// The loader's callback: finds the bytes by lower-cased name in named_, which segment() must have
// filled before it starts a load.
void* MusicPlayer::resolve(void* context, const char* name, std::uint64_t* length) {
    auto* self = static_cast<MusicPlayer*>(context);
    std::string key = lower(name);
    // "gm.dls" is the object "gm"; a segment's own "@" name keeps its dots.
    if (const auto dot = key.rfind('.'); dot != std::string::npos && key[0] != '@') key.resize(dot);
    const auto it = self->named_.find(key);
    if (it == self->named_.end()) {
        const std::string message = "music: no object " + std::string(name);
        // During a load the message is tied to the noise being loaded; at other times there is no
        // world to tell.
        if (self->loading_world_)
            self->loading_world_->warn(self->loading_, message);
        else
            std::fprintf(stderr, "%s\n", message.c_str());
        return nullptr;
    }
    // The library frees what a resolver hands out through its own heap.
    void* copy = Dm_alloc(std::max<std::size_t>(it->second.size(), 1));
    if (!copy) return nullptr;
    if (!it->second.empty()) std::memcpy(copy, it->second.data(), it->second.size());
    *length = it->second.size();
    return copy;
}

// Returns a copy of the first RIFF file in the contents, wherever it begins, or nothing. A "RIFF"
// whose stated size runs past the end is passed over and the search goes on one byte later.
std::vector<std::uint8_t> MusicPlayer::riff_of(std::span<const std::uint8_t> contents) {
    const std::uint64_t length = contents.size();
    if (length < 12) return {};
    for (std::uint64_t i = 0; i + 12 <= length; ++i) {
        if (std::memcmp(&contents[i], "RIFF", 4) != 0) continue;
        const std::uint64_t size = load_u32(&contents[i + 4]);
        if (i + 8 + size > length) continue;
        return {contents.begin() + std::ptrdiff_t(i), contents.begin() + std::ptrdiff_t(i + 8 + size)};
    }
    return {};
}

// Registers the named objects embedded in a container so that resolve() can find them. The path is
// a "cosl" list, its members, and the RIFF chunks in each member.
void MusicPlayer::add_container(MusicWorld& world, MusicWorld::Object container) {
    if (!container || containers_.contains(container)) return;
    // Marked before reading, so a container without usable contents is not scanned again either.
    containers_[container] = true;
    const Bytes bytes = riff_of(world.contents(container));
    if (bytes.size() <= 23) return;
    walk_chunks(bytes, 12, bytes.size(), [&](std::uint64_t list, std::uint64_t list_size) {
        if (!is_id(bytes, list, "LIST") || !is_id(bytes, list + 8, "cosl")) return;
        walk_chunks(bytes, list + 12, list + 8 + list_size, [&](std::uint64_t member, std::uint64_t member_size) {
            // Four bytes of type and the 12 that walk_chunks needs make 16, the least that can
            // hold an object.
            if (member_size < 16) return;
            walk_chunks(bytes, member + 12, member + 8 + member_size, [&](std::uint64_t at, std::uint64_t size) {
                if (!is_id(bytes, at, "RIFF")) return;
                const std::string name = object_name(bytes, at, size);
                const char* form = reinterpret_cast<const char*>(&bytes[at + 8]);
                if (debug_)
                    std::fprintf(stderr, "music: %s holds %.4s \"%s\"\n", std::string(world.name(container)).c_str(),
                                 form, name.c_str());
                if (name.empty()) return;
                // Names are shared by all containers: a later object with the same name replaces
                // the earlier bytes.
                named_[name].assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 8 + size));
                // The first band found in a container stays its band.
                if (std::memcmp(form, "DMBD", 4) == 0 && !container_bands_.contains(container))
                    container_bands_[container] = name;
            });
        });
    });
}

// Loads a noise's segment once and returns the remembered result afterwards. A failure is
// remembered as null, so it is reported once and not tried again.
DmSegment* MusicPlayer::segment(MusicWorld& world, MusicWorld::Object noise) {
    if (!noise || world.class_path(noise) != "Noise2\\DirectMusicSegment") return nullptr;
    if (const auto it = segments_.find(noise); it != segments_.end()) return it->second;
    DmSegment*& entry = segments_[noise];
    const MusicWorld::Object container = world.container(noise);
    // Must come before the load, because the loader asks resolve() for the container's objects
    // while it builds the segment.
    add_container(world, container);
    char name[48];
    // The address keeps the names of different noises apart, and the '@' tells resolve() not to
    // cut at a dot.
    std::snprintf(name, sizeof name, "@segment%p", noise);
    const Bytes riff = riff_of(world.contents(noise));
    named_[name] = riff;
    const std::string noise_name(world.name(noise));
    loading_world_ = &world;
    loading_ = noise;
    if (const DmResult result = DmLoader_getSegment(loader_, name, &entry); result != DmResult_SUCCESS) {
        world.fault(noise, "music: cannot load segment " + noise_name + ": " +
                               (riff.empty() ? std::string("no RIFF file in its contents") : result_text(result)));
        entry = nullptr;
    }
    // A segment with its own band track changes bands itself.
    static constexpr std::uint8_t kBandTrack[] = {'D', 'M', 'B', 'T'};
    const bool own_band = std::search(riff.begin(), riff.end(), std::begin(kBandTrack), std::end(kBandTrack)) != riff.end();
    DmBand* band = nullptr;
    const auto band_name = container_bands_.find(container);
    if (!own_band && entry && band_name != container_bands_.end()) {
        // Bands are shared by name between segments; one that fails to load stays null and is not
        // tried again.
        auto [it, first_use] = bands_.try_emplace(band_name->second, nullptr);
        if (first_use) {
            const Bytes& bytes = named_[band_name->second];
            const DmResult result =
                DmPerformance_loadBand(loader_, bytes.empty() ? nullptr : bytes.data(), bytes.size(), &it->second);
            if (result != DmResult_SUCCESS) it->second = nullptr;
            if (debug_)
                std::fprintf(stderr, "music: band %s for %s%s\n", band_name->second.c_str(), noise_name.c_str(),
                             result != DmResult_SUCCESS || !it->second ? " (failed)" : "");
        }
        band = it->second;
    }
    loading_world_ = nullptr;
    loading_ = nullptr;
    // The segment's own bytes are needed only while loading, unlike the container's objects, which
    // later segments may ask for.
    named_.erase(name);
    if (!entry) return nullptr;
    // apply_band() reads this map from mix(), which holds the same lock. Taking it only now means
    // that mix() never waits for a load.
    const std::lock_guard hold(lock_);
    segment_bands_[entry] = band;
    return entry;
}

// Total frames with repeats: 3 repeats of 2.5 seconds at 44100 give 4 × 2.5 × 44100 = 441000. The
// result is at least 1.
std::uint64_t MusicPlayer::frames_of(DmSegment* segment) const {
    const double frames = (double(DmSegment_getRepeats(segment)) + 1.0) * DmSegment_getLength(segment) * rate_;
    if (!(frames >= 1.0)) return 1;  // also NaN
    // This is the largest double below 2^64; from here on the cast could overflow, so the length
    // saturates.
    if (frames >= 18446744073709549568.0) return UINT64_MAX;
    return std::uint64_t(frames);
}

void MusicPlayer::update(game::World& world) {
    if (!link_) return;
    if (MusicWorld* music = link_(world)) update(*music);
}

void MusicPlayer::update(MusicWorld& world) {
    if (!performance_ || !world.has_music_system()) return;
    if (world.music_volume() != volume_) set_volume(world.music_volume());
    const MusicWorld::Speaker record = world.music_speaker();
    if (!record.object) return;

    // An unchanged record is no new order, only a chance to report progress. The play count
    // reveals a repeated order for the same speaker.
    if (record.play_count == last_play_count_ && record.object == last_speaker_) {
        std::unique_lock hold(lock_);
        // mix() has moved on to a queued segment since the last call, so the new one may be
        // announced as almost over in its turn.
        if (switch_count_ != 0) {
            almost_over_reported_ = false;
            switch_count_ = 0;
        }
        const bool ended = ended_;
        ended_ = false;
        // True once at most one second is left and nothing is queued: at 44100, a segment of
        // 441000 frames qualifies from frame 396900. played_ never passes length_, so the unsigned
        // difference cannot wrap.
        if (current_ && !queued_ && !almost_over_reported_ && length_ - played_ <= std::uint64_t(rate_)) {
            almost_over_reported_ = true;
            hold.unlock();
            if (ended)
                world.segment_ended(record.object);
            else
                world.segment_almost_over(record.object);
            return;
        }
        // The world is called without the lock, so its code cannot hold up mix().
        hold.unlock();
        if (ended) world.segment_ended(record.object);
        return;
    }

    last_play_count_ = record.play_count;
    last_speaker_ = record.object;
    // May load from the world's data, and is therefore done before the lock is taken. A segment
    // that fails to load counts as a stop.
    DmSegment* next = record.playing ? segment(world, record.active_noise) : nullptr;
    const std::uint64_t length = next ? frames_of(next) : 1;
    if (debug_)
        std::fprintf(stderr, "[music %u] %s %s (%.1f s)\n", world.frame(),
                     record.queue ? "queue" : next ? "start" : "stop",
                     next ? std::string(world.name(record.active_noise)).c_str() : "-", double(length) / rate_);
    const std::lock_guard hold(lock_);
    if (!next) {
        stop_pending_ = true;
        current_ = nullptr;
        queued_ = nullptr;
    } else if (record.queue && current_) {
        // Replaces a segment already waiting. With nothing current, a queue order takes the branch
        // below and starts at once.
        queued_ = next;
        queued_length_ = length;
    } else {
        current_ = next;
        queued_ = nullptr;
        length_ = length;
        played_ = 0;
        start_pending_ = true;
        stop_pending_ = false;
        almost_over_reported_ = false;
    }
    // An end that belongs to the previous order must not be reported for this one.
    ended_ = false;
}

// Runs with lock_ held by mix(). A segment without a band clears current_band_, so a band used
// before it is applied again afterwards; the segment between may have changed bands itself.
void MusicPlayer::apply_band(DmSegment* segment) {
    const auto it = segment_bands_.find(segment);
    DmBand* band = it == segment_bands_.end() ? nullptr : it->second;
    if (band && band != current_band_) DmPerformance_applyBand(performance_, band);
    current_band_ = band;
}

void MusicPlayer::start_current() {
    // The band goes first, so that it is in place when the segment starts.
    apply_band(current_);
    DmPerformance_playSegment(performance_, current_, DmTiming_IMMEDIATE);
    playing_ = true;
}

// Adds interleaved stereo to the buffer, which must hold 2 × frames floats. Orders left by
// update() take effect at the start of a call.
void MusicPlayer::mix(float* buffer, std::size_t frames) {
    if (!performance_) return;
    const std::lock_guard hold(lock_);
    if (stop_pending_ && playing_) DmPerformance_playSegment(performance_, nullptr, DmTiming_IMMEDIATE);
    if (start_pending_)
        start_current();
    else
        playing_ = playing_ && !stop_pending_;
    start_pending_ = stop_pending_ = false;

    // Grows only when a buffer is longer than any before it.
    scratch_.resize(frames * 2);
    // Splits the buffer where segments end: with 1024 frames wanted and 300 left, it renders 300,
    // switches, then renders 724. Without a current segment it renders the rest in one piece.
    for (std::size_t done = 0; done < frames;) {
        std::size_t n = frames - done;
        if (current_) n = std::size_t(std::min<std::uint64_t>(n, length_ - played_));
        if (n > 0 || !current_) {
            DmPerformance_renderPcm(performance_, scratch_.data() + 2 * done, n * 2, DmRender_FLOAT | DmRender_STEREO);
            done += n;
            if (current_) played_ += n;
        }
        // A segment ending on the buffer's last frame still falls through to the switch, so its
        // successor begins with the next call.
        if (!current_ || played_ < length_) continue;
        // The segment is over on this very frame: the next one starts here.
        if (queued_) {
            current_ = queued_;
            length_ = queued_length_;
            played_ = 0;
            queued_ = nullptr;
            ++switch_count_;
            apply_band(current_);
        } else {
            ended_ = true;
            current_ = nullptr;
            played_ = 0;
        }
        // After an end without a successor this passes null, which stops the performance's
        // segment.
        DmPerformance_playSegment(performance_, current_, DmTiming_IMMEDIATE);
        playing_ = current_ != nullptr;
    }
    // Without a buffer the music has still moved on by `frames`; only the output is dropped.
    if (!buffer) return;
    for (std::size_t i = 0; i < frames * 2; ++i) buffer[i] += scratch_[i];
}

MusicPlayer::State MusicPlayer::state() {
    // One lock for all the fields, so the copy shows a single moment and not half of a switch in
    // mix().
    const std::lock_guard hold(lock_);
    return {current_, queued_, played_, length_, playing_, ended_};
}

}  // namespace audio
