/*
 * Encodes noise objects and builds the WAVE files they carry. pcm16_wave turns samples into data
 * bytes, pairs them with a WaveFormat body and hands both to riff_wave, which adds the chunk
 * heads, padding and outer RIFF head.
 */
#include "testkit/sound_builders.h"

#include "testkit/field_writer.h"

namespace testkit {

Bytes Noise::bytes() const {
    FieldWriter w;
    w.chunk(version_, [&](FieldWriter& w) {
        // Version 0 leaves an empty chunk; each version up to 3 appends to the fields of the one
        // before.
        if (version_ == 0) return;
        w.block("noise").f32(volume_);
        if (version_ >= 2) w.f32(pitch_);
        if (version_ >= 3) w.f32(pitch_spread_).f32(alternative_chance_);
    });
    return w.take();
}

Bytes noise_links(const std::vector<Ref>& first, const std::vector<Ref>& alternatives) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.u8(0); });
    w.chunk(1, [&](FieldWriter& w) {
        for (const auto* list : {&first, &alternatives}) {
            for (const Ref& ref : *list) w.u8(1).bytes(ref.bytes);
            // Written even for an empty list, so a reader can tell where the alternatives start.
            w.u8(0);
        }
    });
    return w.take();
}

Bytes WaveFormat::bytes() const {
    // Stereo at 16 bits gives 2 * 16 / 8 = 4, and at rate 22050 a byte rate of 88200.
    const std::uint16_t align = block_align_.value_or(std::uint16_t(channels_ * bits_ / 8));
    FieldWriter w;
    w.u16(tag_).u16(channels_).u32(rate_).u32(byte_rate_.value_or(rate_ * align)).u16(align).u16(bits_);
    return w.take();
}

Bytes riff_wave(const std::vector<RiffChunk>& chunks) {
    FieldWriter body;
    for (const RiffChunk& chunk : chunks) {
        body.bytes(std::vector<std::uint8_t>(chunk.tag.begin(), chunk.tag.end()));
        // The size leaves out the padding byte added below.
        body.u32(chunk.size.value_or(std::uint32_t(chunk.body.size())));
        body.bytes(chunk.body);
        if (chunk.body.size() % 2 != 0) body.u8(0);
    }
    const Bytes rest = body.take();
    FieldWriter w;
    // The extra 4 counts the "WAVE" tag, which lies inside the RIFF size.
    w.bytes(Bytes{'R', 'I', 'F', 'F'}).u32(std::uint32_t(rest.size() + 4)).bytes(Bytes{'W', 'A', 'V', 'E'});
    w.bytes(rest);
    return w.take();
}

Bytes pcm16_wave(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate) {
    FieldWriter data;
    for (const std::int16_t s : samples) data.u16(std::uint16_t(s));
    return riff_wave({{"fmt ", WaveFormat().channels(channels).rate(rate).bytes(), {}}, {"data", data.take(), {}}});
}

}  // namespace testkit
