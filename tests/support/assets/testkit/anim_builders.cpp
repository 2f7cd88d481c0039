#include "testkit/anim_builders.h"

#include <cmath>

#include "testkit/field_writer.h"

namespace testkit {

Bytes SequenceGroup::bytes() const {
    FieldWriter w;
    w.chunk(version, [&](FieldWriter& w) {
        w.block(bank.name);
        w.u32(sequence_count.value_or(std::uint32_t(bank.sequences.size())));
        for (std::size_t s = 0; s < bank.sequences.size(); ++s) {
            const auto& sequence = bank.sequences[s];
            w.block(sequence.name);
            w.u32(std::uint32_t(sequence.streams.size()));
            for (std::size_t i = 0; i < sequence.streams.size(); ++i) {
                const auto& stream = sequence.streams[i];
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

Bytes DeformInfo::bytes() const {
    FieldWriter w;
    w.chunk(version_, [&](FieldWriter& w) {
        w.block(text_);
        for (const auto& bone : bones_) {
            w.u8(1);
            w.chunk(1, [&](FieldWriter& w) {
                for (int k = 9; k < 12; ++k) w.f32(bone.m[k]);
                for (int k = 0; k < 9; ++k) w.f32(bone.m[k]);
                w.bytes(bone_extra_);
            });
        }
        if (terminate_) w.u8(0);
    });
    return w.take();
}

Bytes deform_links(const std::vector<std::optional<Ref>>& bones) {
    FieldWriter w;
    w.chunk(0, [](FieldWriter&) {});
    w.chunk(1, [&](FieldWriter& w) {
        for (const auto& bone : bones)
            w.chunk(1, [&](FieldWriter& w) {
                if (!bone) {
                    w.u8(0);
                    return;
                }
                w.u8(1).bytes(bone->bytes);
            });
    });
    return w.take();
}

Bytes weight_channel(const Bytes& elements, std::uint32_t stride, std::optional<std::uint32_t> count, std::uint8_t id) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.block("").block("Weights"); });
    w.chunk(id, [&](FieldWriter& w) {
        w.u32(stride).u32(count.value_or(stride == 0 ? 0 : std::uint32_t(elements.size()) / stride)).bytes(elements);
    });
    return w.take();
}

Bytes StreamPlayer::bytes() const {
    FieldWriter w;
    w.chunk(outer_, [&](FieldWriter& w) {
        w.block("path");
        w.chunk(inner_, [&](FieldWriter& w) {
            w.u32(position_count_.value_or(std::uint32_t(path_.positions.size())));
            for (const auto& key : path_.positions) w.floats(key);
            w.u32(rotation_count_.value_or(std::uint32_t(path_.rotations.size())));
            for (const auto& key : path_.rotations) w.floats(key);
        });
    });
    return w.take();
}

qb::AnimBank make_bank(std::size_t channels, std::size_t keys_per_stream, bool chain) {
    qb::AnimBank bank;
    bank.name = "bank";
    qb::AnimSequence sequence;
    sequence.name = "Walk";
    for (std::size_t c = 0; c < channels; ++c) {
        qb::AnimChannel channel;
        channel.name = c == 0 ? "Body" : "Bone" + std::to_string(c);
        channel.parent = c == 0 ? 0xFFFF : std::uint16_t(chain ? c - 1 : 0);
        channel.position = {1, 0, 0};
        bank.channels.push_back(channel);

        qb::AnimSequence::Stream stream;
        stream.channel = std::uint16_t(c);
        for (std::size_t k = 0; k < keys_per_stream; ++k) {
            const float t = float(k) * 10;
            const float angle = 0.05f * float(k + c);
            stream.positions.push_back({t, float(c), float(k), 0.5f});
            stream.rotations.push_back({t, 0, 0, std::sin(angle), std::cos(angle)});
        }
        sequence.streams.push_back(stream);
    }
    bank.sequences.push_back(sequence);
    return bank;
}

}  // namespace testkit
