#include "assets/anim.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "assets/data_walk.h"

namespace qb {

namespace {

// A u32 count, checked against the bytes that its entries need at the least
// before it sizes anything: counts are stored as signed numbers, and a hostile
// one would ask for gigabytes.
std::uint32_t count_of(Contents& in, std::uint64_t each) {
    const std::uint32_t n = in.u32();
    in.need(std::uint64_t(n) * each);
    return n;
}

// Keys live inside their stream's chunk. Bounding them by the chunk, not by
// the whole record, keeps a record of many short chunks that all claim long
// key lists from reading the same bytes over and over.
template <class Key>
std::vector<Key> read_keys(Contents& in, std::uint64_t chunk_end) {
    const std::uint32_t n = in.u32();
    const std::uint64_t bytes = std::uint64_t(n) * sizeof(Key);
    const std::uint64_t limit = std::min<std::uint64_t>(chunk_end, in.size());
    if (in.pos > limit || bytes > limit - in.pos) throw FormatError(read_message(bytes, in.pos, limit));
    std::vector<Key> keys(n);
    for (auto& key : keys)
        for (auto& v : key) v = in.f32();
    return keys;
}

std::array<float, 4> quat_of(const RotationKey& key) { return {key[1], key[2], key[3], key[4]}; }

float dot4(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

std::array<float, 4> slerp(std::array<float, 4> from, const std::array<float, 4>& to, float t) {
    float d = dot4(from, to);
    if (d < 0) {  // take the shorter arc
        d = -d;
        for (auto& v : from) v = -v;
    }
    float w_from = 1 - t;
    float w_to = t;
    if (!(d > 0.9995f)) {
        const float theta = std::acos(d);
        const float s = std::sin(theta);
        w_from = std::sin((1 - t) * theta) / s;
        w_to = std::sin(t * theta) / s;
    }
    const float x = from[0] * w_from + to[0] * w_to;
    const float y = from[1] * w_from + to[1] * w_to;
    const float z = from[2] * w_from + to[2] * w_to;
    const float w = from[3] * w_from + to[3] * w_to;
    const float length = std::sqrt(x * x + y * y + z * z + w * w);
    return {x / length, y / length, z / length, w / length};
}

// The index of the first key from 1 on whose time is at or after x, or the
// key count when there is none. Keys are tested four at a time with one
// branch: posing a skeleton runs this twice per channel.
template <class Key>
std::size_t first_at_or_after(const std::vector<Key>& keys, float x) {
    const std::size_t n = keys.size();
    std::size_t i = 1;
    for (; i + 4 <= n; i += 4) {
        const bool any = (int(x <= keys[i][0]) | int(x <= keys[i + 1][0]) | int(x <= keys[i + 2][0]) |
                          int(x <= keys[i + 3][0])) != 0;
        if (any) break;
    }
    for (; i < n; ++i)
        if (x <= keys[i][0]) return i;
    return n;
}

// Streams hold their ends: before the first key and after the last nothing
// moves. Keys of equal time give the earlier key.
std::array<float, 3> sample_position(const std::vector<PositionKey>& keys, float x) {
    const PositionKey& first = keys.front();
    if (x <= first[0]) return {first[1], first[2], first[3]};
    const std::size_t i = first_at_or_after(keys, x);
    if (i == keys.size()) {
        const PositionKey& last = keys.back();
        return {last[1], last[2], last[3]};
    }
    const PositionKey& a = keys[i - 1];
    const PositionKey& b = keys[i];
    const float span = b[0] - a[0];
    const float f = span > 0 ? (x - a[0]) / span : 0.0f;
    return {a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, a[3] + (b[3] - a[3]) * f};
}

std::array<float, 4> sample_rotation(const std::vector<RotationKey>& keys, float x) {
    const RotationKey& first = keys.front();
    if (x <= first[0]) return slerp(quat_of(first), quat_of(first), 0);
    const std::size_t i = first_at_or_after(keys, x);
    if (i == keys.size()) return slerp(quat_of(keys.back()), quat_of(keys.back()), 0);
    const RotationKey& a = keys[i - 1];
    const RotationKey& b = keys[i];
    const float span = b[0] - a[0];
    const float f = span > 0 ? (x - a[0]) / span : 0.0f;
    return slerp(quat_of(a), quat_of(b), f);
}

void sample(const AnimSequence::Stream& stream, float time, std::array<float, 3>& position,
            std::array<float, 4>& rotation) {
    if (!stream.positions.empty()) position = sample_position(stream.positions, time);
    if (!stream.rotations.empty()) rotation = sample_rotation(stream.rotations, time);
}

AnimSequence::Stream read_stream(Contents& in) {
    AnimSequence::Stream stream;
    stream.channel = in.u16();
    const ChunkHead keys = begin_chunk(in);
    if (keys.id == 1) {
        stream.positions = read_keys<PositionKey>(in, keys.end);
        stream.rotations = read_keys<RotationKey>(in, keys.end);
    }
    in.seek(keys.end);
    return stream;
}

AnimSequence read_sequence(Contents& in) {
    AnimSequence sequence;
    sequence.name = read_trimmed_text(in);
    const std::uint32_t streams = count_of(in, 4);  // u16 channel and a chunk head at the least
    sequence.streams.reserve(streams);
    for (std::uint32_t i = 0; i < streams; ++i) sequence.streams.push_back(read_stream(in));
    return sequence;
}

AnimChannel read_channel(Contents& in) {
    AnimChannel channel;
    channel.name = read_trimmed_text(in);
    in.u8();  // two bytes of no known use
    in.u8();
    channel.parent = in.u16();
    for (auto& v : channel.position) v = in.f32();
    for (auto& v : channel.rotation) v = in.f32();
    return channel;
}

// A path segment: the keys a and b interpolated, or key a alone. index is the
// key that ends the segment (0 when there is no interpolation).
struct Segment {
    std::size_t a = 0;
    std::size_t b = 0;
    bool interpolate = false;
    std::uint64_t index = 0;
};

template <class Key>
Segment segment_at(const std::vector<Key>& keys, float x) {
    const std::size_t n = keys.size();
    if (n == 1 || x < keys[0][0]) return {};
    if (x <= keys[1][0]) return {0, 1, true, 1};
    for (std::size_t j = 2; j < n; ++j)
        if (x <= keys[j][0]) return {j - 1, j, true, j};
    return {n - 2, n - 1, true, n - 1};
}

// Not clamped: past the last key the path goes on along its last segment.
// Keys of equal time give 0 rather than a division by zero.
template <class Key>
float fraction(const Key& a, const Key& b, float x) {
    const float span = b[0] - a[0];
    return span == 0 ? 0.0f : (x - a[0]) / span;
}

float distance(const PositionKey& a, const PositionKey& b) {
    const float dx = b[1] - a[1], dy = b[2] - a[2], dz = b[3] - a[3];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// ---- banks ------------------------------------------------------------------

AnimBank read_anim_bank(const ObjectsFile& file, const ObjectInfo& info) {
    Contents in{file.object_data(info).contents};
    const ChunkHead head = begin_chunk(in);
    if (head.id != 4) throw FormatError("AnimationSequenceGroup: unsupported version " + std::to_string(head.id));
    AnimBank bank;
    bank.name = read_trimmed_text(in);
    const std::uint32_t sequences = count_of(in, 8);  // a name length and a stream count at the least
    bank.sequences.reserve(sequences);
    for (std::uint32_t i = 0; i < sequences; ++i) bank.sequences.push_back(read_sequence(in));
    const std::uint32_t channels = count_of(in, 36);  // name length, two bytes, parent, seven floats
    bank.channels.reserve(channels);
    for (std::uint32_t i = 0; i < channels; ++i) bank.channels.push_back(read_channel(in));
    in.seek(head.end);
    return bank;
}

const AnimSequence* AnimBank::find(const std::string& wanted) const {
    for (const auto& sequence : sequences)
        if (sequence.name == wanted) return &sequence;
    return nullptr;
}

std::uint32_t AnimBank::channel(const std::string& wanted) const {
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i].name == wanted) return std::uint32_t(i);
    return 0xFFFFFFFF;
}

bool AnimBank::local(const AnimSequence& sequence, std::uint64_t index, float time, Transform& out) const {
    if (index >= channels.size()) return false;
    for (const auto& stream : sequence.streams) {
        if (stream.channel != index) continue;
        std::array<float, 3> position = channels[index].position;
        std::array<float, 4> rotation = channels[index].rotation;
        sample(stream, time, position, rotation);
        out = transform_from(position, rotation);
        return true;
    }
    return false;
}

std::vector<Transform> AnimBank::pose(const AnimSequence& sequence, float time, bool keep_body) const {
    std::vector<Transform> out;
    pose(sequence, time, keep_body, out);
    return out;
}

void AnimBank::pose(const AnimSequence& sequence, float time, bool keep_body, std::vector<Transform>& out) const {
    const std::size_t n = channels.size();
    // Working space kept from pose to pose: fighters are posed several times
    // a step, and nothing called here poses again.
    thread_local std::vector<std::array<float, 3>> positions;
    thread_local std::vector<std::array<float, 4>> rotations;
    thread_local std::vector<std::uint8_t> state;
    thread_local std::vector<std::size_t> path;
    positions.resize(n);
    rotations.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
        positions[c] = channels[c].position;
        rotations[c] = channels[c].rotation;
    }
    // A later stream for the same channel overrides an earlier one.
    for (const auto& stream : sequence.streams)
        if (stream.channel < n) sample(stream, time, positions[stream.channel], rotations[stream.channel]);

    const std::size_t body = channel("Body");
    if (!keep_body && body < n) {
        positions[body] = {0, 0, 0};
        rotations[body] = {0, 0, 0, 1};
    }

    // Parents may come after their children, and a channel whose parents run
    // into a cycle never gets placed and keeps the identity. Placing passes
    // over all channels until nothing new is placed gives the same pose, but
    // a long chain stored child first then costs a pass per link: a bank of
    // 20,000 such channels took most of a second to pose. Here each channel
    // walks up to the first parent already settled and places its path from
    // the top down, so every channel is visited once.
    enum : std::uint8_t { kOpen, kOnPath, kPlaced, kNever };
    const auto is_root = [&](std::size_t c) {
        const std::uint16_t parent = channels[c].parent;
        return c == body || std::int16_t(parent) < 0 || parent >= n;
    };
    out.assign(n, Transform{});
    state.assign(n, kOpen);
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start] != kOpen) continue;
        path.clear();
        bool placeable = true;
        for (std::size_t c = start;;) {
            state[c] = kOnPath;
            path.push_back(c);
            if (is_root(c)) break;
            const std::size_t parent = channels[c].parent;
            if (state[parent] == kOpen) {
                c = parent;
                continue;
            }
            placeable = state[parent] == kPlaced;  // on the path: a cycle; never: it runs into one
            break;
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            const std::size_t c = *it;
            state[c] = placeable ? kPlaced : kNever;
            if (!placeable) continue;
            const Transform own = transform_from(positions[c], rotations[c]);
            out[c] = is_root(c) ? own : out[channels[c].parent].then(own);
        }
    }
}

std::vector<Transform> blend_poses(const std::vector<Transform>& from, const std::vector<Transform>& to,
                                   float weight) {
    std::vector<Transform> out = to;
    const std::size_t n = std::min(from.size(), to.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& f = from[i].m;
        const auto& t = to[i].m;
        auto& r = out[i].m;
        std::array<float, 3> x, y;
        for (int k = 0; k < 3; ++k) {
            r[9 + k] = f[9 + k] + (t[9 + k] - f[9 + k]) * weight;
            x[k] = f[k] + (t[k] - f[k]) * weight;
            y[k] = f[3 + k] + (t[3 + k] - f[3 + k]) * weight;
        }
        // The rotation is blended by its axes, made orthonormal again.
        const float x_length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        if (x_length > 1e-6f)
            for (auto& v : x) v /= x_length;
        const float xy = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
        for (int k = 0; k < 3; ++k) y[k] -= xy * x[k];
        const float y_length = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
        if (y_length > 1e-6f)
            for (auto& v : y) v /= y_length;
        const std::array<float, 3> z{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
        for (int k = 0; k < 3; ++k) {
            r[k] = x[k];
            r[3 + k] = y[k];
            r[6 + k] = z[k];
        }
    }
    return out;
}

std::array<float, 4> slerp_quat(const std::array<float, 4>& from, const std::array<float, 4>& to, float t) {
    return slerp(from, to, t);
}

// ---- skins ------------------------------------------------------------------

namespace {

constexpr std::string_view kWeightClass = "DataChannel\\UnitFloats";

std::vector<SkinBone> read_bones(Contents& in) {
    const ChunkHead head = begin_chunk(in);
    if (head.id != 3) throw FormatError("ActorDeformInfo: unsupported version " + std::to_string(head.id));
    read_trimmed_text(in);
    std::vector<SkinBone> bones;
    while (in.pos < head.end) {
        if (in.u8() == 0) break;
        const ChunkHead bone = begin_chunk(in);
        SkinBone b;
        for (int k = 9; k < 12; ++k) b.bind.m[k] = in.f32();
        for (int k = 0; k < 9; ++k) b.bind.m[k] = in.f32();
        in.seek(bone.end);  // newer data may store more after the floats
        bones.push_back(std::move(b));
    }
    return bones;
}

void read_bone_names(const ObjectsFile& file, Contents& links, std::vector<SkinBone>& bones) {
    skip_chunk(links);
    const ChunkHead list = begin_chunk(links);
    for (auto& bone : bones) {
        if (links.pos >= list.end) break;
        const ChunkHead entry = begin_chunk(links);
        if (links.u8() != 0) {
            const Reference ref = Reference::read(links);
            if (ref.kind == Reference::kLocal && ref.index < file.objects.size())
                bone.name = file.objects[ref.index].name;
        }
        links.seek(entry.end);
    }
}

// The raw bytes of a data channel, or nothing when its second chunk is of
// another version.
std::optional<Bytes> read_channel_bytes(const ObjectsFile& file, const ObjectInfo& info) {
    Contents in{file.object_data(info).contents};
    skip_chunk(in);
    if (begin_chunk(in).id != 1) return std::nullopt;
    const std::uint32_t stride = in.u32();
    const std::uint32_t count = in.u32();
    // In 64 bits: the stored pair may multiply past 32 bits.
    const ByteView bytes = in.bytes(std::uint64_t(stride) * count);
    return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<SkinBone> read_skin(const ObjectsFile& file, const ObjectInfo& info, const ObjectsFile& mesh_file,
                                std::uint32_t mesh) {
    const ObjectsFile::ObjectData& data = file.object_data(info);
    Contents contents{data.contents};
    std::vector<SkinBone> bones = read_bones(contents);
    Contents links{data.links};
    read_bone_names(file, links, bones);

    if (mesh >= mesh_file.objects.size()) return bones;
    // The bones by the object name of their weight channel, so that each
    // child is looked up once: testing every child against every bone made
    // a file of 3,000 bones and 3,000 channels take seconds to read.
    std::unordered_map<std::string, std::vector<std::size_t>> by_channel;
    for (std::size_t i = 0; i < bones.size(); ++i) by_channel["Deform" + bones[i].name + "VertexData"].push_back(i);
    for (const std::uint32_t child : valid_children(mesh_file, mesh_file.objects[mesh])) {
        const ObjectInfo& channel = mesh_file.objects[child];
        if (channel.class_path != kWeightClass) continue;
        const auto found = by_channel.find(channel.name);
        if (found == by_channel.end()) continue;
        const std::optional<Bytes> weights = read_channel_bytes(mesh_file, channel);
        if (!weights) continue;
        for (const std::size_t i : found->second) bones[i].weights = *weights;
    }
    return bones;
}

// ---- paths ------------------------------------------------------------------

AnimPath read_anim_path(const ObjectsFile& file, const ObjectInfo& info) {
    Contents in{file.object_data(info).contents};
    AnimPath path;
    if (begin_chunk(in).id != 1) return path;
    in.skip(in.u32());
    if (begin_chunk(in).id != 1) return path;
    const auto read_count = [&](std::uint64_t each) {
        const std::uint32_t n = in.u32();
        if (std::int32_t(n) < 0) return std::uint32_t(0);  // a negative count counts as none
        in.need(std::uint64_t(n) * each);
        return n;
    };
    path.positions.resize(read_count(sizeof(PositionKey)));
    for (auto& key : path.positions)
        for (auto& v : key) v = in.f32();
    path.rotations.resize(read_count(sizeof(RotationKey)));
    for (auto& key : path.rotations)
        for (auto& v : key) v = in.f32();
    return path;
}

bool AnimPath::position(float time, std::array<float, 3>& out, std::uint64_t* segment) const {
    if (positions.empty()) return false;
    const Segment s = segment_at(positions, time);
    const PositionKey& a = positions[s.a];
    if (!s.interpolate) {
        out = {a[1], a[2], a[3]};
    } else {
        const PositionKey& b = positions[s.b];
        const float f = fraction(a, b, time);
        out = {a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, a[3] + (b[3] - a[3]) * f};
    }
    if (segment) *segment = s.index;
    return true;
}

bool AnimPath::rotation(float time, std::array<float, 4>& out) const {
    if (rotations.empty()) return false;
    const Segment s = segment_at(rotations, time);
    const RotationKey& a = rotations[s.a];
    // Before the path starts the first key is taken as stored, not normalised.
    out = s.interpolate ? slerp(quat_of(a), quat_of(rotations[s.b]), fraction(a, rotations[s.b], time))
                        : quat_of(a);
    return true;
}

float AnimPath::time_for_distance(float distance_back, float time) const {
    if (positions.size() < 2 || time < positions[0][0]) return 0;
    const Segment s = segment_at(positions, time);
    float e = fraction(positions[s.a], positions[s.b], time);
    if (distance_back >= 0) return 1;
    // Walk back piece by piece: first the part of the current segment behind
    // the point at time, then whole earlier segments. A piece of length 0
    // never holds the answer, so no division by a zero length happens.
    float remaining = distance_back;
    std::size_t k = s.a;
    float length = distance(positions[k], positions[k + 1]) * e;
    for (;;) {
        if (remaining >= -length) {
            const float tk = positions[k][0];
            return tk + (positions[k + 1][0] - tk) * e * (length + remaining) / length;
        }
        if (k == 0) return 0;
        remaining += length;
        --k;
        length = distance(positions[k], positions[k + 1]);
        e = 1;
    }
}

}  // namespace qb
