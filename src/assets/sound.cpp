/*
 * Turns a noise object into a Sound. Both entry points check the reference with info_of and take
 * the parameters and alternatives through read_noise_data; read_sound then hands the WAVE payload
 * to read_wave, which fills in format, samples and duration on the same Sound. Faults in the
 * parameters or the payload reach the caller, while an ordinary fault in the links just ends the
 * list of alternatives.
 */
#include "assets/sound.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "assets/data_walk.h"
#include "data/byte_order.h"
#include "data/read_faults.h"

namespace qb {

namespace {

constexpr const char* kSampleEntry = "QbNoiseSampleExDataId";

// These loads and tag_at test no bounds, so the caller must know that the bytes from at onward are
// present.
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return load_le16(b.data() + at); }
std::uint32_t u32_at(const Bytes& b, std::size_t at) { return load_le32(b.data() + at); }

bool tag_at(const Bytes& b, std::size_t at, const char* tag) { return std::memcmp(b.data() + at, tag, 4) == 0; }

const ObjectInfo& info_of(const ObjectRef& ref) {
    if (ref.file == nullptr || ref.index >= ref.file->objects.size())
        throw FormatError("noise reference names no object");
    return ref.file->objects[ref.index];
}

void read_parameters(Contents& in, Sound& sound) {
    // Version 0 keeps the defaults of Sound; 1 stores the volume alone, 2 adds the pitch, 3 and up
    // the spread and the chance as well.
    const std::uint8_t version = begin_chunk(in).id;
    if (version == 0) return;
    in.skip(in.u32());
    sound.volume = in.f32();
    if (version >= 2) sound.pitch = in.f32();
    if (version >= 3) {
        sound.pitch_spread = in.f32();
        sound.alternative_chance = in.f32();
    }
}

// Two runs of (flag, reference) entries, each ended by a zero flag: the first
// is dropped, the second lists the alternatives.
void read_alternatives(const World& world, const ObjectsFile& file, Contents& in, Sound& sound) {
    skip_chunk(in);
    const ChunkHead lists = begin_chunk(in);
    for (int list = 0; list < 2; ++list) {
        while (in.pos < lists.end) {
            if (in.u8() == 0) break;
            // Entries of the dropped list are read too, since that is what moves the cursor on to
            // the second list.
            const ObjectRef ref = world.resolve(file, Reference::read(in));
            if (list == 1 && ref.file) sound.alternatives.push_back(ref);
        }
    }
}

Sound read_noise_data(const World& world, const ObjectsFile& file, const ObjectsFile::ObjectData& data) {
    Sound sound;
    Contents contents{data.contents};
    read_parameters(contents, sound);
    try {
        Contents links{data.links};
        read_alternatives(world, file, links, sound);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        // The alternatives read before the failure stay.
    }
    return sound;
}

// Walks the RIFF chunks for the format and the samples. A chunk's size is cut
// to the bytes present; chunks of odd size are followed by a pad byte.
void read_wave(const Bytes& wave, const std::string& name, Sound& sound) {
    const auto fail = [&](const char* ending) { return FormatError("noise " + name + ending); };
    if (wave.size() < 12 || !tag_at(wave, 0, "RIFF") || !tag_at(wave, 8, "WAVE")) throw fail(": not a RIFF WAVE");
    // Holds for a data chunk met before any fmt chunk. With a depth other than 16 or 8, say 24,
    // data chunks are passed over and the file ends in the "no samples" error.
    std::uint32_t bits = 16;
    std::uint32_t byte_rate = 0;
    std::size_t at = 12;
    // The unsigned subtraction cannot wrap: at least 12 bytes are ensured above, and the break
    // below leaves once at passes the end.
    while (wave.size() - at >= 8) {
        const std::size_t body = at + 8;
        const std::size_t size = std::min<std::size_t>(u32_at(wave, at + 4), wave.size() - body);
        if (tag_at(wave, at, "fmt ") && size >= 16) {
            if (u16_at(wave, body) != 1) throw fail(": not PCM");
            sound.channels = u16_at(wave, body + 2);
            sound.rate = u32_at(wave, body + 4);
            byte_rate = u32_at(wave, body + 8);
            sound.block_align = std::max<std::uint32_t>(u16_at(wave, body + 12), 1);
            bits = u16_at(wave, body + 14);
        } else if (tag_at(wave, at, "data") && (bits == 16 || bits == 8)) {
            if (bits == 16) {
                // An odd last byte is dropped: 5 bytes give 2 samples.
                sound.samples.resize(size / 2);
                for (std::size_t i = 0; i < sound.samples.size(); ++i)
                    sound.samples[i] = std::int16_t(u16_at(wave, body + 2 * i));
            } else {
                // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255
                // becomes 32512.
                sound.samples.resize(size);
                for (std::size_t i = 0; i < size; ++i) sound.samples[i] = std::int16_t((wave[body + i] - 128) * 256);
            }
        }
        // With body at 20 and a size of 5 the next chunk starts at 26. If the payload stops at 25,
        // without the pad byte, the break is taken.
        at = body + size + (size & 1);
        if (at > wave.size()) break;
    }
    if (sound.samples.empty()) throw fail(": no samples");
    sound.byte_length = std::uint32_t(wave.size());
    // In 64 bits: a long payload times 1000 passes 32 bits.
    if (byte_rate != 0) {
        // Headers count too: 88244 bytes at 88200 bytes per second give 1000 ms, rounded down.
        const std::uint64_t ms = std::uint64_t(wave.size()) * 1000 / byte_rate;
        sound.duration_ms = std::uint32_t(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
    }
}

}  // namespace

Sound read_noise(const World& world, const ObjectRef& noise) {
    const ObjectInfo& info = info_of(noise);
    return read_noise_data(world, *noise.file, noise.file->object_data(info));
}

Sound read_sound(const World& world, const ObjectRef& noise) {
    const ObjectInfo& info = info_of(noise);
    const ObjectsFile::ObjectData& data = noise.file->object_data(info);
    Sound sound = read_noise_data(world, *noise.file, data);
    const auto payload = noise.file->ex_payload(data, kSampleEntry);
    if (!payload) throw FormatError("noise " + info.name + " has no samples");
    read_wave(payload->bytes, info.name, sound);
    return sound;
}

}  // namespace qb
