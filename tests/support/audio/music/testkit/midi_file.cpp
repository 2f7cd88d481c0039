/*
 * Turns a list of notes into a one-track MIDI file. Notes become separate on and off events,
 * sorted by time and written with the ticks since the event before. The track is built first
 * because its length stands in front of it.
 */
#include "testkit/midi_file.h"

#include <algorithm>
#include <set>

namespace testkit::music {
namespace {

// Splits the value into 7-bit groups, lowest first, and writes them back highest first with the
// top bit set on all but the last: 480 becomes 0x83 0x60. Zero still yields one byte.
void variable_length(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = std::uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n-- > 0) out.push_back(std::uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

void big_endian(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

}  // namespace

Bytes midi_file(const std::vector<MidiNote>& notes, std::uint8_t program, std::uint16_t division) {
    struct Event {
        std::uint32_t time;
        int order;  // note-offs before note-ons at one tick
        std::uint8_t status, data1, data2;
    };
    std::vector<Event> events;
    std::set<std::uint8_t> channels;
    for (const MidiNote& n : notes) {
        channels.insert(n.channel);
        events.push_back({n.start, 1, std::uint8_t(0x90 | n.channel), n.key, n.velocity});
        events.push_back({n.start + n.duration, 0, std::uint8_t(0x80 | n.channel), n.key, 0});
    }
    // Offs go first so that a repeated key is released before it is struck again. The unsigned
    // time differences below also depend on this order.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.time != b.time ? a.time < b.time : a.order < b.order;
    });

    Bytes track;
    for (std::uint8_t c : channels) {
        variable_length(track, 0);
        track.push_back(std::uint8_t(0xC0 | c));
        track.push_back(program);
    }
    std::uint32_t now = 0;
    for (const Event& e : events) {
        variable_length(track, e.time - now);
        now = e.time;
        track.push_back(e.status);
        track.push_back(e.data1);
        track.push_back(e.data2);
    }
    variable_length(track, 0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    Bytes out{'M', 'T', 'h', 'd'};
    big_endian(out, 6, 4);
    big_endian(out, 0, 2);  // format 0
    big_endian(out, 1, 2);  // one track
    big_endian(out, division, 2);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    big_endian(out, std::uint32_t(track.size()), 4);
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

}  // namespace testkit::music
