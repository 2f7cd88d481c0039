/*
 * Builds a DLS collection as a tree of chunks, from waves, regions and instruments up to the RIFF
 * form. Dls::chunk() makes the instrument list and the wave pool, then fills the pool table with
 * offsets measured on the serialised waves. It and wave_offsets() must lay out the pool alike,
 * extra chunks first and waves in order, or the table would miss the waves. Counts come from the
 * real lists unless a declared value replaces them.
 */
#include "testkit/dls_builder.h"

#include <cmath>
#include <numbers>

namespace testkit::music {
namespace {

// The 20 is the size of the fixed fields, itself included: 4 + 2 + 2 + 4 + 4 + 4. The 16 likewise
// covers the four 32-bit fields of the loop.
Chunk wave_sample(const WaveSample& s) {
    Fields f;
    f.u32(20).u16(s.unity_note).s16(s.fine_tune).s32(s.attenuation).u32(s.options).u32(s.loop ? 1 : 0);
    if (s.loop) f.u32(16).u32(s.loop->type).u32(s.loop->start).u32(s.loop->length);
    return Chunk::plain("wsmp", std::move(f));
}

// The 8 covers the size and count fields; 12 bytes per connection follow. The articulation's own
// flag picks the chunk names, so one collection can mix both levels.
Chunk articulation(const Articulation& a) {
    Fields f;
    f.u32(8).u32(a.declared_connections.value_or(std::uint32_t(a.connections.size())));
    for (const Connection& c : a.connections)
        f.u16(c.source).u16(c.control).u16(c.destination).u16(c.transform).s32(c.scale);
    return Chunk::list(a.level2 ? "lar2" : "lart", {Chunk::plain(a.level2 ? "art2" : "art1", std::move(f))});
}

Chunk region_chunk(const Region& r, bool level2) {
    Fields header;
    header.u16(r.key_low).u16(r.key_high).u16(r.velocity_low).u16(r.velocity_high).u16(r.options).u16(r.key_group);
    // This makes the header 14 bytes instead of 12, in step with the "rgn2" list type below.
    if (level2) header.u16(0);  // the layer of Level 2 regions
    std::vector<Chunk> chunks{Chunk::plain("rgnh", std::move(header))};
    if (r.sample) chunks.push_back(wave_sample(*r.sample));
    chunks.push_back(
        Chunk::plain("wlnk", Fields().u16(r.link_options).u16(r.phase_group).u32(r.channel).u32(r.table_index)));
    for (const Articulation& a : r.articulations) chunks.push_back(articulation(a));
    if (r.name) chunks.push_back(info(*r.name));
    return Chunk::list(level2 ? "rgn2" : "rgn ", std::move(chunks));
}

Chunk instrument_chunk(const DlsInstrument& i, bool level2) {
    std::vector<Chunk> regions;
    for (const Region& r : i.regions) regions.push_back(region_chunk(r, level2));
    const auto count = i.declared_regions.value_or(std::uint32_t(i.regions.size()));
    std::vector<Chunk> chunks;
    if (i.guid) chunks.push_back(Chunk::plain("dlid", Fields().guid(*i.guid)));
    chunks.push_back(Chunk::plain("insh", Fields().u32(count).u32(i.bank).u32(i.program)));
    chunks.push_back(Chunk::list("lrgn", std::move(regions)));
    for (const Articulation& a : i.articulations) chunks.push_back(articulation(a));
    chunks.push_back(info(i.name));
    return Chunk::list("ins ", std::move(chunks));
}

Bytes format_body(const Wave& w) {
    if (w.raw_format) return *w.raw_format;
    // 16-bit mono gives 1 * 16 / 8 = 2. Four-bit mono would give 0, so adpcm() sets the alignment
    // itself.
    const std::uint16_t align = w.block_align.value_or(std::uint16_t(w.channels * w.bits / 8));
    Fields f;
    std::uint32_t bytes_per_second = w.rate * align;
    // The byte rate is blocks per second times block size: 22050 * 256 / 500 gives 11289, rounded
    // down. The product needs 64 bits, and the check above keeps zero samples per block out of the
    // division.
    if (w.format == 2 && w.samples_per_block != 0)
        bytes_per_second = std::uint32_t(std::uint64_t(w.rate) * align / w.samples_per_block);
    f.u16(w.format).u16(w.channels).u32(w.rate).u32(bytes_per_second).u16(align).u16(w.bits);
    if (w.format == 2) {
        // The extension size counts the two 16-bit fields after it and 4 bytes per pair: 32 for
        // seven pairs.
        f.u16(std::uint16_t(4 + 4 * w.coefficients.size()))
            .u16(w.samples_per_block)
            .u16(std::uint16_t(w.coefficients.size()));
        for (const auto& [c1, c2] : w.coefficients) f.s16(c1).s16(c2);
    } else {
        f.u16(0);
    }
    return f.take();
}

Chunk wave_chunk(const Wave& w) {
    std::vector<Chunk> chunks{Chunk::plain("fmt ", format_body(w))};
    if (w.sample) chunks.push_back(wave_sample(*w.sample));
    chunks.push_back(Chunk::plain("data", w.data));
    if (w.name) chunks.push_back(info(*w.name));
    return Chunk::list("wave", std::move(chunks));
}

}  // namespace

Wave Wave::pcm16(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    Wave w;
    w.rate = rate;
    Fields f;
    for (std::int16_t s : samples) f.s16(s);
    w.data = f.take();
    return w;
}

Wave Wave::adpcm(Bytes blocks, std::uint16_t block_align, std::uint32_t rate) {
    Wave w;
    w.format = 2;
    w.rate = rate;
    w.bits = 4;
    w.block_align = block_align;
    // The 7-byte header holds two samples and each later byte two more: 2 + 2 * (256 - 7) = 500
    // for 256 bytes. An alignment too short for the header gives 0.
    w.samples_per_block = std::uint16_t(block_align >= 7 ? 2 * block_align - 12 : 0);
    w.coefficients = adpcm_standard_coefficients();
    w.data = std::move(blocks);
    return w;
}

Wave Wave::raw(Bytes format, Bytes data) {
    Wave w;
    w.raw_format = std::move(format);
    w.data = std::move(data);
    return w;
}

std::vector<std::pair<std::int16_t, std::int16_t>> adpcm_standard_coefficients() {
    return {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
}

Bytes adpcm_block(std::uint8_t predictor, std::int16_t delta, std::int16_t sample1, std::int16_t sample2,
                  const std::vector<std::uint8_t>& codes, std::size_t block_align) {
    Fields f;
    f.u8(predictor).s16(delta).s16(sample1).s16(sample2);
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        // An odd last code is paired with 0: codes 1, 2, 3 become 0x12, 0x30.
        const std::uint8_t low = i + 1 < codes.size() ? codes[i + 1] & 0x0F : 0;
        f.u8(std::uint8_t((codes[i] & 0x0F) << 4 | low));
    }
    Bytes out = f.take();
    // Only fills: a block longer than the alignment keeps its length.
    if (out.size() < block_align) out.resize(block_align, 0);
    return out;
}

std::vector<std::int16_t> sine(std::size_t count, double period, double amplitude) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * double(i) / period)));
    return out;
}

std::vector<std::uint32_t> Dls::wave_offsets() const {
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = 0;
    for (const Chunk& c : pool_extra_) at += std::uint32_t(c.bytes().size());
    for (const Wave& w : waves_) {
        // The offset is stored before the wave's own size is added: 12 bytes of extra chunks and a
        // first wave of 100 bytes give 12, then 112.
        offsets.push_back(at);
        at += std::uint32_t(wave_chunk(w).bytes().size());
    }
    return offsets;
}

Chunk Dls::chunk() const {
    std::vector<Chunk> instruments;
    for (const DlsInstrument& i : instruments_) instruments.push_back(instrument_chunk(i, level2_));
    std::vector<Chunk> pool = pool_extra_;
    for (const Wave& w : waves_) pool.push_back(wave_chunk(w));

    std::vector<std::uint32_t> offsets;
    // Explicit offsets win over cues, and cues over pool order. With waves at 0 and 100, cues 1,
    // 0, 5 give 100, 0, 0, as an index past the waves becomes 0.
    if (pool_offsets_) {
        offsets = *pool_offsets_;
    } else {
        const auto at = wave_offsets();
        if (cues_) {
            for (std::uint32_t index : *cues_) offsets.push_back(index < at.size() ? at[index] : 0);
        } else {
            offsets = at;
        }
    }
    Fields table;
    table.u32(8).u32(declared_cues_.value_or(std::uint32_t(offsets.size())));
    for (std::uint32_t o : offsets) table.u32(o);

    std::vector<Chunk> chunks{
        Chunk::plain("colh", Fields().u32(declared_instruments_.value_or(std::uint32_t(instruments_.size()))))};
    if (guid_) chunks.push_back(Chunk::plain("dlid", Fields().guid(*guid_)));
    chunks.push_back(version(0x00010002, 0x00030004));
    chunks.push_back(Chunk::list("lins", std::move(instruments)));
    chunks.push_back(Chunk::plain("ptbl", std::move(table)));
    chunks.push_back(Chunk::list("wvpl", std::move(pool)));
    chunks.push_back(info(name_));
    return Chunk::riff("DLS ", std::move(chunks));
}

// The loop spans all 20 periods, 1000 samples for a period of 50, so its end meets its start in
// phase. The region's default table index 0 leads through the default cues to the only wave.
Dls sine_collection(std::uint32_t program, std::uint32_t bank, double period) {
    const std::size_t count = std::size_t(std::lround(period * 20));
    Wave w = Wave::pcm16(sine(count, period));
    WaveSample s;
    s.loop = Loop{0, 0, std::uint32_t(count)};
    w.sample = s;
    DlsInstrument i;
    i.bank = bank;
    i.program = program;
    i.name = "Sine";
    Region r;
    r.sample = s;
    i.regions.push_back(r);
    return Dls().guid(guid(0xD150 + program)).instrument(i).wave(w);
}

}  // namespace testkit::music
