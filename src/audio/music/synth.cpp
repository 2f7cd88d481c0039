// The synthesizer's channels, instruments and notes: band updates build
// playable regions from DLS instruments (cached for the synthesizer's
// life), controllers change channel state, and note-ons take voices, from
// free slots first and then by stealing the least important.
#include "audio/music/synth.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The leading decimal digits of a text, at most 2^31; -1 when there are none.
std::int64_t DmInt_leadingNumber(const char* text) {
    // This test keeps "no number" apart from the number 0; signs and leading spaces count as no
    // number. "12ab" gives 12.
    if (!text || *text < '0' || *text > '9') return -1;
    std::int64_t n = 0;
    // Capping after each digit keeps n * 10 far inside 64 bits however long the text is.
    for (; *text >= '0' && *text <= '9'; ++text) n = std::min<std::int64_t>(n * 10 + (*text - '0'), 1ll << 31);
    return n;
}

void DmInt_takeSwitches(DmSynth* synth, const DmSwitches& switches) {
    const char* solo = switches.music_solo;
    // Without the switch, solo is -1 and all channels play. A switch text without a leading number
    // selects channel 0.
    synth->solo = solo ? std::max<std::int64_t>(DmInt_leadingNumber(solo), 0) : -1;
    const char* notes = switches.debug_notes;
    // Three kinds of value share this field: -1 traces nothing, -2 traces every channel, and 0 or
    // more traces that one channel. A text that is neither "all" nor a number ends up as -1.
    synth->debug_notes = !notes ? -1 : std::strcmp(notes, "all") == 0 ? -2 : DmInt_leadingNumber(notes);
    synth->no_lfo = switches.no_lfo;
    const char* src = switches.src;
    // Unset means cubic, but a text that is neither "linear" nor "cubic" selects sinc.
    synth->mix_mode = !src                              ? DmMsMix_CUBIC
                      : std::strcmp(src, "linear") == 0 ? DmMsMix_LINEAR
                      : std::strcmp(src, "cubic") == 0  ? DmMsMix_CUBIC
                                                        : DmMsMix_SINC;
}

// A controller value 0 to 1 as 0 to 127 (NaN is 0).
std::uint8_t DmInt_seven(float value) {
    // Adding one half rounds to nearest: 0.5 becomes 63.5, then 64. The limits are tested before
    // the cast because converting an out-of-range float to an integer is undefined.
    const float v = value * 127.0f + 0.5f;
    if (!(v >= 0.0f)) return 0;
    if (v >= 127.0f) return 127;
    return std::uint8_t(v);
}

// Ranks repeat every 16 channels, so channel 25 gets the drum rank of channel 9. Within a group
// the offsets run from 16 for the drums through 15 to 7 for channels 0 to 8 and down to 1 for
// channel 15.
DmMsChannel DmInt_newChannel(std::uint32_t number) {
    DmMsChannel c{};
    const std::uint32_t n = number % 16;
    // The drum channel ranks highest, then channels 0 to 8, then 10 to 15.
    c.priority = n == 9 ? 0x80000000u + 16 : n < 9 ? 0x80000000u + 15 - n : 0x80000000u + 16 - n;
    c.volume = 100;
    c.expression = 127;
    c.pan = 64;
    c.brightness = 64;
    // 8192 is the middle of the 14-bit range, so no bend; the range beside it is in cents, 200
    // being two semitones.
    c.pitch_bend = 8192;
    c.pitch_bend_range = 200;
    // With both halves at 127 no parameter is selected, so data entry changes no tuning or bend
    // range.
    c.selector = 0x3FFF;
    // The reset volume and pan are kept as fractions of 127, the form DmSynth_sendControlReset
    // receives; DmInt_seven turns these two back into 100 and 64.
    c.reset_volume = 100.0f / 127.0f;
    c.reset_pan = 64.0f / 127.0f;
    c.reset_pitch_bend = 8192;
    return c;
}

// Grows the channels to `count`; false when that is too many or memory ran out.
bool DmInt_growChannels(DmSynth* synth, std::uint64_t count) {
    if (count <= synth->channel_count) return true;
    if (count > DmMs_MAX_CHANNELS) return false;
    // The new array is complete before the old one is freed, so a failure leaves the channels as
    // they were. Growing moves them, and any DmMsChannel pointer taken earlier is then invalid.
    DmMsChannel* grown = DmInt_allocArray<DmMsChannel>(count);
    if (!grown) return false;
    if (synth->channel_count) std::memcpy(grown, synth->channels, synth->channel_count * sizeof(DmMsChannel));
    for (std::uint64_t i = synth->channel_count; i < count; ++i) grown[i] = DmInt_newChannel(std::uint32_t(i));
    Dm_free(synth->channels);
    synth->channels = grown;
    synth->channel_count = std::uint32_t(count);
    return true;
}

// Creates missing channels on first use. The sum is made in 64 bits because the highest 32-bit
// channel number plus 1 would wrap to 0 and pass as already present.
DmMsChannel* DmInt_channel(DmSynth* synth, std::uint32_t channel) {
    if (!DmInt_growChannels(synth, std::uint64_t(channel) + 1)) return nullptr;
    return &synth->channels[channel];
}

// --- The caches --------------------------------------------------------------

std::int16_t DmInt_toSample(float value) {
    const float v = value * 32767.0f;
    // The negated test catches NaN as well as values that are too low; NaN becomes silence. In
    // between, the cast cuts toward zero.
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;
    if (v >= 32767.0f) return 32767;
    return std::int16_t(v);
}

// The samples of a wave, with one zero sample after them; false when out of memory.
bool DmInt_decodeWave(DmMsWave* entry, const DmDlsWave* wave) {
    std::uint64_t count = 0;
    if (wave->format == DmDlsWave_PCM && wave->bits_per_sample == 8) {
        count = wave->data_length;
        entry->eight_bit = true;
    } else if (wave->format == DmDlsWave_PCM) {
        count = wave->data_length / 2;
    } else if (wave->format == DmDlsWave_ADPCM) {
        // Without an output array the decoder only reports how many samples to make room for.
        count = DmDls_decodeSamples(wave, nullptr, 0);
    }
    if (count == 0) return true;  // a region of it plays nothing
    // The extra sample is not written below; its zero comes from the array starting out
    // zero-filled.
    entry->samples = DmInt_allocArray<std::int16_t>(count + 1);
    if (!entry->samples) return false;
    entry->sample_count = count;
    if (entry->eight_bit) {
        // 8-bit samples are unsigned around 128, so 0, 128 and 255 become -128, 0 and 127. They
        // are not scaled up to 16 bits; eight_bit records that.
        for (std::uint64_t i = 0; i < count; ++i) entry->samples[i] = std::int16_t(wave->data[i] - 128);
    } else if (wave->format == DmDlsWave_PCM) {
        for (std::uint64_t i = 0; i < count; ++i)
            entry->samples[i] = std::int16_t(std::uint16_t(wave->data[2 * i] | wave->data[2 * i + 1] << 8));
    } else {
        float* decoded = DmInt_allocArray<float>(count);
        if (!decoded) return false;
        // The decoder's real yield replaces the estimate, so that later lengths do not reach past
        // decoded data. When memory runs out before this, the caller frees the samples with the
        // entry.
        entry->sample_count = DmDls_decodeSamples(wave, decoded, count);
        for (std::uint64_t i = 0; i < entry->sample_count; ++i) entry->samples[i] = DmInt_toSample(decoded[i]);
        Dm_free(decoded);
    }
    return true;
}

// Waves are cached by the address of their DLS wave, so regions that share a wave share its
// samples. The list holds pointers to single entries, so a returned entry keeps its address when
// the list grows. An empty wave is cached too, with null samples.
const DmMsWave* DmInt_wave(DmMsEngine* engine, const DmDlsWave* wave) {
    if (!wave) return nullptr;
    for (std::uint64_t i = 0; i < engine->waves.length; ++i)
        if (engine->waves.data[i]->wave == wave) return engine->waves.data[i];
    DmMsWave* entry = DmInt_new<DmMsWave>();
    if (!entry) return nullptr;
    entry->wave = wave;
    // Either failure leaves the entry outside the list, so it is freed here and the next request
    // tries again.
    if (!DmInt_decodeWave(entry, wave) || DmArray_add(&engine->waves, entry) != DmResult_SUCCESS) {
        DmMsWave_free(&entry);
        return nullptr;
    }
    return entry;
}

// Fills a region from its DLS description: key and velocity limits, articulation, wave, then
// tuning and loop. Without a playable wave it stops early, and the region still matches notes but
// starts no voice.
void DmInt_buildRegion(DmMsEngine* engine, const DmDls* dls, const DmDlsInstrument* instrument,
                       const DmDlsRegion& r, DmMsRegion* out) {
    out->key_low = min_u8(r.key_low > 127 ? 127 : r.key_low, 127);
    out->key_high = min_u8(r.key_high > 127 ? 127 : r.key_high, 127);
    out->velocity_low = min_u8(r.velocity_low > 127 ? 127 : r.velocity_low, 127);
    // An upper velocity of 0 is read as no limit; taken literally it would shut out every note-on,
    // since velocity 0 means note-off.
    out->velocity_high = r.velocity_high == 0 ? 127 : min_u8(r.velocity_high > 127 ? 127 : r.velocity_high, 127);
    out->key_group = std::uint8_t(r.key_group);
    out->side = !r.multichannel ? DmMsSide_BOTH
                : r.channel == 1 ? DmMsSide_LEFT
                : r.channel == 2 ? DmMsSide_RIGHT
                                 : DmMsSide_BOTH;
    out->self_non_exclusive = r.self_non_exclusive;
    out->articulation = DmMsArticulation_default();
    // A region's own articulators replace the instrument's as a whole; the two sets are not
    // merged. Whatever neither sets keeps the default loaded above.
    if (r.articulator_count)
        DmMsArticulation_load(&out->articulation, r.articulators, r.articulator_count);
    else if (instrument->articulator_count)
        DmMsArticulation_load(&out->articulation, instrument->articulators, instrument->articulator_count);
    DmMsArticulation_verify(&out->articulation);

    const DmDlsWave* wave = DmDls_findWave(dls, r.table_index);
    out->wave = DmInt_wave(engine, wave);
    // This return also covers a table index without a wave, which must not get as far as the reads
    // of wave->sample and wave->sample_rate below.
    if (!out->wave || !out->wave->samples) {
        out->wave = nullptr;
        return;
    }
    const DmDlsWaveSample& ws = r.sample.present ? r.sample : wave->sample;
    const std::uint64_t count = out->wave->sample_count;
    out->unity_note = ws.unity_note;
    out->fine_tune = ws.fine_tune;
    // The product needs 64 bits before the shift. A stored 65536 becomes 10.
    out->attenuation = std::int32_t((std::int64_t(ws.attenuation) * 5) >> 15);
    out->sample_rate = wave->sample_rate;
    if (!ws.looping) {
        out->one_shot = true;
        out->play_length = count;
        return;
    }
    // A loop that starts past the decoded data starts at 0 instead, and its end moves along
    // because it is counted from the corrected start.
    out->loop_start = ws.loop_start >= count ? 0 : ws.loop_start;
    out->loop_end = out->loop_start + ws.loop_length;
    // One more than the sample count, to take in the zero sample that DmInt_decodeWave leaves room
    // for.
    out->play_length = count + 1;
    out->loop_sample = out->loop_start + 1 >= count ? 0 : out->wave->samples[out->loop_start];
}

// Builds each DLS instrument once and finds it again by address, so repeated band updates cost
// only a search. Channels and voices keep pointers to the result, which stays until DmSynth_free.
const DmMsInstrument* DmInt_instrument(DmMsEngine* engine, const DmDls* dls, const DmDlsInstrument* instrument) {
    for (std::uint64_t i = 0; i < engine->instruments.length; ++i)
        if (engine->instruments.data[i]->instrument == instrument) return engine->instruments.data[i];
    DmMsInstrument* entry = DmInt_new<DmMsInstrument>();
    if (!entry) return nullptr;
    entry->instrument = instrument;
    entry->regions = DmInt_allocArray<DmMsRegion>(instrument->region_count);
    // The count is set only when the array exists; otherwise the loop below does nothing and
    // note-ons find no regions.
    if (entry->regions) entry->region_count = instrument->region_count;
    for (std::uint32_t i = 0; i < entry->region_count; ++i)
        DmInt_buildRegion(engine, dls, instrument, instrument->regions[i], &entry->regions[i]);
    if (DmArray_add(&engine->instruments, entry) != DmResult_SUCCESS) {
        DmMsInstrument_free(&entry);
        return nullptr;
    }
    return entry;
}

// --- Voices ------------------------------------------------------------------

template <class F>
void DmInt_forListed(DmSynth* synth, F f) {
    // The callback must not link or unlink voices: a removal shifts the later entries down and the
    // walk would miss one.
    DmMsEngine* engine = synth->engine;
    for (std::uint32_t i = 0; i < engine->listed; ++i) f(engine->voices[engine->list[i]]);
}

// Keeps the list sorted by rising priority, new voices behind their equals: adding a 5 to 3, 5, 5,
// 8 puts it just before the 8. The slot must already have its priority and must not be listed yet.
void DmInt_link(DmMsEngine* engine, std::uint32_t slot) {
    const std::uint32_t priority = engine->voices[slot].priority;
    std::uint32_t at = engine->listed;
    while (at > 0 && engine->voices[engine->list[at - 1]].priority > priority) --at;
    std::memmove(&engine->list[at + 1], &engine->list[at], (engine->listed - at) * sizeof(std::uint32_t));
    engine->list[at] = slot;
    ++engine->listed;
}

bool DmInt_isListed(const DmMsEngine* engine, std::uint32_t slot) {
    for (std::uint32_t i = 0; i < engine->listed; ++i)
        if (engine->list[i] == slot) return true;
    return false;
}

// A free slot, else the voice to steal (unlinked), else -1.
std::int64_t DmInt_takeSlot(DmMsEngine* engine, std::uint32_t priority) {
    for (std::uint32_t slot = 0; slot < DmMs_VOICES; ++slot)
        if (!engine->voices[slot].active && !DmInt_isListed(engine, slot)) return slot;
    std::int64_t victim = -1;
    for (std::uint32_t i = 0; i < engine->listed; ++i) {
        const std::uint32_t slot = engine->list[i];
        const DmMsVoice& v = engine->voices[slot];
        // Voices of equal priority may be stolen, higher ones never.
        if (v.priority > priority) continue;
        // From here on priority no longer matters, only state, level and age. With sounding voices
        // started at 100 and 50 and one released voice, the released one goes; without it, the one
        // from 50.
        if (victim < 0) {
            victim = slot;
            continue;
        }
        const DmMsVoice& best = engine->voices[victim];
        // A released voice goes before a sounding one; the quietest released
        // first, the oldest sounding first.
        if (best.sounding && !v.sounding) victim = slot;
        else if (!best.sounding && !v.sounding && v.eg1_attenuation < best.eg1_attenuation) victim = slot;
        else if (best.sounding && v.sounding && v.start < best.start) victim = slot;
    }
    // The caller overwrites the slot and links it anew by its new priority, so the old place in
    // the list has to go first.
    if (victim >= 0) DmMsEngine_unlink(engine, std::uint32_t(victim));
    return victim;
}

// Sets up one envelope for a note. Velocity scales the attack and key the decay, each reaching its
// full scale at 127; the scale is a fraction with 4096 as 1.
void DmInt_fillEnvelope(DmMsVoiceEg* eg, std::int32_t attack, std::int32_t decay, std::int32_t release,
                        std::int32_t sustain, std::int32_t velocity_scale, std::int32_t key_scale, std::uint8_t velocity,
                        std::int32_t key, std::int64_t start) {
    eg->attack = std::int64_t(attack) * DmMs_prelToPfract(velocity * velocity_scale / 127) / 4096;
    // Sustain is in thousandths, and the decay is shortened to the part it really covers: a full
    // decay of 4000 with sustain 600 takes 1600.
    eg->decay = std::int64_t(decay) * DmMs_prelToPfract(key * key_scale / 127) / 4096 * (1000 - sustain) / 1000;
    eg->release = release;
    eg->sustain = sustain;
    eg->start = start;
    // DmMs_NONE marks the release as not begun; a time of 0 would be a valid clock value.
    eg->release_start = DmMs_NONE;
    eg->release_duration = 0;
    eg->release_level = 0;
}

void DmInt_traceNote(const DmSynth* synth, const DmMsVoice& v, const DmMsChannel& c, std::uint8_t velocity) {
    if (synth->debug_notes == -1) return;
    if (synth->debug_notes >= 0 && synth->debug_notes != std::int64_t(v.channel)) return;
    const DmMsRegion* r = v.region;
    std::fprintf(stderr,
                 "[note %lld] ch %u vol %d expr %d pan %d key %d vel %d root %d rate %u len %u loop %u-%u "
                 "one_shot %d pitch %d\n",
                 static_cast<long long>(v.start), v.channel, c.volume, c.expression, c.pan, v.key, velocity,
                 r->unity_note, r->sample_rate, unsigned(r->play_length), unsigned(r->loop_start),
                 unsigned(r->loop_end), r->one_shot ? 1 : 0, int(v.base_step));
}

// Starts one region's voice in a slot.
void DmInt_startVoice(DmSynth* synth, std::uint32_t slot, const DmMsChannel& c, std::uint32_t channel,
                      const DmMsRegion* r, std::int32_t k, std::uint8_t velocity, std::int32_t note) {
    // Writes the whole voice before linking it. Channel values such as priority and tuning are
    // taken as they are now, so later changes to those do not reach the copies in this voice.
    DmMsEngine* engine = synth->engine;
    DmMsVoice& v = engine->voices[slot];
    const DmMsArticulation& a = r->articulation;
    v = {};
    v.key = std::uint8_t(k);
    v.channel = channel;
    v.region = r;
    v.instrument = c.instrument;
    v.priority = c.priority;
    v.key_group = r->key_group;
    v.note = note;
    v.start = engine->clock;
    v.stop = DmMs_NONE;
    v.last_mixed = engine->clock;
    // Velocity and region attenuation are fixed for the life of the note, so they are added once
    // here.
    v.velocity_attenuation = DmMs_tables().midi_to_vrel[velocity] + r->attenuation;
    v.lfo_rate = a.lfo_rate;
    v.lfo_delay = a.lfo_delay;
    v.lfo_start = v.start;
    v.lfo_to_volume_by_wheel = a.lfo_to_volume_by_wheel;
    v.lfo_to_volume = a.lfo_to_volume;
    v.lfo_to_pitch_by_wheel = a.lfo_to_pitch_by_wheel;
    v.lfo_to_pitch = a.lfo_to_pitch;
    // The rate is divided by only when the LFO has some effect; otherwise a fixed interval stands
    // in.
    const bool lfo = a.lfo_to_volume_by_wheel || a.lfo_to_volume || a.lfo_to_pitch_by_wheel || a.lfo_to_pitch;
    // Eight updates per LFO period (2^24 of phase).
    v.lfo_interval = lfo ? 2097152 / a.lfo_rate : 44100;
    DmInt_fillEnvelope(&v.eg2, a.eg2_attack, a.eg2_decay, a.eg2_release, a.eg2_sustain, a.velocity_to_eg2_attack,
                       a.key_to_eg2_decay, velocity, k, v.start);
    DmInt_fillEnvelope(&v.eg1, a.eg1_attack, a.eg1_decay, a.eg1_release, a.eg1_sustain, a.velocity_to_eg1_attack,
                       a.key_to_eg1_decay, velocity, k, v.start);
    // The first update falls on whichever comes first: the end of an attack, an LFO step or the
    // longest allowed gap.
    v.next_update = std::min({v.eg1.attack, v.eg2.attack, v.lfo_interval, DmMs_MAX_UPDATE});
    if (!r->wave) return;  // the slot stays free

    // The distance to the wave's own key, in cents: key 60 on a wave of key 48 gives 1200, before
    // the tunings. Drum kits ignore the channel's coarse tuning, because there a shifted key would
    // only detune the sound.
    const std::int32_t cents = (k - r->unity_note) * 100 + c.fine_tuning + (c.drum ? 0 : c.coarse_tuning) + r->fine_tune;
    // Steps and positions have 12 fraction bits, so 4096 is one wave sample per mixed sample. An
    // octave up doubles the step; a wave at half the mixing rate halves it.
    v.base_step = std::int64_t(r->sample_rate) * DmMs_prelToPfract(cents) / DmMs_MIX_RATE;
    v.step = v.base_step;
    v.loop_start = r->loop_start << 12;
    v.loop_end = r->loop_end << 12;
    v.play_end = r->play_length << 12;
    // Besides one-shots, a loop that is empty or longer than DmMs_MAX_LOOP is played straight
    // through.
    v.no_loop = r->one_shot || r->loop_end - r->loop_start > DmMs_MAX_LOOP || r->loop_end <= r->loop_start;
    v.active = true;
    v.sounding = true;
    DmInt_link(engine, slot);
    // One attack of 0, in either envelope, is enough to make the minimum 0.
    if (v.next_update == 0) {
        // No attack: the note starts at its full level, not from silence.
        v.next_update = DmMs_MAX_UPDATE;
        DmMsVoice_update(synth, &v, v.start, &v.gain_left, &v.gain_right, &v.step);
    }
    DmInt_traceNote(synth, v, c, velocity);
}

}  // namespace

// Frees the regions but not the waves they point at, which are shared and belong to the engine's
// wave list.
void DmMsInstrument_free(DmMsInstrument** instrument) {
    if (!*instrument) return;
    Dm_free((*instrument)->regions);
    DmInt_delete(*instrument);
    *instrument = nullptr;
}

// Frees only the decoded samples; the DLS wave that served as the key belongs to its collection.
void DmMsWave_free(DmMsWave** wave) {
    if (!*wave) return;
    Dm_free((*wave)->samples);
    DmInt_delete(*wave);
    *wave = nullptr;
}

// Closes the gap and so keeps the priority order. A slot that is not listed changes nothing.
void DmMsEngine_unlink(DmMsEngine* engine, std::uint32_t slot) {
    for (std::uint32_t i = 0; i < engine->listed; ++i) {
        if (engine->list[i] != slot) continue;
        std::memmove(&engine->list[i], &engine->list[i + 1], (engine->listed - i - 1) * sizeof(std::uint32_t));
        --engine->listed;
        return;
    }
}

// Overwrites the pointers without freeing them, so it is for a new or freed synthesizer. The
// engine is null if memory ran out; the functions that play or stop notes test for that, and
// channel settings still work.
void DmSynth_init(DmSynth* synth, std::uint32_t rate, const DmSwitches& switches) {
    if (!synth) return;
    synth->rate = rate;
    synth->volume.store(1.0f);
    synth->channel_count = 0;
    synth->channels = nullptr;
    synth->engine = DmInt_new<DmMsEngine>();
    DmInt_takeSwitches(synth, switches);
}

void DmSynth_free(DmSynth* synth) {
    if (!synth) return;
    if (DmMsEngine* engine = synth->engine) {
        // Instruments hold pointers to waves and channels to instruments, so all of them go
        // together and nothing may play from here on.
        DmArray_free(&engine->instruments);
        DmArray_free(&engine->waves);
        Dm_free(engine->mix);
        DmInt_delete(engine);
    }
    synth->engine = nullptr;
    Dm_free(synth->channels);
    synth->channels = nullptr;
    synth->channel_count = 0;
}

void DmSynth_setVolume(DmSynth* synth, float volume) {
    // Relaxed order is enough because the volume stands alone: no other data is handed over with
    // it.
    if (synth) synth->volume.store(volume, std::memory_order_relaxed);
}

DmResult DmSynth_sendBandUpdate(DmSynth* synth, DmBand* band) {
    if (!synth || !band) return DmResult_INVALID_ARGUMENT;
    // Growing once to the highest channel lets a failure return before any channel has changed,
    // and keeps the channel reference in the loop below valid. An empty band creates no channel.
    std::uint64_t highest = 0;
    for (std::uint64_t i = 0; i < band->instrument_count; ++i)
        highest = std::max<std::uint64_t>(highest, band->instruments[i].channel);
    if (band->instrument_count && !DmInt_growChannels(synth, highest + 1)) return DmResult_MEMORY_EXHAUSTED;
    for (std::uint64_t i = 0; i < band->instrument_count; ++i) {
        const DmInstrument& instrument = band->instruments[i];
        // An instrument without a collection leaves its channel as it was.
        if (!instrument.dls) continue;
        DmMsChannel& c = synth->channels[instrument.channel];
        c.dls = instrument.dls;
        const DmDlsInstrument* dls_instrument = DmInstrument_getDlsInstrument(&instrument);
        // If no DLS instrument is found, the channel keeps its previous instrument, volume and
        // pan.
        if (!dls_instrument || !synth->engine) continue;
        c.instrument = DmInt_instrument(synth->engine, instrument.dls, dls_instrument);
        // The top bit of a DLS bank marks a drum kit.
        c.drum = dls_instrument->bank & 0x80000000u;
        // Only values flagged as valid override the channel. Pan and volume also become what
        // DmSynth_reset returns to.
        if (instrument.flags & DmInstrument_VALID_PAN) {
            c.pan = instrument.pan;
            c.reset_pan = float(instrument.pan) / 127.0f;
        }
        if (instrument.flags & DmInstrument_VALID_VOLUME) {
            c.volume = instrument.volume;
            c.reset_volume = float(instrument.volume) / 127.0f;
        }
        if (instrument.flags & DmInstrument_VALID_TRANSPOSE) c.transpose = instrument.transpose;
        if (instrument.flags & DmInstrument_VALID_PRIORITY) c.priority = instrument.channel_priority;
        // The band gives semitones, the channel keeps cents: 2 becomes 200.
        if (instrument.flags & DmInstrument_VALID_PITCH_BEND_RANGE) c.pitch_bend_range = instrument.pitch_bend_range * 100;
    }
    return DmResult_SUCCESS;
}

namespace {

// Maps the 14-bit value to cents around the middle: 0 gives -100, 8192 gives 0 and 12288 gives 50.
std::int32_t DmInt_fineTuning(std::int32_t data) { return (data - 8192) * 100 / 8192; }

// Moves sounding voices of one channel into their release; those already released are left alone.
// With sustained_only it ends just the notes that the pedal was holding.
void DmInt_stopChannel(DmSynth* synth, std::uint32_t channel, bool sustained_only) {
    if (!synth->engine) return;
    const std::int64_t now = synth->engine->clock;
    DmInt_forListed(synth, [&](DmMsVoice& v) {
        if (v.channel != channel || !v.sounding) return;
        if (sustained_only && !v.sustained) return;
        DmMsVoice_stop(&v, now);
    });
}

}  // namespace

// Applies a MIDI controller to channel state. Controllers 6 and 38 carry the high and low 7 bits
// of a value whose target was chosen before by 100 and 101.
void DmSynth_sendControl(DmSynth* synth, std::uint32_t channel, std::uint8_t controller, float value) {
    if (!synth) return;
    DmMsChannel* c = DmInt_channel(synth, channel);
    if (!c) return;
    const std::uint8_t v = DmInt_seven(value);
    switch (controller) {
    case 1: c->modulation = v; break;
    case 6:
        c->data = (c->data & 0x7F) | v << 7;
        // Selector 0 is the bend range, 1 fine tuning and 2 coarse tuning. For coarse tuning 64
        // means none, so 65 is 100 cents up.
        if (c->selector == 0) c->pitch_bend_range = v * 100;
        if (c->selector == 1) c->fine_tuning = DmInt_fineTuning(c->data);
        if (c->selector == 2) c->coarse_tuning = (v - 64) * 100;
        break;
    case 7: c->volume = v; break;
    case 10: c->pan = v; break;
    case 11: c->expression = v; break;
    case 38:
        // Only fine tuning uses the low bits, so it is worked out again from the joined value.
        c->data = (c->data & ~0x7F) | v;
        if (c->selector == 1) c->fine_tuning = DmInt_fineTuning(c->data);
        break;
    case 64: {
        const bool was = c->sustain;
        c->sustain = v > 63;
        // Only the change from down to up releases notes; repeated pedal-up messages do nothing.
        if (was && !c->sustain) DmInt_stopChannel(synth, channel, true);
        break;
    }
    case 74: c->brightness = v; break;
    case 98:
    // Choosing a non-registered parameter deselects the registered one, so that its data does not
    // land in tuning or bend range.
    case 99: c->selector = 0x3FFF; break;
    // Both halves must arrive before a parameter counts as chosen: from 0x3FFF, controller 101
    // with 0 gives 0x7F, and only then does 100 with 0 give 0.
    case 100: c->selector = (c->selector & ~0x7F) | v; break;
    case 101: c->selector = (c->selector & 0x7F) | v << 7; break;
    // Stops notes even while the pedal is down, unlike 123 below.
    case 120: DmInt_stopChannel(synth, channel, false); break;
    case 121:
        // Volume, pan and tuning are left as they are; DmSynth_reset handles volume and pan.
        c->expression = 127;
        c->modulation = 0;
        c->brightness = 64;
        c->pitch_bend = 8192;
        break;
    case 123:
        if (!synth->engine) break;
        DmInt_forListed(synth, [&](DmMsVoice& voice) {
            // Voices already marked as sustained have had their note-off and wait for the pedal.
            if (voice.channel != channel || !voice.sounding || voice.sustained) return;
            if (c->sustain)
                voice.sustained = true;
            else
                DmMsVoice_stop(&voice, synth->engine->clock);
        });
        break;
    default: Dm_report(DmLogLevel_DEBUG, "DmSynth: Control change %d is not handled.", controller); break;
    }
}

void DmSynth_sendPitchBend(DmSynth* synth, std::uint32_t channel, std::int32_t value) {
    if (!synth) return;
    // The clamp keeps the bend within 14 bits, with 8192 as the middle.
    if (DmMsChannel* c = DmInt_channel(synth, channel)) c->pitch_bend = clamp_s32(value, 0, 16383);
}

// Finds the regions that match key and velocity, cuts the voices they exclude, then starts one
// voice per region. A note may sound as several layers, which share a note number so that one
// note-off ends them all.
void DmSynth_sendNoteOn(DmSynth* synth, std::uint32_t channel, std::uint8_t key, std::uint8_t velocity) {
    if (!synth || !synth->engine) return;
    if (synth->solo >= 0 && std::int64_t(channel) != synth->solo) return;
    DmMsChannel* c = DmInt_channel(synth, channel);
    if (!c) return;
    const std::int32_t k = key + c->transpose;
    // A transposed key outside 0 to 127 is dropped, not moved to the nearest valid key.
    if (k < 0 || k > 127) return;
    if (velocity == 0) {
        // By MIDI custom velocity 0 is a note-off. The key is passed untransposed because
        // DmSynth_sendNoteOff adds the transposition itself.
        DmSynth_sendNoteOff(synth, channel, key);
        return;
    }
    const DmMsInstrument* instrument = c->instrument;
    if (!instrument || instrument->region_count == 0) return;
    const DmMsRegion* regions[DmMs_MAX_REGIONS];
    std::uint32_t count = 0;
    bool exclusive = false;
    for (std::uint32_t i = 0; i < instrument->region_count && count < DmMs_MAX_REGIONS; ++i) {
        const DmMsRegion& r = instrument->regions[i];
        if (k < r.key_low || k > r.key_high || velocity < r.velocity_low || velocity > r.velocity_high) continue;
        regions[count++] = &r;
        // One matching region that excludes itself is enough to cut the earlier voices of this
        // key.
        exclusive |= !r.self_non_exclusive;
    }
    if (count == 0) return;

    DmMsEngine* engine = synth->engine;
    // The counter wraps past zero: a note number is never 0.
    engine->note_counter = std::int32_t(std::uint32_t(engine->note_counter) + 1);
    // Zero is reserved because DmSynth_sendNoteOff uses it for "no note found". Counting in
    // unsigned avoids signed overflow.
    if (engine->note_counter == 0) engine->note_counter = 1;
    const std::int32_t note = engine->note_counter;
    // Runs before any new voice starts; inside the loop below it would cut the layers of this same
    // note.
    if (exclusive)
        DmInt_forListed(synth, [&](DmMsVoice& v) {
            if (v.channel == channel && v.key == k) DmMsVoice_quickStop(&v, engine->clock);
        });
    for (std::uint32_t i = 0; i < count; ++i) {
        const DmMsRegion* r = regions[i];
        // A key group makes different keys exclude each other, as when a closed hi-hat silences an
        // open one. It applies only within the same channel and instrument.
        if (r->key_group != 0)
            DmInt_forListed(synth, [&](DmMsVoice& v) {
                if (v.key_group == r->key_group && v.channel == channel && v.instrument == instrument)
                    DmMsVoice_quickStop(&v, engine->clock);
            });
        const std::int64_t slot = DmInt_takeSlot(engine, c->priority);
        if (slot < 0) return;  // every voice outranks this channel
        DmInt_startVoice(synth, std::uint32_t(slot), *c, channel, r, k, velocity, note);
    }
}

void DmSynth_sendNoteOff(DmSynth* synth, std::uint32_t channel, std::uint8_t key) {
    // An unknown channel cannot have voices, so unlike a note-on this does not create it.
    if (!synth || !synth->engine || channel >= synth->channel_count) return;
    const DmMsChannel& c = synth->channels[channel];
    const std::int32_t k = key + c.transpose;
    std::int32_t note = 0;
    DmInt_forListed(synth, [&](DmMsVoice& v) {
        // Takes the first match only. Voices of equal priority are listed in starting order, so
        // when a key was struck twice, each note-off ends one strike, the earlier first.
        if (note != 0 || v.channel != channel || v.key != k || !v.sounding || v.sustained) return;
        note = v.note;
    });
    if (note == 0) return;
    // The second pass reaches the remaining layers of that note. With the pedal down they are only
    // marked, and controller 64 ends them later.
    DmInt_forListed(synth, [&](DmMsVoice& v) {
        if (v.channel != channel || v.key != k || !v.sounding || v.sustained || v.note != note) return;
        if (c.sustain)
            v.sustained = true;
        else
            DmMsVoice_stop(&v, synth->engine->clock);
    });
}

// Ignores the sustain pedal: held notes are released too.
void DmSynth_sendNoteOffAll(DmSynth* synth, std::uint32_t channel) {
    if (synth) DmInt_stopChannel(synth, channel, false);
}

// Releases voices on all channels, pedal or not; they fade through their release rather than
// stopping dead.
void DmSynth_sendNoteOffEverything(DmSynth* synth) {
    if (!synth || !synth->engine) return;
    DmInt_forListed(synth, [&](DmMsVoice& v) {
        if (v.sounding) DmMsVoice_stop(&v, synth->engine->clock);
    });
}

// Restores volume, pan and pitch bend on each channel. Instruments, tuning and playing voices are
// not touched.
void DmSynth_reset(DmSynth* synth) {
    if (!synth) return;
    for (std::uint32_t i = 0; i < synth->channel_count; ++i) {
        DmMsChannel& c = synth->channels[i];
        c.volume = DmInt_seven(c.reset_volume);
        c.pan = DmInt_seven(c.reset_pan);
        c.pitch_bend = c.reset_pitch_bend;
    }
}

// Changes only what DmSynth_reset will restore, not the current sound. Controllers other than
// volume (7) and pan (10) have no reset value and are ignored.
void DmSynth_sendControlReset(DmSynth* synth, std::uint32_t channel, std::uint8_t controller, float value) {
    if (!synth) return;
    DmMsChannel* c = DmInt_channel(synth, channel);
    if (!c) return;
    if (controller == 7) c->reset_volume = value;
    if (controller == 10) c->reset_pan = value;
}

// Stores the bend for the next DmSynth_reset; the current bend stays as it is.
void DmSynth_sendPitchBendReset(DmSynth* synth, std::uint32_t channel, std::int32_t value) {
    if (!synth) return;
    if (DmMsChannel* c = DmInt_channel(synth, channel)) c->reset_pitch_bend = value;
}
