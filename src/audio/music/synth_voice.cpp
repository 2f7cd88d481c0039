// The voice engine's arithmetic: the lookup tables, articulation, the two
// envelopes, and the pitch and gains of a voice at a moment. Everything a
// voice computes per update is integer and comes from tables; the mix only
// interpolates between updates.
#include <cmath>

#include "audio/music/synth.h"

namespace {

// Values of the tables are truncated towards zero, as integer code would.
DmMsTables DmInt_makeTables() {
    DmMsTables t{};
    // Zero has no logarithm, so silence gets fixed floors in 0.01 dB: -9600 for the controller
    // curve and -2500 for the far side of a pan.
    t.midi_to_vrel[0] = -9600;
    t.pan_to_vrel[0] = -2500;
    for (int i = 1; i < 128; ++i) {
        // The controller curve is four times as steep as the pan curve. Value 64 gives -1190 here
        // (-11.9 dB) but -297 in the pan table, so a centred voice loses about 3 dB on each side.
        t.midi_to_vrel[i] = std::int16_t(std::trunc(4000.0 * std::log10(i / 127.0)));
        t.pan_to_vrel[i] = std::int16_t(std::trunc(1000.0 * std::log10(i / 127.0)));
    }
    // The index counts tenths of a dB up from -100 dB: entry 1000 is 4095, and entry 940 (-6 dB)
    // is 2052.
    for (int i = 0; i <= 1000; ++i) t.db_to_volume[i] = std::int16_t(std::trunc(4095.0 * std::pow(10.0, (i - 1000) / 200.0)));
    // Entry 48 is 4096, the same unit ratio as entry 100 of the cents table, which lets
    // DmMs_prelToPfract multiply the two and shift by 12.
    for (int i = 0; i <= 96; ++i) t.semitones[i] = std::int32_t(std::trunc(256.0 * std::pow(2.0, i / 12.0)));
    for (int i = 0; i <= 200; ++i) t.cents[i] = std::int16_t(std::trunc(4096.0 * std::pow(2.0, (i - 100) / 1200.0)));
    t.attack[0] = 0;
    // The curve makes the amplitude, not the decibels, rise in a straight line: halfway through,
    // entry 100 is 937, which DmMsVoice_update turns into -605, about half the amplitude.
    for (int i = 1; i <= 200; ++i)
        t.attack[i] = std::int16_t(std::trunc(1000.0 * (1.0 + 20.0 * std::log10(i / 200.0) / 96.0)));
    for (int i = 0; i < 256; ++i) t.sine[i] = std::int8_t(std::trunc(100.0 * std::sin(2.0 * M_PI * i / 256.0)));
    return t;
}

// An articulation time: time cents (scaled by 65536) as frames at 22050 Hz.
std::int32_t DmInt_time(std::int32_t scale) {
    if (scale == INT32_MIN) return 0;  // the DLS code for "no time"
    // Scale 0 is one second, 22050 frames, and every 1200 × 65536 doubles it; -1200 × 65536 gives
    // 11025.
    const double frames = std::pow(2.0, scale / (1200.0 * 65536.0)) * 22050.0;
    // Beyond any limit that verify keeps; a huge scale must not overflow the cast.
    return frames >= 2147483647.0 ? 2147483647 : std::int32_t(frames);
}

// Returns the phase advance per frame, one cycle being 2^24. The scale is a pitch in 1/65536 cents
// with 6900 cents at 440 Hz, and 7381975040 is 440 × 2^24.
std::int32_t DmInt_lfoRate(std::int32_t scale) {
    const double rate = std::pow(2.0, (scale / 65536.0 - 6900.0) / 1200.0) * 7381975040.0 / 22050.0;
    return rate >= 2147483647.0 ? 2147483647 : std::int32_t(rate);
}

std::int32_t DmInt_clamp(std::int32_t v, std::int32_t low, std::int32_t high) { return v < low ? low : v > high ? high : v; }

// The frames until the next change point of a stretch of `length` frames of
// which `elapsed` are gone: its quarter and half while more than 100 frames
// remain before them, else its end.
std::int64_t DmInt_nextPoint(std::int64_t elapsed, std::int64_t length) {
    // With length 1000, elapsed 0 yields 250 and elapsed 250 yields 250 more. Elapsed 420 is
    // within 100 frames of the half, so it runs to the end, 580.
    for (const std::int64_t point : {length / 4, length / 2})
        if (point - elapsed > 100) return point - elapsed;
    return length - elapsed;
}

// Sources and controls share one numbering, so 0 stands for "none" in both; the destinations are
// compared with a different field.
enum : std::uint32_t {
    kSourceNone = 0,
    kSourceLfo = 1,
    kSourceVelocity = 2,
    kSourceKey = 3,
    kSourceEg2 = 5,
    kControlNone = 0,
    kControlWheel = 0x81,
    kDestAttenuation = 0x0001,
    kDestPitch = 0x0003,
    kDestPan = 0x0004,
    kDestLfoFrequency = 0x0104,
    kDestLfoDelay = 0x0105,
    kDestEg1Attack = 0x0206,
    kDestEg1Decay = 0x0207,
    kDestEg1Release = 0x0209,
    kDestEg1Sustain = 0x020A,
    kDestEg2Attack = 0x030A,
    kDestEg2Decay = 0x030B,
    kDestEg2Release = 0x030D,
    kDestEg2Sustain = 0x030E,
};

void DmInt_loadFixed(DmMsArticulation* a, std::uint32_t destination, std::int32_t s) {
    switch (destination) {
    // A scale of 500 × 65536 becomes 8000 and then 64, an offset in the 0 to 127 units of the
    // channel's pan.
    case kDestPan: a->pan_offset = (s >> 12) / 125; break;
    case kDestLfoFrequency: a->lfo_rate = DmInt_lfoRate(s); break;
    case kDestLfoDelay: a->lfo_delay = DmInt_time(s); break;
    case kDestEg1Attack: a->eg1_attack = DmInt_time(s); break;
    case kDestEg1Decay: a->eg1_decay = DmInt_time(s); break;
    case kDestEg1Release: a->eg1_release = DmInt_time(s); break;
    case kDestEg1Sustain: a->eg1_sustain = s >> 16; break;
    case kDestEg2Attack: a->eg2_attack = DmInt_time(s); break;
    case kDestEg2Decay: a->eg2_decay = DmInt_time(s); break;
    case kDestEg2Release: a->eg2_release = DmInt_time(s); break;
    case kDestEg2Sustain: a->eg2_sustain = s >> 16; break;
    default: break;  // filters and the rest have no effect here
    }
}

// Combinations not listed here are ignored. Pitch, velocity and key amounts are the upper 16 bits
// of the scale, while a gain of 3932160 (6 dB) becomes 600.
void DmInt_loadConnection(DmMsArticulation* a, const DmDlsConnection& c) {
    const std::int32_t s = c.scale;
    // 0.01 dB from the DLS gain unit (1/655360 dB), in 64 bits: s × 5 overflows 32.
    const auto centibels = std::int32_t((std::int64_t(s) * 5) >> 15);
    switch (c.source) {
    case kSourceNone: DmInt_loadFixed(a, c.destination, s); break;
    case kSourceLfo:
        if (c.control == kControlNone) {
            if (c.destination == kDestAttenuation) a->lfo_to_volume = centibels;
            if (c.destination == kDestPitch) a->lfo_to_pitch = s >> 16;
        } else if (c.control == kControlWheel) {
            if (c.destination == kDestAttenuation) a->lfo_to_volume_by_wheel = centibels;
            if (c.destination == kDestPitch) a->lfo_to_pitch_by_wheel = s >> 16;
        }
        break;
    case kSourceVelocity:
        if (c.destination == kDestEg1Attack) a->velocity_to_eg1_attack = s >> 16;
        if (c.destination == kDestEg2Attack) a->velocity_to_eg2_attack = s >> 16;
        break;
    case kSourceKey:
        if (c.destination == kDestEg1Decay) a->key_to_eg1_decay = s >> 16;
        if (c.destination == kDestEg2Decay) a->key_to_eg2_decay = s >> 16;
        break;
    case kSourceEg2:
        if (c.destination == kDestPitch) a->eg2_to_pitch = s >> 16;
        break;
    default: break;
    }
}

}  // namespace

// The tables are built on the first call, and the language guarantees that this happens once even
// when several threads arrive together.
const DmMsTables& DmMs_tables() {
    static const DmMsTables tables = DmInt_makeTables();
    return tables;
}

// With zero attack and decay and full sustain, a voice is at level 1000 from its first frame. The
// LFO rate 3804 is about 5 Hz at 22050 frames a second.
DmMsArticulation DmMsArticulation_default() {
    DmMsArticulation a{};
    a.eg1_sustain = 1000;
    a.eg2_sustain = 1000;
    a.lfo_rate = 3804;
    return a;
}

// Writes over what the articulation already holds, so fields without a connection keep their
// values and a later connection beats an earlier one. Nothing is range-checked here; that is left
// to DmMsArticulation_verify.
void DmMsArticulation_load(DmMsArticulation* articulation, const DmDlsArticulator* articulators, std::uint32_t count) {
    if (!articulation || !articulators) return;
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t k = 0; k < articulators[i].connection_count; ++k)
            DmInt_loadConnection(articulation, articulators[i].connections[k]);
}

// Bounds every field it names: times to 80 seconds, the LFO delay to 20 seconds, its rate to
// roughly 0.08 to 10 Hz, and the depths to one octave or 12 dB. The pan offset is not touched, as
// DmMsVoice_update clamps the sum it enters.
void DmMsArticulation_verify(DmMsArticulation* a) {
    for (std::int32_t* time : {&a->eg1_attack, &a->eg1_decay, &a->eg1_release, &a->eg2_attack, &a->eg2_decay,
                               &a->eg2_release})
        *time = DmInt_clamp(*time, 0, 1764000);
    a->lfo_rate = DmInt_clamp(a->lfo_rate, 64, 7600);
    a->lfo_delay = DmInt_clamp(a->lfo_delay, 0, 441000);
    for (std::int32_t* scaling :
         {&a->velocity_to_eg1_attack, &a->velocity_to_eg2_attack, &a->key_to_eg1_decay, &a->key_to_eg2_decay})
        *scaling = DmInt_clamp(*scaling, -12000, 12000);
    a->eg1_sustain = DmInt_clamp(a->eg1_sustain, 0, 1000);
    a->eg2_sustain = DmInt_clamp(a->eg2_sustain, 0, 1000);
    for (std::int32_t* depth : {&a->eg2_to_pitch, &a->lfo_to_volume, &a->lfo_to_volume_by_wheel, &a->lfo_to_pitch,
                                &a->lfo_to_pitch_by_wheel})
        *depth = DmInt_clamp(*depth, -1200, 1200);
}

// Returns a frequency ratio with 4096 as 1, limited to four octaves either way. Up to a semitone
// comes straight from the cents table; beyond that octaves are shifts, semitones a factor and the
// odd cents a table entry.
std::int64_t DmMs_prelToPfract(std::int32_t cents) {
    const DmMsTables& t = DmMs_tables();
    const std::int32_t c = DmInt_clamp(cents, -4800, 4800);
    if (c >= -100 && c <= 100) return t.cents[c + 100];
    // 1250 cents: 50 odd cents give 4216, one octave doubles it to 8432, and no semitones remain,
    // so the result is 8432, a ratio of 2.06.
    if (c > 100)
        return ((std::int64_t(t.cents[c % 100 + 100]) << (c / 1200)) * t.semitones[(c / 100) % 12 + 48]) >> 12;
    // Downwards the sign is removed first, so division and remainder work on positive numbers:
    // -1250 gives entry 50, 3979, halved to 1989.
    const std::int32_t a = -c / 100;
    return ((std::int64_t(t.cents[100 - (-c % 100)]) >> (a / 12)) * t.semitones[48 - a % 12]) >> 12;
}

// Returns the level from 0 to 1000 at time t and sets *next to the frames until it wants another
// update. A release counts only after its first frame; at release_start itself the attack, decay
// or sustain still decides.
std::int32_t DmMsVoiceEg_level(const DmMsVoiceEg* eg, std::int64_t t, bool volume, std::int64_t* next) {
    if (eg->release_start != DmMs_NONE && eg->release_start < t) {
        const std::int64_t elapsed = t - eg->release_start;
        // Testing for the end first also keeps a release of zero duration away from the division
        // below.
        if (elapsed >= eg->release_duration) {
            *next = 44100;
            return 0;
        }
        *next = DmInt_nextPoint(elapsed, eg->release_duration);
        return std::int32_t(eg->release_level * (eg->release_duration - elapsed) / eg->release_duration);
    }
    std::int64_t elapsed = t > eg->start ? t - eg->start : 0;
    if (elapsed < eg->attack) {
        // x runs from 0 to 1000, so x / 5 stays within the attack table's 201 entries. The pitch
        // envelope uses x itself and rises linearly.
        const auto x = std::int32_t(std::min<std::int64_t>(elapsed * 1000 / eg->attack, 1000));
        *next = eg->attack - elapsed;
        return volume ? DmMs_tables().attack[x / 5] : x;
    }
    elapsed -= eg->attack;
    if (elapsed < eg->decay) {
        *next = DmInt_nextPoint(elapsed, eg->decay);
        return std::int32_t(1000 - (1000 - eg->sustain) * elapsed / eg->decay);
    }
    *next = 44100;
    return eg->sustain;
}

namespace {

// Freezes the level reached at t as the top of the fade. The duration shrinks with it, so the
// slope stays that of a fade from full level: release 22050 at level 600 lasts 13230 frames.
void DmInt_release(DmMsVoiceEg* eg, std::int64_t t, bool volume) {
    if (eg->release_start != DmMs_NONE) return;  // already fading: it keeps its fade
    std::int64_t next;
    // Has to be read before release_start is set, while the level still comes from the attack,
    // decay or sustain.
    const std::int32_t level = DmMsVoiceEg_level(eg, t, volume, &next);
    eg->release_duration = eg->release * level / 1000;
    eg->release_level = level;
    eg->release_start = t;
}

}  // namespace

void DmMsVoice_stop(DmMsVoice* voice, std::int64_t now) {
    // A stop at or before the voice's start moves to one frame after it.
    const std::int64_t t = voice->start >= now ? voice->start + 1 : now;
    DmInt_release(&voice->eg2, t, false);
    DmInt_release(&voice->eg1, t, true);
    voice->sounding = false;
    voice->sustained = false;
    if (voice->stop == DmMs_NONE) voice->stop = t;
}

// The cap must follow DmMsVoice_stop, which sets the duration. It also shortens a fade that was
// already running; 315 frames are about 14 ms at 22050 Hz.
void DmMsVoice_quickStop(DmMsVoice* voice, std::int64_t now) {
    voice->quick_stopped = true;
    DmMsVoice_stop(voice, now);
    voice->eg1.release_duration = std::min<std::int64_t>(voice->eg1.release_duration, 315);
}

// Takes 0.01 dB: -600 reads entry 940, 2052. Values above -10 return full gain, so a positive sum
// neither amplifies nor runs past the table, and -10009 still truncates to entry 0.
std::int32_t DmMs_attenuationToGain(std::int32_t attenuation) {
    if (attenuation >= -9) return 4095;
    if (attenuation >= -10009) return DmMs_tables().db_to_volume[attenuation / 10 + 1000];
    return 0;
}

void DmMsVoice_update(DmSynth* synth, DmMsVoice* voice, std::int64_t t, std::int32_t* gain_left,
                      std::int32_t* gain_right, std::int64_t* step) {
    const DmMsTables& tables = DmMs_tables();
    const DmMsChannel& channel = synth->channels[voice->channel];
    std::int64_t next = voice->lfo_interval;

    // The LFO's phase: 256 table entries in 2^24 of phase.
    std::int32_t lfo = 0;
    const std::int64_t lfo_from = voice->lfo_start + voice->lfo_delay;
    if (t >= lfo_from) lfo = tables.sine[((t - lfo_from) * voice->lfo_rate >> 16) & 255];

    std::int32_t pitch = 0;
    if (!synth->no_lfo)
        pitch += lfo * (channel.modulation * voice->lfo_to_pitch_by_wheel / 127 + voice->lfo_to_pitch) / 100;
    // An envelope that does not move the pitch is not evaluated, so its change points cause no
    // extra updates.
    if (voice->region->articulation.eg2_to_pitch != 0) {
        std::int64_t eg2_next;
        const std::int32_t level = DmMsVoiceEg_level(&voice->eg2, t, false, &eg2_next);
        pitch += voice->region->articulation.eg2_to_pitch * level / 1000;
        next = std::min(next, eg2_next);
    }
    // 8192 is the centred wheel. A bend of 12288 with a range of 200 adds 4096 × 200 / 8192 = 100
    // cents.
    pitch += (channel.pitch_bend - 8192) * channel.pitch_bend_range >> 13;
    *step = voice->base_step * DmMs_prelToPfract(pitch) >> 12;
    voice->pitch = pitch;

    std::int64_t eg1_next;
    const std::int32_t level = DmMsVoiceEg_level(&voice->eg1, t, true, &eg1_next);
    next = std::min(next, eg1_next);
    // Maps level 1000 to 0 and level 0 to -9600, in 0.01 dB.
    voice->eg1_attenuation = level * 96 / 10 - 9600;
    std::int32_t attenuation = voice->eg1_attenuation;
    attenuation += lfo * (channel.modulation * voice->lfo_to_volume_by_wheel / 127 + voice->lfo_to_volume) / 100;
    attenuation += tables.midi_to_vrel[channel.expression & 127] + tables.midi_to_vrel[channel.volume & 127];
    // At p = 0 the left side reads entry 127, no loss, and the right reads entry 0, -2500.
    const std::int32_t p = DmInt_clamp(channel.pan + voice->region->articulation.pan_offset, 0, 127);
    voice->attenuation_left = attenuation + tables.pan_to_vrel[127 - p];
    voice->attenuation_right = attenuation + tables.pan_to_vrel[p];
    // A one-sided region silences the other side whatever the pan: -9600 falls on a table entry
    // that truncates to gain 0.
    if (voice->region->side == DmMsSide_LEFT) voice->attenuation_right = -9600;
    if (voice->region->side == DmMsSide_RIGHT) voice->attenuation_left = -9600;
    *gain_left = DmMs_attenuationToGain(voice->attenuation_left + voice->velocity_attenuation);
    *gain_right = DmMs_attenuationToGain(voice->attenuation_right + voice->velocity_attenuation);

    // Only brings next_update nearer, so the caller's value is the upper limit; the floor of 1
    // keeps the interval from being empty.
    voice->next_update = std::max<std::int64_t>(std::min(voice->next_update, next), 1);
}
