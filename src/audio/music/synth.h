#pragma once
// The software synthesizer: the MIDI-like state of every performance
// channel, DLS instruments turned into voices (two envelopes, an LFO, key
// and velocity scaling, after the DLS Level 1 model in integer fixed point),
// a 22050 Hz stereo 16-bit mix and its resampling to the output rate.
//
// It has no lock: the performance drives it from one thread at a time. Only
// the master volume may be set from another thread while it renders.
#include <atomic>
#include <cstdint>

#include "audio/music/band.h"
#include "audio/music/common.h"
#include "audio/music/dls.h"
#include "audio/music/music.h"

inline constexpr std::uint32_t DmMs_MIX_RATE = 22050;
inline constexpr std::uint32_t DmMs_VOICES = 72;
inline constexpr std::uint32_t DmMs_VOICE_LIMIT = 64;  // more listed voices are quick-stopped before a mix
inline constexpr std::int64_t DmMs_MAX_UPDATE = 1103;  // frames between pitch and gain updates, at most
inline constexpr std::uint32_t DmMs_MAX_REGIONS = 16;  // regions one note-on sounds, at most
inline constexpr std::uint64_t DmMs_MAX_LOOP = 524287;  // longer loops play once
inline constexpr std::uint32_t DmMs_MAX_CHANNELS = 65536;  // performance channels kept, at most
inline constexpr std::int64_t DmMs_NONE = -1;  // a time not set

// Articulation in the units the voice engine works in: times in frames at
// 22050 Hz, levels 0 to 1000, pitch in cents, attenuation in 0.01 dB.
struct DmMsArticulation {
    std::int32_t eg2_attack, eg2_decay, eg2_release;
    std::int32_t velocity_to_eg2_attack, key_to_eg2_decay;  // time cents
    std::int32_t eg2_sustain;
    std::int32_t eg2_to_pitch;
    std::int32_t eg1_attack, eg1_decay, eg1_release;
    std::int32_t velocity_to_eg1_attack, key_to_eg1_decay;
    std::int32_t eg1_sustain;
    std::int32_t lfo_rate;  // phase step: 256 table entries in 2^24
    std::int32_t lfo_delay;
    std::int32_t lfo_to_volume_by_wheel, lfo_to_volume;
    std::int32_t lfo_to_pitch_by_wheel, lfo_to_pitch;
    std::int32_t pan_offset;  // MIDI pan steps
};

// Before any connection: full sustain, no times, a 5 Hz LFO.
DmMsArticulation DmMsArticulation_default();
// Applies the connections of the articulators in order.
void DmMsArticulation_load(DmMsArticulation* articulation, const DmDlsArticulator* articulators, std::uint32_t count);
// Limits every field to the range the voice engine handles.
void DmMsArticulation_verify(DmMsArticulation* articulation);

// A wave as voices play it: its samples (8-bit values kept as such, in 16-bit
// storage) and one extra zero sample.
struct DmMsWave {
    const DmDlsWave* wave;  // the cache's key
    bool eight_bit;
    std::uint64_t sample_count;  // without the extra sample
    std::int16_t* samples;
};

enum DmMsSide : std::uint8_t { DmMsSide_BOTH = 0, DmMsSide_LEFT = 1, DmMsSide_RIGHT = 2 };

// A DLS region ready to play.
struct DmMsRegion {
    std::uint8_t key_low, key_high;
    std::uint8_t velocity_low, velocity_high;
    std::uint8_t key_group;
    DmMsSide side;
    bool self_non_exclusive;
    std::int32_t attenuation;  // 0.01 dB
    std::int32_t fine_tune;  // cents
    std::int32_t unity_note;
    const DmMsWave* wave;  // null: the region plays nothing
    std::uint64_t play_length, loop_start, loop_end;  // samples
    bool one_shot;
    std::int16_t loop_sample;  // the sample at the loop start: what follows the last sample
    std::uint32_t sample_rate;
    DmMsArticulation articulation;
};

struct DmMsInstrument {
    const DmDlsInstrument* instrument;  // the cache's key
    std::uint32_t region_count;
    DmMsRegion* regions;
};

struct DmMsVoiceEg {
    std::int64_t attack, decay, release;  // frames
    std::int32_t sustain;  // 0 to 1000
    std::int64_t start;
    std::int64_t release_start;  // DmMs_NONE until released
    std::int64_t release_duration;
    std::int32_t release_level;  // the level when the release began
};

struct DmMsVoice {
    bool active, sounding, sustained, quick_stopped;
    std::uint32_t channel;
    const DmMsRegion* region;
    std::uint8_t key;
    std::uint32_t priority;
    std::uint8_t key_group;
    std::int32_t note;
    const DmMsInstrument* instrument;
    std::int64_t start, stop, last_mixed;  // stop: DmMs_NONE until released
    std::int64_t next_update;  // frames
    DmMsVoiceEg eg2, eg1;  // pitch, volume
    std::int64_t lfo_rate, lfo_delay, lfo_start;
    std::int32_t lfo_to_volume_by_wheel, lfo_to_volume, lfo_to_pitch_by_wheel, lfo_to_pitch;
    std::int64_t lfo_interval;
    std::int32_t velocity_attenuation;  // 0.01 dB, with the region's
    std::int64_t base_step, step;  // source samples per mixed frame, 12-bit fraction
    std::int32_t gain_left, gain_right;  // 0 to 4095
    std::int32_t pitch, attenuation_left, attenuation_right;  // the last computed
    std::uint64_t position, loop_start, loop_end, play_end;  // samples, 12-bit fraction
    bool no_loop;
    std::int32_t eg1_attenuation;  // 0.01 dB, 0 to -9600
};

enum DmMsMixMode : std::uint8_t { DmMsMix_LINEAR, DmMsMix_CUBIC, DmMsMix_SINC };

void DmMsInstrument_free(DmMsInstrument** instrument);
void DmMsWave_free(DmMsWave** wave);

struct DmMsEngine {
    DmMsVoice voices[DmMs_VOICES];
    std::uint32_t list[DmMs_VOICES];  // slots of the listed voices, channel priority low to high
    std::uint32_t listed;
    std::int32_t note_counter;
    std::int64_t clock;  // frames mixed so far
    // Caches, one entry per DLS instrument and wave used. Entries live on
    // the heap one by one: channels and regions point at them.
    DmArray<DmMsInstrument*, DmMsInstrument_free> instruments;
    DmArray<DmMsWave*, DmMsWave_free> waves;
    // The mix: stereo frames at 22050 Hz, read from a fractional position.
    std::int16_t* mix;
    std::uint64_t mix_frames, mix_capacity;
    double read_position;
};

struct DmMsChannel {
    const DmDls* dls;
    const DmMsInstrument* instrument;
    std::int32_t transpose;  // semitones
    bool drum;
    std::uint32_t priority;
    std::uint8_t volume, expression, pan, modulation, brightness;
    std::int32_t pitch_bend, pitch_bend_range;  // 0 to 16383; cents
    std::int32_t fine_tuning, coarse_tuning;  // cents
    std::int32_t selector, data;  // registered parameter and its data entry
    bool sustain;
    float reset_volume, reset_pan;
    std::int32_t reset_pitch_bend;
};

struct DmSynth {
    std::uint32_t rate;
    std::atomic<float> volume;
    std::uint32_t channel_count;
    DmMsChannel* channels;
    DmMsEngine* engine;  // null when it could not be made: the synthesizer is silent
    // The switches it was made with.
    std::int64_t solo;  // the one channel that sounds; -1 all
    std::int64_t debug_notes;  // the channel traced; -1 none, -2 all
    bool no_lfo;
    DmMsMixMode mix_mode;
};

// The synthesizer lives inside its owner (the performance), so it is set up in place.
void DmSynth_init(DmSynth* synth, std::uint32_t rate, const DmSwitches& switches = {});
void DmSynth_free(DmSynth* synth);
void DmSynth_setVolume(DmSynth* synth, float volume);
DmResult DmSynth_sendBandUpdate(DmSynth* synth, DmBand* band);
void DmSynth_sendControl(DmSynth* synth, std::uint32_t channel, std::uint8_t controller, float value);
void DmSynth_sendPitchBend(DmSynth* synth, std::uint32_t channel, std::int32_t value);
void DmSynth_sendNoteOn(DmSynth* synth, std::uint32_t channel, std::uint8_t key, std::uint8_t velocity);
void DmSynth_sendNoteOff(DmSynth* synth, std::uint32_t channel, std::uint8_t key);
void DmSynth_sendNoteOffAll(DmSynth* synth, std::uint32_t channel);
void DmSynth_sendNoteOffEverything(DmSynth* synth);
void DmSynth_reset(DmSynth* synth);
void DmSynth_sendControlReset(DmSynth* synth, std::uint32_t channel, std::uint8_t controller, float value);
void DmSynth_sendPitchBendReset(DmSynth* synth, std::uint32_t channel, std::int32_t value);
// Renders `count` samples (flags: DmRender_*) and returns the bytes written.
std::uint64_t DmSynth_render(DmSynth* synth, void* buffer, std::uint64_t count, std::uint32_t flags);

// --- The voice engine, shared by the synthesizer's units ---------------------

// The ratio of a pitch in cents as a 12-bit fraction (4096 is 1).
std::int64_t DmMs_prelToPfract(std::int32_t cents);
// Level 0 to 1000 of an envelope at t; `next` gets the frames to its next change point.
std::int32_t DmMsVoiceEg_level(const DmMsVoiceEg* eg, std::int64_t t, bool volume, std::int64_t* next);
void DmMsVoice_stop(DmMsVoice* voice, std::int64_t now);
void DmMsVoice_quickStop(DmMsVoice* voice, std::int64_t now);
// Computes pitch, attenuations and gains for time t (may shorten the next update interval).
void DmMsVoice_update(DmSynth* synth, DmMsVoice* voice, std::int64_t t, std::int32_t* gain_left,
                      std::int32_t* gain_right, std::int64_t* step);
// The linear gain 0 to 4095 of an attenuation in 0.01 dB.
std::int32_t DmMs_attenuationToGain(std::int32_t attenuation);
void DmMsEngine_unlink(DmMsEngine* engine, std::uint32_t slot);

// Tables (computed once, process-wide).
struct DmMsTables {
    std::int16_t midi_to_vrel[128];
    std::int16_t pan_to_vrel[128];
    std::int16_t db_to_volume[1001];
    std::int32_t semitones[97];
    std::int16_t cents[201];
    std::int16_t attack[201];
    std::int8_t sine[256];
};
const DmMsTables& DmMs_tables();
