/*
 * Encodes animation objects as bytes and builds skeleton banks in memory. The byte encoders nest
 * chunks with a FieldWriter or fill a record of the authoring code, and stored counts can be made
 * to disagree with the data that follows.
 */
#include "testkit/anim_builders.h"

#include <cmath>

#include "testkit/field_writer.h"

namespace testkit {

Bytes DeformInfo::bytes() const {
    authoring::DeformRecord r;
    r.version = version_;
    r.text = text_;
    r.bones = bones_;
    r.bone_extra = bone_extra_;
    r.terminate = terminate_;
    return r.bytes();
}

Bytes weight_channel(const Bytes& elements, std::uint32_t stride, std::optional<std::uint32_t> count, std::uint8_t id) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.block("").block("Weights"); });
    w.chunk(id, [&](FieldWriter& w) {
        // The count is rounded down: 10 bytes at stride 4 store 2, yet all 10 are written. Stride
        // 0 stores 0 and avoids the division.
        w.u32(stride).u32(count.value_or(stride == 0 ? 0 : std::uint32_t(elements.size()) / stride)).bytes(elements);
    });
    return w.take();
}

Bytes StreamPlayer::bytes() const {
    FieldWriter w;
    w.chunk(outer_, [&](FieldWriter& w) {
        w.block("path");
        w.chunk(inner_, [&](FieldWriter& w) {
            // An overriding count changes only this number; the keys written stay those of the
            // path.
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
        // 0xFFFF marks the root. Parents always precede their children.
        channel.parent = c == 0 ? 0xFFFF : std::uint16_t(chain ? c - 1 : 0);
        channel.position = {1, 0, 0};
        bank.channels.push_back(channel);

        qb::AnimSequence::Stream stream;
        stream.channel = std::uint16_t(c);
        for (std::size_t k = 0; k < keys_per_stream; ++k) {
            const float t = float(k) * 10;
            const float angle = 0.05f * float(k + c);
            stream.positions.push_back({t, float(c), float(k), 0.5f});
            // A unit quaternion about z that turns by twice the angle: channel 1, key 2 has angle
            // 0.15 and turns 0.3 radians.
            stream.rotations.push_back({t, 0, 0, std::sin(angle), std::cos(angle)});
        }
        sequence.streams.push_back(stream);
    }
    bank.sequences.push_back(sequence);
    return bank;
}

}  // namespace testkit
