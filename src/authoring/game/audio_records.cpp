/*
 * Encodes sounds and speakers. The contents functions gather the fields of a version in a plain
 * buffer and wrap it in a chunk with that version as its id; the links functions place references
 * in nested lists, where position gives the meaning. pcm16_wave stands apart and returns a
 * complete WAVE file.
 */
#include "authoring/game/audio_records.h"

#include "authoring/assets/asset_records.h"
#include "authoring/game/game_data.h"

namespace authoring {

namespace {

// The array of five admits four-letter literals only; their terminator is not written.
void tag(qb::ContentsWriter& w, const char (&four)[5]) {
    for (int i = 0; i < 4; ++i) w.data.push_back(std::uint8_t(four[i]));
}

}  // namespace

Bytes NoiseRecord::contents() const {
    qb::ContentsWriter w;
    // Version 0 gives a chunk with an empty body.
    if (version != 0) {
        // A block the reader skips, then the parameters.
        w.u32(0);
        w.f32(volume);
        if (version >= 2) w.f32(pitch);
        if (version >= 3) {
            w.f32(pitch_spread);
            w.f32(alternative_chance);
        }
    }
    return chunk(version, w.data);
}

Bytes noise_links(const std::vector<Ref>& alternatives, std::optional<Ref> container, const std::vector<Ref>& jumps) {
    std::vector<RefGroups> lists{{}, {{}, alternatives}};
    if (container || !jumps.empty()) {
        std::vector<Ref> first;
        // With jumps but no container this list stays empty, so the jumps keep their place in the
        // second list.
        if (container) first.push_back(*container);
        lists.push_back({first, jumps});
    }
    return reference_lists_links(lists);
}

Bytes pcm16_wave(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate) {
    const std::uint32_t align = 2u * channels;
    const std::uint32_t data_size = std::uint32_t(samples.size() * 2);
    qb::ContentsWriter w;
    tag(w, "RIFF");
    // The RIFF size leaves out its own id and length field: 100 mono samples make 200 data bytes,
    // so it is 36 + 200 = 236.
    w.u32(4 + 8 + 16 + 8 + data_size);
    tag(w, "WAVE");
    tag(w, "fmt ");
    w.u32(16);
    w.u16(1);  // PCM
    w.u16(channels);
    w.u32(rate);
    w.u32(rate * align);
    w.u16(std::uint16_t(align));
    w.u16(16);
    tag(w, "data");
    w.u32(data_size);
    for (const std::int16_t s : samples) w.u16(std::uint16_t(s));
    return w.data;
}

Bytes SpeakerRecord::contents() const {
    qb::ContentsWriter w;
    w.u32(0);  // a block the reader skips
    append(w.data, embedded_float(volume));
    w.data.push_back(loop ? 1 : 0);
    if (version >= 2) w.data.push_back(autoplay ? 1 : 0);
    if (version >= 3 && version <= 5) {
        append(w.data, embedded_float(0.0f));
        if (version >= 4) w.data.push_back(persist ? 1 : 0);
        if (version == 5) w.data.push_back(tracked ? 1 : 0);
    }
    // Version 6 does not extend version 5: it drops the embedded zero before the two flags.
    if (version == 6) {
        w.data.push_back(persist ? 1 : 0);
        w.data.push_back(tracked ? 1 : 0);
        w.squeezed(mode);
        w.f32(frequency);
    }
    Bytes out = chunk(1, {});
    append(out, chunk(version, w.data));
    return out;
}

Bytes speaker_links(std::optional<Ref> default_noise) {
    std::vector<Ref> noises;
    if (default_noise) noises.push_back(*default_noise);
    // Without a noise the last list is empty, but all three groups are still passed.
    return reference_lists_links({{}, {}, {{}, noises}});
}

}  // namespace authoring
