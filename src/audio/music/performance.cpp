// The performance: two time-ordered queues, a music clock that advances as
// PCM is rendered, and the handling of each message when rendering reaches
// it. Segment changes load a segment's messages into the queues; commands
// compose from the current style (pattern_play.cpp); notes and controllers
// go to the synthesizer, which renders the samples between messages.
#include "audio/music/performance.h"

#include <cmath>
#include <cstring>

#include "audio/music/band.h"
#include "audio/music/music_time.h"
#include "audio/music/segment.h"

namespace {

void DmInt_setDefaultChord(DmPerformance* p) { p->chord = DmPerformance_defaultChord(); }

// The message borrows the segment pointer: no reference is taken here, and the callers do not free
// the local they build from it. A repeat of 0 stands for the first pass, and a null segment is the
// request to stop.
DmMessage DmInt_segmentChange(DmSegment* segment, std::uint32_t repeat) {
    DmMessage m{};
    m.type = DmMessage_SEGMENT;
    m.segment_change.segment = segment;
    m.segment_change.repeat = repeat;
    return m;
}

DmMessage DmInt_groove(std::uint8_t level, std::uint8_t range) {
    DmMessage m{};
    m.type = DmMessage_COMMAND;
    m.command_change.command = DmCommand_GROOVE;
    m.command_change.groove_level = level;
    m.command_change.groove_range = range;
    return m;
}

void DmInt_trace(const DmPerformance* p, const DmMessage* m) {
    const auto now = int(p->now);
    switch (m->type) {
    case DmMessage_NOTE:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=note-%s channel=%d value=%d velocity=%d", now,
                  m->note.on ? "on" : "off", int(m->note.channel), m->note.key, m->note.velocity);
        break;
    case DmMessage_CONTROL:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=control-change channel=%d control=%d value=%f",
                  now, int(m->control.channel), m->control.control, double(m->control.value));
        break;
    case DmMessage_PITCH_BEND:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=pitch-bend channel=%d value=%d", now,
                  int(m->pitch_bend.channel), int(m->pitch_bend.value));
        break;
    case DmMessage_SEGMENT:
        // A change with no segment, which stops the music, leaves no trace line.
        if (m->segment_change.segment)
            Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=segment-change name=\"%s\"", now,
                      DmSegment_getName(m->segment_change.segment) ? DmSegment_getName(m->segment_change.segment) : "");
        break;
    case DmMessage_STYLE:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=style-change name=\"%s\"", now,
                  m->style_change.style && m->style_change.style->name ? m->style_change.style->name : "");
        break;
    case DmMessage_BAND:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=band-change name=\"%s\"", now,
                  DmBand_getName(m->band_change.band));
        break;
    case DmMessage_TEMPO:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=tempo-change value=%f", now,
                  m->tempo_change.tempo);
        break;
    case DmMessage_CHORD:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=chord-change name=\"%s\"", now,
                  m->chord_change.name);
        break;
    case DmMessage_COMMAND:
        Dm_report(DmLogLevel_TRACE, "DmPerformance(Message): time=%d type=command-change value=%d groove=%d groove-range=%d",
                  now, int(m->command_change.command), m->command_change.groove_level, m->command_change.groove_range);
        break;
    }
}

// Records a reset that a controller or pitch-bend change has announced. Nothing is sent from here;
// the list lets DmInt_settleResets deal with what is outstanding when the segment changes. Calling
// this also prunes the list, so it holds at most one pending entry for a channel's pitch bend and
// one for each of its controllers.
void DmInt_addReset(DmPerformance* p, DmCurveReset entry) {
    // Only the entries still pending that this one does not supersede stay.
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < p->resets.length; ++i) {
        const DmCurveReset& r = p->resets.data[i];
        // Strictly later: a reset due at the current tick counts as done and is dropped, the same
        // test DmInt_settleResets uses.
        const bool pending = r.reset_time > p->now;
        // Two pitch-bend entries match on the channel alone, since their controller field carries
        // no meaning. With now at 400, an entry for channel 3, controller 7 due at 500 gives way
        // to a new one for the same pair due at 600, while one for controller 10 stays.
        const bool same = r.channel == entry.channel && r.pitch_bend == entry.pitch_bend &&
                          (entry.pitch_bend || r.controller == entry.controller);
        // Compacts in place: kept never runs ahead of i, so no entry is overwritten before it has
        // been read.
        if (pending && !same) p->resets.data[kept++] = r;
    }
    p->resets.length = kept;
    DmArray_add(&p->resets, entry);
}

void DmInt_handleControl(DmPerformance* p, const DmMessage* m) {
    const DmMessage_Control& c = m->control;
    DmSynth_sendControl(&p->synth, c.channel, c.control, c.value);
    // A duration of 0 means the value stays with no reset to follow. The clock already stands at
    // the message's tick when this runs, so the reset time counts from there: a message at 400
    // with a duration of 100 gives 500.
    if (c.reset_duration != 0)
        DmInt_addReset(p, {c.channel, c.control, 0, c.reset_value, p->now + c.reset_duration});
}

void DmInt_handlePitchBend(DmPerformance* p, const DmMessage* m) {
    const DmMessage_PitchBend& b = m->pitch_bend;
    DmSynth_sendPitchBend(&p->synth, b.channel, b.value);
    if (b.reset_duration != 0) DmInt_addReset(p, {b.channel, 0, 1, b.reset_value, p->now + b.reset_duration});
}

// The resets still pending at a segment change: sent at once when the music
// stops, carried over (relative to the new start) when another segment follows.
void DmInt_settleResets(DmPerformance* p, bool stopping) {
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < p->resets.length; ++i) {
        DmCurveReset r = p->resets.data[i];
        if (r.reset_time <= p->now) continue;
        if (stopping) {
            // A bend is sent in its own units, while a controller's reset value is scaled down to
            // the float the synthesizer call takes: 127 becomes 1.0 and 64 about 0.504.
            if (r.pitch_bend)
                DmSynth_sendPitchBend(&p->synth, r.channel, r.reset_value);
            else
                DmSynth_sendControl(&p->synth, r.channel, r.controller, float(r.reset_value) / 127.0f);
            continue;
        }
        // Keeps the distance to the reset: one due at 1000 when the change comes at 900 is due at
        // tick 100 of the next segment.
        r.reset_time -= p->now;
        p->resets.data[kept++] = r;
    }
    p->resets.length = kept;
}

// Loads one pass of a segment into the control queue, with times counted from the start of that
// pass. It expects both queues to be cleared and the old segment released already, as
// DmInt_handleSegmentChange does, because it overwrites p->segment without a release.
void DmInt_queueSegment(DmPerformance* p, DmSegment* segment, std::uint32_t repeat) {
    Dm_report(DmLogLevel_INFO, "DmPerformance: Playing segment \"%s\" (repeat %d/%d)",
              segment->name ? segment->name : "", int(repeat + 1), int(segment->repeats));
    p->now = 0;
    // The first pass runs from play_start to the full length, later ones from loop_start to
    // loop_end, or to the length when loop_end is 0. With loop_start 1536 and loop_end 4608, a
    // message at 2000 is queued at tick 464 in a repeat, and one at 1000 is left out of it.
    const std::uint32_t start = repeat == 0 ? segment->play_start : segment->loop_start;
    const std::uint32_t end = repeat == 0 || segment->loop_end == 0 ? segment->length : segment->loop_end;
    for (std::uint64_t i = 0; i < segment->messages.length; ++i) {
        DmMessage* m = &segment->messages.data[i];
        // A time with every bit set stands for "at the start of the pass".
        const std::uint32_t time = m->time == 0xFFFFFFFFu ? start : m->time;
        // The end is inclusive. A composed transition depends on this: its change to the target
        // segment sits exactly at the segment's length and would be lost if the end were excluded.
        if (time < start || time > end) continue;
        DmMessageQueue_add(&p->control_queue, m, time - start, DmQueue_REPLACE);
    }
    // A groove command at tick 0 is offered to each pass, repeats included, after the segment's
    // own messages have been queued.
    const DmMessage groove = DmInt_groove(1, 0);
    DmMessageQueue_add(&p->control_queue, &groove, 0, DmQueue_KEEP);
    p->segment = DmSegment_retain(segment);
    p->segment_start = p->now;
    // Queued times had start subtracted, so now + pass_start gives the position within the
    // segment's own timeline.
    p->pass_start = start;
    // Passes count from 0 and another follows while repeat is below repeats, so a segment with
    // repeats of 2 can run as passes 0, 1 and 2. Only the next pass is queued; handling it queues
    // the one after.
    if (repeat < segment->repeats) {
        const DmMessage next = DmInt_segmentChange(segment, repeat + 1);
        DmMessageQueue_add(&p->control_queue, &next, p->now + segment->length, DmQueue_KEEP);
    }
}

// Ends the current segment and starts the next pass or segment, or stops if there is none.
// Clearing the queues here is why the message must not live in them: the render loop hands over a
// copy it has already popped. Style, band and tempo carry over into a following segment, while the
// chord goes back to the default.
void DmInt_handleSegmentChange(DmPerformance* p, const DmMessage* m) {
    DmSegment* segment = m->segment_change.segment;
    DmInt_setDefaultChord(p);
    // On a repeat the old and the new segment are the same object, and DmInt_queueSegment retains
    // it only later, so another reference has to keep it alive in between.
    if (p->segment) DmSegment_release(p->segment);
    p->segment = nullptr;
    // Comes before DmInt_queueSegment, which sets the clock to 0 and would make the remaining
    // times wrong.
    DmInt_settleResets(p, segment == nullptr);
    DmMessageQueue_clear(&p->control_queue);
    DmMessageQueue_clear(&p->music_queue);
    DmSynth_sendNoteOffEverything(&p->synth);
    if (segment) {
        DmInt_queueSegment(p, segment, m->segment_change.repeat);
        return;
    }
    // Stopping drops the style and band, but the tempo and time signature stay, so the clock keeps
    // its pace while nothing is queued.
    DmStyle_release(p->style);
    p->style = nullptr;
    DmBand_release(p->band);
    p->band = nullptr;
    p->now = 0;
}

// Carries out one message at the current tick. Each known type returns from its case, so the error
// report at the end is reached only by a type the switch does not list.
void DmInt_handle(DmPerformance* p, const DmMessage* m) {
    DmInt_trace(p, m);
    switch (m->type) {
    case DmMessage_NOTE:
        if (m->note.on)
            DmSynth_sendNoteOn(&p->synth, m->note.channel, m->note.key, m->note.velocity);
        else
            DmSynth_sendNoteOff(&p->synth, m->note.channel, m->note.key);
        return;
    case DmMessage_CONTROL: DmInt_handleControl(p, m); return;
    case DmMessage_PITCH_BEND: DmInt_handlePitchBend(p, m); return;
    case DmMessage_SEGMENT: DmInt_handleSegmentChange(p, m); return;
    case DmMessage_STYLE:
        DmStyle_release(p->style);
        p->style = DmStyle_retain(m->style_change.style);
        // The time signature is copied, so a change to no style leaves the last one in force for
        // the clock and for timing boundaries.
        if (p->style) p->time_signature = p->style->time_signature;
        return;
    case DmMessage_BAND:
        DmBand_release(p->band);
        p->band = DmBand_retain(m->band_change.band);
        if (p->band) DmSynth_sendBandUpdate(&p->synth, p->band);
        return;
    case DmMessage_TEMPO:
        // A tempo that is no tempo would stop the clock: it is ignored.
        if (m->tempo_change.tempo > 0 && m->tempo_change.tempo < 1e9) p->tempo = m->tempo_change.tempo;
        return;
    case DmMessage_CHORD: p->chord = *m; return;
    case DmMessage_COMMAND: DmPerformance_handleCommand(p, m); return;
    }
    Dm_report(DmLogLevel_ERROR, "DmPerformance: Message type %d not implemented", int(m->type));
}

// The next message due: the control queue's unless the music queue's is
// strictly earlier.
DmMessageQueue* DmInt_nextQueue(DmPerformance* p) {
    const DmMessage* control = DmMessageQueue_peek(&p->control_queue);
    const DmMessage* music = DmMessageQueue_peek(&p->music_queue);
    if (!control && !music) return nullptr;
    if (!control) return &p->music_queue;
    if (music && music->time < control->time) return &p->music_queue;
    return &p->control_queue;
}

// Ticks per output sample (all channels counted) at the tempo in force.
double DmInt_ticksPerSample(const DmPerformance* p, std::uint32_t channels) {
    // Beat length times beats per second gives ticks per second, which the rate and channel count
    // then divide. With a beat of 768 ticks, tempo 120 and 44100 Hz this is 1536 / 44100, about
    // 0.0348 per mono sample and half that in stereo.
    return Dm_getBeatLength(p->time_signature) * (p->tempo / 60) / p->rate / channels;
}

// The distance in ticks between the boundaries a timing can wait for. A result of 0 means there is
// none, which is also the answer for immediate timing.
std::uint32_t DmInt_stepOf(const DmPerformance* p, std::uint32_t timing) {
    const DmTimeSignature& ts = p->time_signature;
    switch (timing) {
    case DmTiming_GRID: return ts.grids_per_beat == 0 ? 0 : Dm_getBeatLength(ts) / ts.grids_per_beat;
    case DmTiming_BEAT: return Dm_getBeatLength(ts);
    case DmTiming_MEASURE: return Dm_getMeasureLength(ts);
    default: return 0;
    }
}

}  // namespace

DmMessage DmPerformance_defaultChord() {
    DmMessage chord{};
    chord.type = DmMessage_CHORD;
    std::strcpy(chord.chord_change.name, "M");
    chord.chord_change.subchord_count = 1;
    DmSubChord& sub = chord.chord_change.subchords[0];
    // Each set bit is a semitone above the root: 0x91 has bits 0, 4 and 7.
    sub.chord_pattern = 0x91;  // root, major third, fifth
    // The twelve-bit group 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set, and it appears twice to
    // cover two octaves.
    sub.scale_pattern = 0xAB5AB5;  // the major scale
    sub.inversion_points = 0;
    sub.levels = 0xFFFFFFFFu;
    sub.chord_root = 12;
    sub.scale_root = 0;
    return chord;
}

DmResult DmPerformance_create(DmPerformance** performance, std::uint32_t rate, const DmSwitches& switches) {
    if (!performance) return DmResult_INVALID_ARGUMENT;
    DmPerformance* p = DmInt_new<DmPerformance>();
    *performance = p;
    if (!p) return DmResult_MEMORY_EXHAUSTED;
    // A rate of 0 selects 44100, which also keeps the rate from being a zero divisor in
    // DmInt_ticksPerSample.
    p->rate = rate == 0 ? 44100 : rate;
    DmResult result = DmMessageQueue_init(&p->control_queue);
    if (result == DmResult_SUCCESS) result = DmMessageQueue_init(&p->music_queue);
    if (result != DmResult_SUCCESS) {
        // If the first queue failed to initialise, the second was never attempted, so freeing must
        // cope with a queue in that state.
        DmMessageQueue_free(&p->control_queue);
        DmMessageQueue_free(&p->music_queue);
        DmInt_delete(p);
        *performance = nullptr;
        return result;
    }
    DmArray_init(&p->resets);
    p->groove_level = 1;
    p->groove_range = 0;
    // Tempo and time signature need values from the start, because rendering moves the clock even
    // before a segment or style has supplied its own.
    p->tempo = 100;
    DmInt_setDefaultChord(p);
    p->time_signature = {4, 4, 2};
    DmSynth_init(&p->synth, p->rate, switches);
    return DmResult_SUCCESS;
}

DmPerformance* DmPerformance_retain(DmPerformance* performance) {
    if (performance) DmInt_retain(performance->references);
    return performance;
}

void DmPerformance_release(DmPerformance* performance) {
    // Only the release that gives up the last reference goes on to free the queues, the held
    // objects and the synthesizer.
    if (!performance || !DmInt_release(performance->references)) return;
    DmMessageQueue_free(&performance->control_queue);
    DmMessageQueue_free(&performance->music_queue);
    if (performance->segment) DmSegment_release(performance->segment);
    DmStyle_release(performance->style);
    DmBand_release(performance->band);
    DmArray_free(&performance->resets);
    DmPatternChoiceScratch_free(&performance->choice_scratch);
    DmSynth_free(&performance->synth);
    DmInt_delete(performance);
}

void* DmPerformance_setRandomNumberGenerator(DmPerformance* performance, DmRngCallback callback, void* context) {
    // Takes the lock that rendering holds while it handles messages, so the generator is not
    // swapped in the middle of one. A null result also covers a missing performance or a failed
    // lock.
    if (!performance || !DmLock_lock(performance->lock)) return nullptr;
    void* installed = DmRandom_install(&performance->random, callback, context);
    DmLock_unlock(performance->lock);
    return installed;
}

// Queues a segment change rather than switching on the spot; the switch happens when rendering
// reaches it. A null segment is accepted and stops the music at the chosen boundary.
DmResult DmPerformance_playSegment(DmPerformance* performance, DmSegment* segment, std::uint32_t timing) {
    if (!performance) return DmResult_INVALID_ARGUMENT;
    if (segment && !segment->downloaded) {
        Dm_report(DmLogLevel_ERROR, "DmPerformance: You must download the segment before playing it");
        return DmResult_INVALID_ARGUMENT;
    }
    // The client asks for 1 to 4; any other timing has no boundary to wait for.
    if (timing < DmTiming_IMMEDIATE || timing > DmTiming_MEASURE) return DmResult_INVALID_ARGUMENT;
    if (!DmLock_lock(performance->lock)) return DmResult_MUTEX_ERROR;
    const std::uint32_t now = performance->now;
    // Boundaries are counted from the segment's start. With a step of 768, a start of 0 and now at
    // 1000, due is 1000 + 768 - 232 = 1536. Exactly on a later boundary the wait is a whole step,
    // so 1536 gives 2304, but at the segment's very start the change is due at once.
    std::uint32_t due = now;
    const std::uint32_t step = DmInt_stepOf(performance, timing);
    // A grid of no length (0 grids per beat) has no next boundary: at once.
    if (step != 0 && now != performance->segment_start)
        due = now + step - (now - performance->segment_start) % step;
    const DmMessage change = DmInt_segmentChange(segment, 0);
    const DmResult result = DmMessageQueue_add(&performance->control_queue, &change, due, DmQueue_REPLACE);
    DmLock_unlock(performance->lock);
    return result;
}

// Alternates between rendering up to the next message and handling it, then fills what is left of
// the buffer. The count covers all channels together, so stereo needs an even one; a count of 0
// renders nothing.
DmResult DmPerformance_renderPcm(DmPerformance* performance, void* buffer, std::size_t count, std::uint32_t flags) {
    if (!performance || !buffer) return DmResult_INVALID_ARGUMENT;
    const bool stereo = flags & DmRender_STEREO;
    if (stereo && count % 2 != 0) return DmResult_INVALID_ARGUMENT;
    const std::uint32_t channels = stereo ? 2 : 1;
    const std::size_t sample_bytes = (flags & DmRender_FLOAT) ? 4 : 2;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (!DmLock_lock(performance->lock)) return DmResult_MUTEX_ERROR;
    DmPerformance* p = performance;
    std::size_t done = 0;
    while (done < count) {
        DmMessageQueue* queue = DmInt_nextQueue(p);
        if (!queue) break;
        const DmMessage* next = DmMessageQueue_peek(queue);
        // A message whose time has already passed gets a delay of 0 and is handled without turning
        // the clock back.
        const std::uint32_t delay = next->time > p->now ? next->time - p->now : 0;
        // Worked out anew on each turn, since the message just handled may have changed the tempo
        // or the time signature.
        const double per_sample = DmInt_ticksPerSample(p, channels);
        // The clock's fraction counts: the samples reach the message's tick
        // to within one sample.
        const double ticks = double(delay) - p->tick_carry;
        if (per_sample <= 0 && ticks > 0) break;  // time stands still
        const double wanted = ticks <= 0 ? 0.0 : ticks / per_sample;
        // Compared as doubles before the conversion below, so a very distant message cannot
        // overflow the integer. With 100 samples left, 100.5 wanted still fits as 100, while 101
        // waits; the final clock step then stays short of that message's tick.
        if (wanted >= double(count - done) + 1.0) break;  // due in a later call
        auto samples = std::uint64_t(wanted);
        if (samples > count - done) break;
        // Keeps whole stereo frames. The remaining count is even here, so an odd number of samples
        // is at least one below it and the extra one fits.
        if (stereo && samples % 2 != 0) ++samples;
        DmSynth_render(&p->synth, out + done * sample_bytes, samples, flags);
        done += samples;
        // The true position is now + tick_carry. At 0.5 ticks per sample, a delay of 10 and a
        // carry of 0.25, 9.75 ticks are wanted; 19 samples cover 9.5, so the carry becomes 0.25 +
        // 9.5 - 10 = -0.25 while now advances the full 10. Without it the rounding would add up to
        // drift.
        p->tick_carry += double(samples) * per_sample - double(delay);
        p->now += delay;
        // Copied and popped before handling, because a handler may add to the queues or clear
        // them, and next points at the queue's own message.
        DmMessage message;
        DmMessage_copy(next, &message, -1);
        DmMessageQueue_pop(queue);
        // The clock already stands at the message's tick. A segment change sets it to 0 and leaves
        // tick_carry alone, so the fraction of a tick carries into the new segment.
        DmInt_handle(p, &message);
        DmMessage_free(&message);
    }
    // The clock moves on under the lock (playSegment reads it); the rest is
    // rendered without it.
    const std::size_t rest = count - done;
    const double exact = double(rest) * DmInt_ticksPerSample(p, channels) + p->tick_carry;
    // The cap keeps the conversion to 32 bits in range. A negative total moves the clock by
    // nothing and stays in the carry for the next call.
    const double whole = exact > 0 ? std::floor(std::min(exact, 4294967295.0)) : 0.0;
    p->now += std::uint32_t(whole);
    p->tick_carry = exact - whole;
    DmLock_unlock(performance->lock);
    if (rest != 0) DmSynth_render(&p->synth, out + done * sample_bytes, rest, flags);
    return DmResult_SUCCESS;
}

void DmPerformance_setVolume(DmPerformance* performance, float volume) {
    if (performance) DmSynth_setVolume(&performance->synth, volume);
}

// On success the caller owns one reference, to be given back through DmPerformance_releaseBand.
// Once the output pointer has been accepted it is set to null, so a failing call leaves no stale
// band in it.
DmResult DmPerformance_loadBand(DmLoader* loader, const void* bytes, std::size_t size, DmBand** band) {
    if (!band) return DmResult_INVALID_ARGUMENT;
    *band = nullptr;
    DmRiff view;
    if (!loader || !bytes || !DmRiff_init(&view, bytes, size)) return DmResult_INVALID_ARGUMENT;
    DmBand* made = nullptr;
    DmResult result = DmBand_create(&made);
    if (result == DmResult_SUCCESS) result = DmBand_parse(made, &view);
    if (result == DmResult_SUCCESS) result = DmBand_download(made, loader);
    if (result != DmResult_SUCCESS) {
        DmBand_release(made);
        return result;
    }
    *band = made;
    return DmResult_SUCCESS;
}

void DmPerformance_applyBand(DmPerformance* performance, DmBand* band) {
    if (!performance || !band) return;
    // The old band is released before the new one is retained. If both are the same band, the
    // caller's own reference must keep it alive. The performance then holds its own, so the caller
    // may release theirs afterwards.
    DmBand_release(performance->band);
    performance->band = DmBand_retain(band);
    DmSynth_sendBandUpdate(&performance->synth, band);
}

void DmPerformance_releaseBand(DmBand* band) { DmBand_release(band); }

// --- Transitions ---------------------------------------------------------------

namespace {

// Adds a copy of the message, leaving the caller's untouched. If the array cannot take the copy,
// it is freed here, so a failure leaves nothing behind.
DmResult DmInt_append(DmSegment* segment, const DmMessage& message) {
    DmMessage copy;
    DmMessage_copy(&message, &copy, -1);
    const DmResult result = DmArray_add(&segment->messages, copy);
    if (result != DmResult_SUCCESS) DmMessage_free(&copy);
    return result;
}

}  // namespace

// Builds a short segment that plays an embellishment for one measure and then changes to the
// target. With an embellishment of 0 it has length 0 and holds nothing but that change. If an
// append fails, the partly built segment is still in the output, and the caller has to release it.
DmResult Dm_composeTransition(DmStyle* style, DmBand* band, const DmMessage* chord, DmSegment* target,
                              std::uint32_t embellishment, DmSegment** segment) {
    if (!segment) return DmResult_INVALID_ARGUMENT;
    DmResult result = DmSegment_create(segment);
    if (result != DmResult_SUCCESS) return result;
    DmSegment* s = *segment;
    // Marked as downloaded because DmPerformance_playSegment refuses any segment that is not.
    s->downloaded = true;
    s->name = DmInt_strdup("Composed Transition");
    s->repeats = 1;
    s->loop_end = 0;
    std::uint32_t length = 0;
    if (embellishment != 0) {
        const DmTimeSignature ts = style ? style->time_signature : DmTimeSignature{4, 4, 2};
        length = Dm_getMeasureLength(ts);
        std::uint32_t command = Dm_embellishmentToCommand(embellishment);
        if (embellishment == 6) {
            command = DmCommand_END;
            Dm_report(DmLogLevel_WARN,
                      "DmPerformance: Complex END_AND_INTRO transition is not yet supported. Only playing END");
        }
        DmMessage m{};
        m.type = DmMessage_TEMPO;
        m.tempo_change.tempo = style ? style->tempo : 100;
        if (m.tempo_change.tempo > 0 && (result = DmInt_append(s, m)) != DmResult_SUCCESS) return result;
        m = {};
        m.type = DmMessage_BAND;
        m.band_change.band = band;
        if ((result = DmInt_append(s, m)) != DmResult_SUCCESS) return result;
        m = {};
        m.type = DmMessage_STYLE;
        m.style_change.style = style;
        if ((result = DmInt_append(s, m)) != DmResult_SUCCESS) return result;
        if (chord && (result = DmInt_append(s, *chord)) != DmResult_SUCCESS) return result;
        // Starts from a groove message for its level of 1 and range of 0, then replaces the
        // command with the embellishment's.
        m = DmInt_groove(1, 0);
        m.command_change.command = command;
        m.command_change.repeat_mode = 4;
        if ((result = DmInt_append(s, m)) != DmResult_SUCCESS) return result;
    }
    s->length = length;
    DmMessage change = DmInt_segmentChange(target, 0);
    // Placed at the end of the measure: with a measure of 3072 ticks the target starts when tick
    // 3072 is reached. It starts at its first pass, since the repeat is 0.
    change.time = length;
    return DmInt_append(s, change);
}

DmResult DmPerformance_playTransition(DmPerformance* performance, DmSegment* segment, std::uint32_t embellishment,
                                      std::uint32_t timing) {
    if (!performance || !segment) return DmResult_INVALID_ARGUMENT;
    // With no segment playing there is nothing to lead out of, so the segment is started directly
    // and the embellishment is ignored.
    if (!performance->segment) return DmPerformance_playSegment(performance, segment, timing);
    if (!segment->downloaded) return DmResult_INVALID_ARGUMENT;
    DmSegment* transition = nullptr;
    DmResult result = Dm_composeTransition(performance->style, performance->band, &performance->chord, segment,
                                           embellishment, &transition);
    if (result == DmResult_SUCCESS) result = DmPerformance_playSegment(performance, transition, timing);
    // Gives up the reference obtained by composing, whether or not queuing worked; this also
    // disposes of a segment left partly built by a failure.
    if (transition) DmSegment_release(transition);
    return result;
}
