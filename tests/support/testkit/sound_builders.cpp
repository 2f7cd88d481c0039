/*
 * Encodes sound test data: noise contents and links as chunks, and RIFF wave files from their
 * parts. pcm16_wave joins a format chunk and a data chunk into one file. Sizes given explicitly
 * replace the computed ones, so a test can store values that don't fit the data.
 */
#include "testkit/sound_builders.h"

#include "testkit/field_writer.h"

namespace testkit {

Bytes NoiseSpec::bytes() const {
    FieldWriter w;
    w.chunk(version, [&](FieldWriter& w) {
        // Version 0 leaves the chunk empty; version 1 ends after the volume.
        if (version == 0) return;
        w.block("noise").f32(volume);
        if (version >= 2) w.f32(pitch);
        if (version >= 3) w.f32(pitch_spread).f32(alternative_chance);
    });
    return w.take();
}

Bytes noise_links(const std::vector<Ref>& first, const std::vector<Ref>& alternatives) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.u8(0); });
    w.chunk(1, [&](FieldWriter& w) {
        for (const auto* list : {&first, &alternatives}) {
            // A 1 announces each reference and a 0 ends the list, so an empty list is a lone 0.
            for (const Ref& ref : *list) w.u8(1).bytes(ref.bytes);
            w.u8(0);
        }
    });
    return w.take();
}

Bytes WaveFormat::bytes() const {
    // 16-bit stereo gives 2 x 16 / 8 = 4; a block_align override also feeds the computed byte
    // rate.
    const std::uint16_t align = block_align.value_or(std::uint16_t(channels * bits / 8));
    FieldWriter w;
    w.u16(tag).u16(channels).u32(rate).u32(byte_rate.value_or(rate * align)).u16(align).u16(bits);
    return w.take();
}

Bytes riff_wave(const std::vector<RiffChunk>& chunks) {
    FieldWriter body;
    for (const RiffChunk& chunk : chunks) {
        body.bytes(std::vector<std::uint8_t>(chunk.tag.begin(), chunk.tag.end()));
        body.u32(chunk.size.value_or(std::uint32_t(chunk.body.size())));
        body.bytes(chunk.body);
        // RIFF keeps chunks on even offsets. The pad byte is left out of the chunk's own size but
        // counts in the file's: a 3-byte body takes 12 bytes.
        if (chunk.body.size() % 2 != 0) body.u8(0);
    }
    const Bytes rest = body.take();
    FieldWriter w;
    w.bytes(Bytes{'R', 'I', 'F', 'F'}).u32(std::uint32_t(rest.size() + 4)).bytes(Bytes{'W', 'A', 'V', 'E'});
    w.bytes(rest);
    return w.take();
}

Bytes pcm16_wave(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate) {
    FieldWriter data;
    for (const std::int16_t s : samples) data.u16(std::uint16_t(s));
    return riff_wave({{"fmt ", WaveFormat{.channels = channels, .rate = rate}.bytes(), {}}, {"data", data.take(), {}}});
}

}  // namespace testkit
