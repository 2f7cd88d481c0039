// The synthesizer's output: voices are mixed into a stereo 16-bit buffer at
// 22050 Hz, a little ahead of the output, and that buffer is resampled to the
// output rate (linear, Catmull-Rom cubic or a Kaiser-windowed sinc) with the
// master volume applied.
#include <cmath>
#include <cstring>

#include "audio/music/synth.h"

namespace {

// Each render call is split into chunks, and each chunk first extends the shared mix just far
// enough, then interpolates output frames from it and drops the frames it has finished with.
// Extending the mix runs the listed voices forward from the engine's clock, so the clock counts
// mixed frames while the read position is relative to the start of the buffer. Dropping frames
// must therefore move the read position by the same amount. Voices that end during a mix give up
// their slot once their part is done.
constexpr std::uint32_t kSincTaps = 32;
constexpr std::uint32_t kSincPhases = 256;
constexpr std::uint64_t kKeptFrames = 15;  // history the cubic and sinc kernels read behind the position
// Output frames are rendered in chunks that need at most about this many mix
// frames, so a huge count or a tiny rate cannot make the buffer grow without bound.
constexpr std::uint64_t kChunkMixFrames = 16384;

// Sums the power series of the modified Bessel function I0. The running term is (x/2)^k / k!, and
// its square is what gets added. For the largest argument used here, 8, the terms have long become
// negligible by k = 31.
double DmInt_besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 32; ++k) {
        term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

struct DmInt_SincTable {
    float weights[kSincPhases + 1][kSincTaps];
};

// Row j holds the 32 weights for a read position j/256 of the way between two mix frames. Tap 15
// lies on the frame at or before the position, so the taps cover 15 frames behind it and 16 ahead.
// The extra row 256 is row 0 moved by one tap, which lets a reader blend row p with p + 1 up to
// the end.
DmInt_SincTable DmInt_makeSincTable() {
    DmInt_SincTable table{};
    const double i0_beta = DmInt_besselI0(8.0);
    for (std::uint32_t j = 0; j <= kSincPhases; ++j) {
        double sum = 0.0;
        double values[kSincTaps];
        for (std::uint32_t i = 0; i < kSincTaps; ++i) {
            const double x = double(i) - 15.0 - double(j) / kSincPhases;
            double v;
            if (x == 0.0) {
                // The limit of sin(0.95 pi x) / (pi x) at x = 0, where the formula would divide
                // zero by zero.
                v = 0.95;
            } else {
                const double r = x / 16.0;
                // At the window's edge the weight is zero. This is reached in row 256, where tap 0
                // gives x = -16 and r = -1.
                const double window = std::fabs(r) >= 1.0 ? 0.0 : DmInt_besselI0(8.0 * std::sqrt(1.0 - r * r)) / i0_beta;
                v = std::sin(0.95 * M_PI * x) / (M_PI * x) * window;
            }
            values[i] = v;
            sum += v;
        }
        // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level at
        // every phase.
        for (std::uint32_t i = 0; i < kSincTaps; ++i) table.weights[j][i] = float(values[i] / sum);
    }
    return table;
}

// Built on the first call, so only the sinc mode pays for it, within its first rendered frame. The
// language makes this initialization happen once even with several synthesizers on different
// threads.
const DmInt_SincTable& DmInt_sincTable() {
    static const DmInt_SincTable table = DmInt_makeSincTable();
    return table;
}

// --- Mixing ------------------------------------------------------------------

// Sample i of a wave; past its end silence, except that the sample right
// after the last is the loop's first, so a loop interpolates across its seam.
inline std::int32_t DmInt_sample(const DmMsRegion* r, std::uint64_t i) {
    const DmMsWave* w = r->wave;
    if (i < w->sample_count) return w->samples[i];
    return i == w->sample_count ? r->loop_sample : 0;
}

inline std::int16_t DmInt_saturate16(std::int64_t v) {
    return std::int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Mixes `span` frames of a voice into `out`, the gains and step moving from
// the voice's current values to the targets every `every` frames. False
// when the voice ran out of samples.
bool DmInt_mixSpan(DmMsVoice* v, std::int16_t* out, std::int64_t span, std::int32_t target_left,
                   std::int32_t target_right, std::int64_t target_step, std::int64_t every) {
    const DmMsRegion* r = v->region;
    // 8-bit samples are stored unscaled, so they are shifted 8 bits less to reach the same
    // loudness. At full gain a 16-bit peak gives 4095 * 32767 >> 13 = 16379, about half of the
    // output range, which leaves headroom for other voices.
    const int shift = r->wave->eight_bit ? 5 : 13;
    const std::uint64_t loop_length = v->loop_end - v->loop_start;
    const std::uint64_t count = r->wave->sample_count;
    const std::int16_t* samples = r->wave->samples;
    std::uint64_t position = v->position;
    for (std::int64_t j = 0; j < span; j += every) {
        const std::int64_t n = std::min(every, span - j);
        // The ramp is evaluated at the start of each block, so the first block uses the current
        // gain and the target itself is not reached here. The caller stores the targets
        // afterwards, and the next span starts from them.
        const std::int64_t left = v->gain_left + (target_left - v->gain_left) * j / span;
        const std::int64_t right = v->gain_right + (target_right - v->gain_right) * j / span;
        // Clamped at zero because the value becomes unsigned: a negative step would turn into a
        // huge jump forward.
        const auto step = std::uint64_t(std::max<std::int64_t>(v->step + (target_step - v->step) * j / span, 0));
        std::int16_t* o = out + 2 * j;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint64_t index = position >> 12;
            std::int32_t s0, s1;
            // The common case reads both samples directly. Only at the wave's end is the slower
            // helper needed, which supplies the loop's first sample or silence.
            if (index + 1 < count) {
                s0 = samples[index];
                s1 = samples[index + 1];
            } else {
                s0 = DmInt_sample(r, index);
                s1 = DmInt_sample(r, index + 1);
            }
            // The low 12 bits are the fraction: position 6144 is sample 1 plus 2048/4096, halfway
            // to sample 2.
            const std::int64_t value = s0 + ((std::int64_t(s1 - s0) * std::int64_t(position & 4095)) >> 12);
            // Adds to what earlier voices left in the buffer, which must start zeroed. Clipping at
            // each addition keeps the 16-bit sum from wrapping around.
            o[2 * i] = DmInt_saturate16(o[2 * i] + ((left * value) >> shift));
            o[2 * i + 1] = DmInt_saturate16(o[2 * i + 1] + ((right * value) >> shift));
            position += step;
            if (!v->no_loop) {
                if (position >= v->loop_end) {
                    // One subtraction brings the position back below the loop end only if the loop
                    // is longer than the step. A shorter or empty loop ends the voice instead.
                    if (loop_length <= step) {
                        v->position = position;
                        return false;
                    }
                    position -= loop_length;
                }
            } else if (position >= v->play_end) {
                v->position = position;
                return false;
            }
        }
    }
    v->position = position;
    return true;
}

// Frames between gain and step updates inside a span: the larger the change,
// the more often, from every 4 to every 512 frames.
std::int64_t DmInt_updateEvery(std::int64_t span, std::int64_t change) {
    if (change == 0 || span * 8 / change > 512) return 512;
    if (span * 8 < change) return 4;
    return (span * 8 / change + 3) & ~std::int64_t(3);
}

// Mixes a voice from where it stands to `end`; false when it has ended.
bool DmInt_mixVoice(DmSynth* synth, DmMsVoice* v, std::int16_t* mix, std::int64_t clock, std::int64_t end) {
    // A voice that starts inside this buffer leaves the frames before its start untouched, and one
    // that starts after the end is simply kept.
    std::int64_t t = std::max({v->start, v->last_mixed, clock});
    while (t < end) {
        const std::int64_t span = std::min(std::max<std::int64_t>(v->next_update, 1), end - t);
        const std::int64_t span_end = t + span;
        // Set before the update call, which may shorten it. If the voice's stop falls within the
        // next interval, that span ends exactly on it, so the release begins at a span boundary.
        v->next_update = DmMs_MAX_UPDATE;
        if (v->stop != DmMs_NONE && v->stop > span_end && v->stop - span_end < DmMs_MAX_UPDATE)
            v->next_update = v->stop - span_end;
        // Saved now because the update overwrites them. The difference afterwards tells how finely
        // the span has to be ramped.
        const std::int32_t pitch = v->pitch, left = v->attenuation_left, right = v->attenuation_right;
        std::int32_t gain_left, gain_right;
        std::int64_t step;
        DmMsVoice_update(synth, v, span_end, &gain_left, &gain_right, &step);
        const bool released = v->eg1.release_start != DmMs_NONE && v->eg1.release_start <= span_end;
        // Only a released voice ends by being quiet, at 80.01 dB of attenuation or more. Without
        // the release test, a voice still silent at the start of its attack would be dropped.
        const bool alive = !released || v->eg1_attenuation > -8001;
        // A cent weighs as much as 0.02 dB: a change of 50 cents and 300 units of attenuation
        // gives max(100, 300) / 2 = 150.
        const std::int64_t change =
            std::max<std::int64_t>(2 * std::abs(std::int64_t(v->pitch) - pitch),
                                   std::max(std::abs(std::int64_t(v->attenuation_left) - left),
                                            std::abs(std::int64_t(v->attenuation_right) - right))) /
            2;
        const bool more = DmInt_mixSpan(v, mix + 2 * (t - clock), span, gain_left, gain_right, step,
                                        DmInt_updateEvery(span, change));
        v->gain_left = gain_left;
        v->gain_right = gain_right;
        v->step = step;
        t = span_end;
        v->last_mixed = t;
        // Checked after the span is mixed, so a fading voice still ramps down to its last gain.
        if (!alive || !more) {
            v->stop = t;
            return false;
        }
    }
    return true;
}

// Before a mix: voices beyond the limit are quick-stopped, the least
// important first.
void DmInt_enforceVoiceLimit(DmMsEngine* engine) {
    std::uint32_t counted = 0;
    for (std::uint32_t i = 0; i < engine->listed; ++i) counted += !engine->voices[engine->list[i]].quick_stopped;
    while (counted > DmMs_VOICE_LIMIT) {
        DmMsVoice* victim = nullptr;
        for (std::uint32_t i = 0; i < engine->listed; ++i) {
            DmMsVoice* v = &engine->voices[engine->list[i]];
            if (v->quick_stopped) continue;
            if (!victim || v->priority < victim->priority) {
                victim = v;
                continue;
            }
            if (v->priority != victim->priority) continue;
            if (victim->sounding && !v->sounding) victim = v;
            else if (!victim->sounding && !v->sounding && v->eg1_attenuation < victim->eg1_attenuation) victim = v;
            else if (victim->sounding && v->sounding && v->start < victim->start) victim = v;
        }
        DmMsVoice_quickStop(victim, engine->clock);
        --counted;
    }
}

void DmInt_mixVoices(DmSynth* synth, std::int16_t* mix, std::int64_t frames) {
    DmMsEngine* engine = synth->engine;
    DmInt_enforceVoiceLimit(engine);
    // Works on a copy of the list, since unlinking an ended voice changes the engine's list during
    // the loop.
    std::uint32_t slots[DmMs_VOICES];
    const std::uint32_t listed = engine->listed;
    std::memcpy(slots, engine->list, listed * sizeof(std::uint32_t));
    for (std::uint32_t i = 0; i < listed; ++i) {
        DmMsVoice* v = &engine->voices[slots[i]];
        if (DmInt_mixVoice(synth, v, mix, engine->clock, engine->clock + frames)) continue;
        v->active = false;
        v->sounding = false;
        DmMsEngine_unlink(engine, slots[i]);
    }
    // Advanced only after the last voice, because all of them place their frames relative to the
    // same clock.
    engine->clock += frames;
}

// Makes the mix hold `needed` frames, mixing the missing ones; false when it cannot grow.
bool DmInt_fill(DmSynth* synth, std::uint64_t needed) {
    DmMsEngine* engine = synth->engine;
    if (needed <= engine->mix_frames) return true;
    if (needed > engine->mix_capacity) {
        std::uint64_t capacity = engine->mix_capacity ? engine->mix_capacity : 1024;
        while (capacity < needed) capacity *= 2;
        auto* grown = DmInt_allocArray<std::int16_t>(capacity * 2);
        if (!grown) return false;
        if (engine->mix_frames) std::memcpy(grown, engine->mix, engine->mix_frames * 2 * sizeof(std::int16_t));
        Dm_free(engine->mix);
        engine->mix = grown;
        engine->mix_capacity = capacity;
    }
    std::int16_t* missing = engine->mix + 2 * engine->mix_frames;
    const std::uint64_t frames = needed - engine->mix_frames;
    std::memset(missing, 0, frames * 2 * sizeof(std::int16_t));
    DmInt_mixVoices(synth, missing, std::int64_t(frames));
    engine->mix_frames = needed;
    return true;
}

// The curve passes through the inner points: t = 0 gives p1 and t = 1 gives p2, while p0 and p3
// only shape the slopes.
inline float DmInt_cubic(float p0, float p1, float p2, float p3, float t) {
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
}

// One output frame from the mix at a fractional position.
inline void DmInt_interpolate(DmMsMixMode mode, const std::int16_t* mix, double position, float* left, float* right) {
    const auto i = std::uint64_t(position);
    const auto f = float(position - double(i));
    const std::int16_t* x = mix + 2 * i;
    switch (mode) {
    case DmMsMix_LINEAR:
        *left = x[0] + (x[2] - x[0]) * f;
        *right = x[1] + (x[3] - x[1]) * f;
        return;
    case DmMsMix_CUBIC:
        *left = DmInt_cubic(x[-2], x[0], x[2], x[4], f);
        *right = DmInt_cubic(x[-1], x[1], x[3], x[5], f);
        return;
    case DmMsMix_SINC: {
        const DmInt_SincTable& table = DmInt_sincTable();
        // A fraction of 0.3 gives phase 76.8, so the weights are blended 80% of the way from row
        // 76 to row 77.
        const float phase = f * kSincPhases;
        const auto p = std::uint32_t(phase);
        const float between = phase - float(p);
        const float* w0 = table.weights[p];
        // The fraction can round up to 1.0 as a float, which makes p 256. The limit then keeps the
        // second row inside the table.
        const float* w1 = table.weights[std::min(p + 1, kSincPhases)];
        const std::int16_t* first = x - 2 * kKeptFrames;
        float l = 0.0f, r = 0.0f;
        for (std::uint32_t k = 0; k < kSincTaps; ++k) {
            const float w = w0[k] + (w1[k] - w0[k]) * between;
            l += w * first[2 * k];
            r += w * first[2 * k + 1];
        }
        *left = l;
        *right = r;
        return;
    }
    }
}

inline std::int16_t DmInt_to16(float v) {
    const float scaled = v * 32767.0f;
    // The comparison is negated so that NaN, which fails every comparison, enters this branch too.
    // Both range checks come before the cast, which is undefined for values outside the 16-bit
    // range.
    if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;  // NaN is silence
    if (scaled >= 32767.0f) return 32767;
    return std::int16_t(scaled);
}

// Renders `frames` output frames, at least 1, beginning at output frame `first` of the buffer. The
// read position carries over between chunks, so splitting a request leaves no seam.
void DmInt_renderChunk(DmSynth* synth, void* buffer, std::uint64_t first, std::uint64_t frames, std::uint32_t flags) {
    DmMsEngine* engine = synth->engine;
    const DmMsMixMode mode = synth->mix_mode;
    const bool linear = mode == DmMsMix_LINEAR;
    // An empty mix has no history for the wider kernels, so 15 silent frames go in front and the
    // read position moves past them. The old buffer can be freed without copying, as it holds no
    // frames.
    if (!linear && engine->mix_frames == 0) {
        if (engine->mix_capacity < 4096) {
            auto* room = DmInt_allocArray<std::int16_t>(4096 * 2);
            if (!room) return;
            Dm_free(engine->mix);
            engine->mix = room;
            engine->mix_capacity = 4096;
        }
        std::memset(engine->mix, 0, kKeptFrames * 2 * sizeof(std::int16_t));
        engine->mix_frames = kKeptFrames;
        engine->read_position += kKeptFrames;
    }
    const double step = double(DmMs_MIX_RATE) / synth->rate;
    // Covers the last output frame and its right neighbour. In linear mode, 100 frames at 44100 Hz
    // from position 0 end at 49.5, so 51 mix frames are needed, indexes 0 to 50. The other modes
    // add 16 for the sinc's taps ahead.
    const auto needed = std::uint64_t(double(frames - 1) * step + engine->read_position) + 2 + (linear ? 0 : 16);
    if (!DmInt_fill(synth, needed)) return;

    // Read once per chunk, so a volume set from another thread cannot change in the middle of it.
    // Relaxed order is enough because no other data depends on the value.
    const float scale = synth->volume.load(std::memory_order_relaxed) / 32768.0f;
    const bool stereo = flags & DmRender_STEREO;
    const std::uint32_t channels = stereo ? 2 : 1;
    double position = engine->read_position;
    for (std::uint64_t n = 0; n < frames; ++n, position += step) {
        float left = 0.0f, right = 0.0f;
        DmInt_interpolate(mode, engine->mix, position, &left, &right);
        left *= scale;
        right *= scale;
        const std::uint64_t at = (first + n) * channels;
        if (flags & DmRender_FLOAT) {
            float* out = static_cast<float*>(buffer) + at;
            if (stereo) {
                out[0] = left;
                out[1] = right;
            } else {
                out[0] = (left + right) * 0.5f;
            }
        } else {
            std::int16_t* out = static_cast<std::int16_t*>(buffer) + at;
            if (stereo) {
                out[0] = DmInt_to16(left);
                out[1] = DmInt_to16(right);
            } else {
                out[0] = DmInt_to16((left + right) * 0.5f);
            }
        }
    }
    engine->read_position = position;

    const auto whole = std::uint64_t(position);
    const std::uint64_t kept = linear ? 0 : kKeptFrames;
    // Also guards the unsigned subtraction below, which would wrap when the position is still
    // within the kept history.
    if (whole <= kept) return;
    // With a low output rate the position may already lie beyond the mixed frames. The limit then
    // empties the buffer, and the rest stays in the read position for the next fill to cover.
    const std::uint64_t drop = std::min(whole - kept, engine->mix_frames);
    std::memmove(engine->mix, engine->mix + 2 * drop, (engine->mix_frames - drop) * 2 * sizeof(std::int16_t));
    engine->mix_frames -= drop;
    // Removes exactly the dropped frames and keeps the fraction: in cubic or sinc mode, position
    // 65.25 drops 50 frames and becomes 15.25.
    engine->read_position -= double(drop);
}

}  // namespace

std::uint64_t DmSynth_render(DmSynth* synth, void* buffer, std::uint64_t count, std::uint32_t flags) {
    // `count` is in samples, not frames, so a stereo request of 200 renders 100 frames and returns
    // 400 bytes as 16-bit or 800 as float.
    const std::uint64_t bytes = count * ((flags & DmRender_FLOAT) ? 4 : 2);
    const std::uint32_t channels = (flags & DmRender_STEREO) ? 2 : 1;
    if (!synth || !synth->engine || !buffer || count < channels) return bytes;
    const std::uint64_t frames = count / channels;
    if (synth->rate == 0) {
        // No output rate: nothing to resample to, so silence.
        std::memset(buffer, 0, bytes);
        return bytes;
    }
    // At 44100 Hz a chunk is 16384 * 44100 / 22050 = 32768 output frames. At very low rates the
    // division gives 0, and the minimum of 1 keeps the loop advancing.
    const std::uint64_t chunk = std::max<std::uint64_t>(kChunkMixFrames * synth->rate / DmMs_MIX_RATE, 1);
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min(chunk, frames - done);
        DmInt_renderChunk(synth, buffer, done, n, flags);
        done += n;
    }
    return bytes;
}
