/*
 * Encodes animation banks, bone placements and bone links as nested chunks. Each encoder fills its
 * own FieldWriter through callbacks, one per chunk, and gives up the bytes with take(). Stored
 * counts follow the data unless an override is set, which lets a record contradict its own
 * contents.
 */
#include "authoring/assets/anim_records.h"

#include "authoring/field_writer.h"

namespace authoring {

Bytes SequenceGroup::bytes() const {
    FieldWriter w;
    w.chunk(version, [&](FieldWriter& w) {
        w.block(bank.name);
        // An override changes the number alone: a bank of three sequences with a count of 5 stores
        // 5, then still writes three.
        w.u32(sequence_count.value_or(std::uint32_t(bank.sequences.size())));
        for (std::size_t s = 0; s < bank.sequences.size(); ++s) {
            const auto& sequence = bank.sequences[s];
            w.block(sequence.name);
            w.u32(std::uint32_t(sequence.streams.size()));
            for (std::size_t i = 0; i < sequence.streams.size(); ++i) {
                const auto& stream = sequence.streams[i];
                // Overrides are keyed by position in the bank, so {1, 0} is the first stream of
                // the second sequence. Streams without an entry get their real counts and key
                // chunk 1.
                const auto found = streams.find({s, i});
                const StreamOverride o = found == streams.end() ? StreamOverride{} : found->second;
                w.u16(stream.channel);
                w.chunk(o.key_chunk.value_or(1), [&](FieldWriter& w) {
                    w.u32(o.position_count.value_or(std::uint32_t(stream.positions.size())));
                    for (const auto& key : stream.positions) w.floats(key);
                    w.u32(o.rotation_count.value_or(std::uint32_t(stream.rotations.size())));
                    for (const auto& key : stream.rotations) w.floats(key);
                });
            }
        }
        w.u32(channel_count.value_or(std::uint32_t(bank.channels.size())));
        for (const auto& channel : bank.channels) {
            w.block(channel.name).u8(0).u8(0).u16(channel.parent);
            w.floats(channel.position).floats(channel.rotation);
        }
    });
    return w.take();
}

Bytes DeformRecord::bytes() const {
    FieldWriter w;
    w.chunk(version, [&](FieldWriter& w) {
        w.block(text);
        for (const auto& bone : bones) {
            // No bone count is stored. A 1 announces each bone, and the 0 after the loop ends the
            // list.
            w.u8(1);
            w.chunk(1, [&](FieldWriter& w) {
                // Elements 9 to 11, the position, are stored ahead of the other nine, unlike their
                // order in memory.
                for (int k = 9; k < 12; ++k) w.f32(bone.m[std::size_t(k)]);
                for (int k = 0; k < 9; ++k) w.f32(bone.m[std::size_t(k)]);
                w.bytes(bone_extra);
            });
        }
        if (terminate) w.u8(0);
    });
    return w.take();
}

Bytes deform_links(const std::vector<std::optional<Ref>>& bones) {
    FieldWriter w;
    w.chunk(0, [](FieldWriter&) {});
    w.chunk(1, [&](FieldWriter& w) {
        for (const auto& bone : bones)
            w.chunk(1, [&](FieldWriter& w) {
                // A bone without a reference still gets its own chunk, so entries stay in step
                // with the bones: {a, none, b} gives three chunks, the middle one holding just a
                // 0.
                if (!bone) {
                    w.u8(0);
                    return;
                }
                w.u8(1).bytes(bone->bytes);
            });
    });
    return w.take();
}

}  // namespace authoring
