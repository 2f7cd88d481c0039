#pragma once
// Standard MIDI files (format 0) for comparing with outside synthesizers.
#include <cstdint>
#include <vector>

#include "testkit/riff_writer.h"

namespace testkit::music {

struct MidiNote {
    std::uint32_t start = 0;  // ticks
    std::uint32_t duration = 0;  // ticks
    std::uint8_t key = 60;
    std::uint8_t velocity = 100;
    std::uint8_t channel = 0;
};

// One track at the default tempo (120 beats a minute) with `division` ticks
// to a quarter note: a program change on every channel used, then the notes.
Bytes midi_file(const std::vector<MidiNote>& notes, std::uint8_t program = 0, std::uint16_t division = 480);

}  // namespace testkit::music
