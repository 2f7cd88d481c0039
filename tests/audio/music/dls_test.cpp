/*
 * Checks the DLS parser and its sample decoder on collections that a builder assembles in memory,
 * comparing parsed fields, decoded samples and logged reports with expected values. Collection
 * owns one parse from creation to release, while decode and as_ints turn a parsed wave back into
 * 16-bit integers. A Reports object has to exist before the call whose messages it counts, so its
 * place relative to the Collection matters. Later tests turn to oversized counts, stray lists,
 * broken buffers and failing allocations, with heap() showing leaks, and the last one compares
 * ADPCM decoding with sox.
 */
#include "audio/music/dls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "music_test_support.h"
#include "testkit/command.h"
#include "testkit/dls_builder.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace music_test {
namespace {

using namespace testkit::music;

// A parsed collection, released when it goes.
struct Collection {
    // A failed parse is kept in result rather than reported here, because several tests expect
    // failure. Tests that read the parsed fields should check result first.
    explicit Collection(const Bytes& bytes) {
        EXPECT_EQ(DmDls_create(&dls), DmResult_SUCCESS);
        // The parser gets its own heap copy because the collection takes over the buffer: nothing
        // here frees it, and the leak tests expect it gone after release.
        result = DmDls_parse(dls, heap_copy(bytes), bytes.size());
    }
    explicit Collection(const Dls& builder) : Collection(builder.bytes()) {}
    ~Collection() { DmDls_release(dls); }
    // A copy would hold the same pointer and release it a second time, so copying is ruled out.
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;
    DmDls* operator->() const { return dls; }

    DmDls* dls = nullptr;
    DmResult result = DmResult_SUCCESS;
};

// Decodes in two calls: a capacity of 0 asks for the sample count, then the second call fills the
// buffer. The final resize drops what was not written, since ADPCM fills whole blocks only and may
// return less than the capacity.
std::vector<float> decode(const DmDlsWave* wave, std::uint64_t capacity = ~0ull) {
    const std::uint64_t count = DmDls_decodeSamples(wave, nullptr, 0);
    std::vector<float> out(std::min(count, capacity));
    out.resize(DmDls_decodeSamples(wave, out.data(), out.size()));
    return out;
}

// Undoes the decoder's scaling by 32767, so −1.0 becomes −32767 and −32768 / 32767 becomes −32768.
// Rounding matters: truncation could turn a product just under a whole number into the integer
// below it.
std::vector<int> as_ints(const std::vector<float>& samples) {
    std::vector<int> out;
    for (float s : samples) out.push_back(int(std::lround(s * 32767)));
    return out;
}

// With the defaults the region covers all keys from 0 to 127. The cue is an index into the pool
// table, not directly a wave number.
Region region_for(std::uint32_t cue, std::uint16_t low = 0, std::uint16_t high = 127) {
    Region r;
    r.key_low = low;
    r.key_high = high;
    r.table_index = cue;
    return r;
}

// Nearly every field gets its own distinct value, so that two swapped fields or a wrong offset
// show up as a failed comparison.
TEST(MusicDls, ReadsALevel1Collection) {
    DlsInstrument piano;
    piano.bank = 0x0102;  // MSB 1, LSB 2
    piano.program = 5;
    piano.name = "Piano";
    piano.guid = guid(11);
    Region low = region_for(1, 0, 59);
    low.velocity_low = 10;
    low.velocity_high = 100;
    low.options = 1;
    low.key_group = 3;
    // The options value 2 sets only the second bit, so the checks below expect no_compression true
    // and no_truncation false. The loop's type 1 is what must come back as release_loop.
    low.sample = WaveSample{48, -12, -65536, 2, Loop{1, 10, 20}};
    // Both low bits are set: one is read as phase_master, the other as multichannel.
    low.link_options = 3;
    low.phase_group = 7;
    low.channel = 2;
    low.name = "Low";
    // This region gets no sample block, so sample.present must be false for it. The first region's
    // values must not carry over.
    Region high = region_for(0, 60, 127);
    piano.regions = {low, high};
    piano.articulations.push_back({false, {{0, 0, 0x0206, 1, -1000}, {1, 0x81, 0x0003, 2, 50 << 16}}});
    DlsInstrument drums;
    drums.bank = 0x80000000;
    drums.regions = {region_for(0)};
    Wave w0 = Wave::pcm16({1, 2, 3}, 44100);
    w0.sample = WaveSample{72, 5, 0, 0, std::nullopt};
    w0.name = "First";
    const Dls dls =
        Dls().guid(guid(1)).name("Bank").instrument(piano).instrument(drums).wave(w0).wave(Wave::pcm16({4}));

    // Created before the collection because the trace lines counted below are written during the
    // parse.
    Reports reports;
    Collection c(dls);
    ASSERT_EQ(c.result, DmResult_SUCCESS) << reports.text();
    EXPECT_EQ(std::memcmp(c->guid.data, guid(1).bytes.data(), 16), 0);
    // The high half holds 1 and the low half 2, which matches the leading 1.2 of the logged
    // version.
    EXPECT_EQ(c->version.ms, 0x00010002u);
    EXPECT_STREQ(DmInfo_name(&c->info), "Bank");
    EXPECT_EQ(reports.count(DmLogLevel_TRACE, "Dls: version=1.2.3.4"), 1u);
    EXPECT_EQ(reports.count(DmLogLevel_TRACE, "Dls: indicated-instrument-count=2"), 1u);
    EXPECT_EQ(reports.count(DmLogLevel_TRACE, "Dls: pool-table-size=2"), 1u);
    EXPECT_EQ(reports.count(DmLogLevel_TRACE, "Dls: guid={01000000-"), 1u);

    ASSERT_EQ(c->instrument_count, 2u);
    const DmDlsInstrument& p = c->instruments[0];
    EXPECT_EQ(p.bank, 0x0102u);
    EXPECT_EQ(p.program, 5u);
    EXPECT_STREQ(DmInfo_name(&p.info), "Piano");
    EXPECT_EQ(std::memcmp(p.guid.data, guid(11).bytes.data(), 16), 0);
    ASSERT_EQ(p.region_count, 2u);
    const DmDlsRegion& r = p.regions[0];
    EXPECT_EQ(r.key_low, 0);
    EXPECT_EQ(r.key_high, 59);
    EXPECT_EQ(r.velocity_low, 10);
    EXPECT_EQ(r.velocity_high, 100);
    EXPECT_TRUE(r.self_non_exclusive);
    EXPECT_EQ(r.key_group, 3);
    EXPECT_STREQ(DmInfo_name(&r.info), "Low");
    EXPECT_TRUE(r.sample.present);
    EXPECT_EQ(r.sample.unity_note, 48);
    EXPECT_EQ(r.sample.fine_tune, -12);
    EXPECT_EQ(r.sample.attenuation, -65536);
    EXPECT_FALSE(r.sample.no_truncation);
    EXPECT_TRUE(r.sample.no_compression);
    EXPECT_TRUE(r.sample.looping);
    EXPECT_TRUE(r.sample.release_loop);
    EXPECT_EQ(r.sample.loop_start, 10u);
    EXPECT_EQ(r.sample.loop_length, 20u);
    EXPECT_TRUE(r.phase_master);
    EXPECT_TRUE(r.multichannel);
    EXPECT_EQ(r.phase_group, 7);
    EXPECT_EQ(r.channel, 2u);
    EXPECT_EQ(r.table_index, 1u);
    EXPECT_FALSE(p.regions[1].sample.present);

    ASSERT_EQ(p.articulator_count, 1u);
    const DmDlsArticulator& a = p.articulators[0];
    EXPECT_EQ(a.level, 1);
    ASSERT_EQ(a.connection_count, 2u);
    EXPECT_EQ(a.connections[0].destination, 0x0206u);
    EXPECT_EQ(a.connections[0].scale, -1000);
    EXPECT_EQ(a.connections[0].transform, 1);
    EXPECT_EQ(a.connections[0].source_transform, 1);  // Level 1: the source shares the output's transform
    EXPECT_EQ(a.connections[0].control_transform, 0);
    EXPECT_EQ(a.connections[1].source, 1u);
    EXPECT_EQ(a.connections[1].control, 0x81u);
    EXPECT_EQ(a.connections[1].scale, 50 << 16);
    EXPECT_EQ(c->instruments[1].bank, 0x80000000u);

    ASSERT_EQ(c->wave_count, 2u);
    const DmDlsWave& w = c->waves[0];
    EXPECT_EQ(w.format, DmDlsWave_PCM);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.sample_rate, 44100u);
    EXPECT_EQ(w.block_align, 2);
    EXPECT_EQ(w.bits_per_sample, 16);
    // Three 16-bit samples take 3 × 2 = 6 bytes.
    EXPECT_EQ(w.data_length, 6u);
    EXPECT_TRUE(w.sample.present);
    EXPECT_EQ(w.sample.unity_note, 72);
    EXPECT_FALSE(w.sample.looping);
    EXPECT_STREQ(DmInfo_name(&w.info), "First");
    // The region's index 1 goes through the pool table, which lists the waves in file order here,
    // and so reaches the second wave.
    EXPECT_EQ(DmDls_findWave(c.dls, r.table_index), &c->waves[1]);
    EXPECT_EQ(DmDls_findWave(c.dls, 0), &c->waves[0]);
}

TEST(MusicDls, ReadsALevel2Collection) {
    Dls dls = sine_collection(3, 0x0100).level2(true);
    Region& r = dls.instruments_[0].regions[0];
    // art2 transform word: output 2, control concave bipolar, source convex inverted.
    const std::uint16_t transform = 2 | (1 << 4) | (1 << 8) | (2 << 10) | (1 << 15);
    // The word is 0x8912. Its lowest four bits give the output transform 2, the next four the
    // control transform 1 with bit 8 for bipolar, and the bits from 10 up the source transform 2
    // with bit 15 for inverted.
    r.articulations.push_back({true, {{2, 0, 0x0206, transform, 100}}});
    Reports reports;
    Collection c(dls);
    ASSERT_EQ(c.result, DmResult_SUCCESS);
    const DmDlsRegion& read = c->instruments[0].regions[0];
    ASSERT_EQ(read.articulator_count, 1u);
    EXPECT_EQ(read.articulators[0].level, 2);
    const DmDlsConnection& k = read.articulators[0].connections[0];
    EXPECT_EQ(k.transform, DmDlsTransform_CONVEX);
    EXPECT_EQ(k.control_transform, DmDlsTransform_CONCAVE + DmDlsTransform_BIPOLAR);
    EXPECT_EQ(k.source_transform, DmDlsTransform_CONVEX + DmDlsTransform_INVERTED);
    EXPECT_EQ(c->instruments[0].bank, 0x0100u);
    // The layer word of Level 2 region headers is not read.
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "Chunk rgnh:[] not fully parsed, 2 bytes remaining"), 1u);
}

TEST(MusicDls, UnsupportedTransformsBecomeNone) {
    Dls dls = sine_collection();
    // A Level 1 word serves both output and source, yet the unsupported type 7 must be reported
    // once, not twice.
    dls.instruments_[0].articulations.push_back({false, {{0, 0, 0x0206, 7, 0}}});
    // 5 << 4 puts the unsupported type 5 in the control field and bit 9 marks it inverted. Both
    // the type and the flag must be dropped, leaving 0.
    dls.instruments_[0].regions[0].articulations.push_back({true, {{0, 0, 0x0206, std::uint16_t(5 << 4 | 1 << 9), 0}}});
    Reports reports;
    Collection c(dls);
    ASSERT_EQ(c.result, DmResult_SUCCESS);
    EXPECT_EQ(c->instruments[0].articulators[0].connections[0].transform, 0);
    EXPECT_EQ(c->instruments[0].regions[0].articulators[0].connections[0].control_transform, 0);
    EXPECT_EQ(
        reports.count(DmLogLevel_DEBUG, "DmDls: Unsupported articulator transform; type=7 bipolar=no inverted=no"), 1u);
    EXPECT_EQ(
        reports.count(DmLogLevel_DEBUG, "DmDls: Unsupported articulator transform; type=5 bipolar=no inverted=yes"),
        1u);
}

TEST(MusicDls, Level2ArticulationWinsWhateverTheOrder) {
    // The four lists differ only in their level and in the scale from 1 to 4, so the scale that
    // survives tells which list was kept.
    const Articulation first{false, {{0, 0, 0x0004, 0, 1}}};
    const Articulation second{false, {{0, 0, 0x0004, 0, 2}}};
    const Articulation level2_a{true, {{0, 0, 0x0004, 0, 3}}};
    const Articulation level2_b{true, {{0, 0, 0x0004, 0, 4}}};
    const struct {
        const char* name;
        std::vector<Articulation> lists;
        std::int32_t kept;
    } cases[] = {
        {"lart then lar2", {first, level2_a}, 3},
        {"lar2 then lart", {level2_a, first}, 3},
        {"two lart: the first", {first, second}, 1},
        {"two lar2: the last", {level2_a, level2_b}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dls dls = sine_collection();
        // Regions and instruments get the same lists, as both must follow the same rule: one
        // articulator remains, Level 2 beats Level 1, the first wins among Level 1 lists and the
        // last among Level 2 lists.
        dls.instruments_[0].regions[0].articulations = c.lists;
        dls.instruments_[0].articulations = c.lists;
        Collection read(dls);
        ASSERT_EQ(read.result, DmResult_SUCCESS);
        const DmDlsInstrument& i = read->instruments[0];
        ASSERT_EQ(i.regions[0].articulator_count, 1u);
        EXPECT_EQ(i.regions[0].articulators[0].connections[0].scale, c.kept);
        ASSERT_EQ(i.articulator_count, 1u);
        EXPECT_EQ(i.articulators[0].connections[0].scale, c.kept);
    }
}

TEST(MusicDls, ThePoolTableFindsWavesByTheOrderOfTheirOffsets) {
    Dls dls = Dls()
                  .wave(Wave::pcm16({0}))
                  .wave(Wave::pcm16({1}))
                  .wave(Wave::pcm16({2}))
                  .pool_offsets(std::vector<std::uint32_t>{0, 5000, 1200});
    // The offsets 0, 5000 and 1200 are not the waves' real positions; only their rank counts.
    // Sorted they are 0, 1200, 5000, so entry 1 ranks third and finds waves[2], while entry 2
    // ranks second and finds waves[1].
    Collection c(dls);
    ASSERT_EQ(c.result, DmResult_SUCCESS);
    ASSERT_EQ(c->pool_table_count, 3u);
    EXPECT_EQ(DmDls_findWave(c.dls, 0), &c->waves[0]);
    EXPECT_EQ(DmDls_findWave(c.dls, 1), &c->waves[2]);
    EXPECT_EQ(DmDls_findWave(c.dls, 2), &c->waves[1]);
    // The table has three entries, so index 3 is the first one past its end and gives null.
    EXPECT_EQ(DmDls_findWave(c.dls, 3), nullptr);
    EXPECT_EQ(DmDls_findWave(nullptr, 0), nullptr);

    // The true offsets of a reordered table lead to the waves they name.
    const Dls reordered = Dls()
                              .wave(Wave::pcm16({10}))
                              .wave(Wave::pcm16({11, 11}))
                              .wave(Wave::pcm16({12}))
                              .cues(std::vector<std::uint32_t>{2, 0, 1});
    // Cue 0 names wave 2, cue 1 wave 0 and cue 2 wave 1. The middle wave is longer than the
    // others, so the offsets are not evenly spaced.
    Collection r(reordered);
    EXPECT_EQ(as_ints(decode(DmDls_findWave(r.dls, 0))), (std::vector<int>{12}));
    EXPECT_EQ(as_ints(decode(DmDls_findWave(r.dls, 1))), (std::vector<int>{10}));
    EXPECT_EQ(as_ints(decode(DmDls_findWave(r.dls, 2))), (std::vector<int>{11, 11}));

    // An offset beyond every wave names a position past the pool.
    Collection past(Dls().wave(Wave::pcm16({0})).pool_offsets(std::vector<std::uint32_t>{0, 7}));
    EXPECT_EQ(DmDls_findWave(past.dls, 1), nullptr);
}

TEST(MusicDls, PoolEntriesThatAreNoWaveStayEmpty) {
    const Dls dls = Dls().pool_extra({Chunk::list("junk", {})}).wave(Wave::pcm16({5}));
    Reports reports;
    Collection c(dls);
    ASSERT_EQ(c.result, DmResult_SUCCESS);
    // The stray list keeps its slot in the pool, so the real wave stays at index 1. Null data
    // marks the empty slot, and decoding it gives 0 samples.
    ASSERT_EQ(c->wave_count, 2u);
    EXPECT_EQ(c->waves[0].data, nullptr);
    EXPECT_EQ(DmDls_decodeSamples(&c->waves[0], nullptr, 0), 0u);
    EXPECT_EQ(as_ints(decode(&c->waves[1])), (std::vector<int>{5}));
    EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "Dls: Expected wave-pool chunk to be of type 'wave'; got 'junk'"), 1u);
}

TEST(MusicDls, DecodesPcm) {
    // The values sit at the ends of the 16-bit range. The divisor is 32767, so 32767 gives exactly
    // 1.0 and −32768 lands slightly below −1.0; callers can't assume a strict range of −1 to 1.
    Collection c(Dls().wave(Wave::pcm16({0, 32767, -32767, -32768, 100})));
    const DmDlsWave* w = &c->waves[0];
    EXPECT_EQ(DmDls_decodeSamples(w, nullptr, 0), 5u);
    const auto all = decode(w);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_FLOAT_EQ(all[1], 1.0f);
    EXPECT_FLOAT_EQ(all[2], -1.0f);
    EXPECT_FLOAT_EQ(all[3], -32768.0f / 32767);
    EXPECT_EQ(as_ints(all), (std::vector<int>{0, 32767, -32767, -32768, 100}));
    float two[2];
    // PCM stops at any sample, so a capacity of 2 yields the first two of five. ADPCM stops only
    // between blocks.
    EXPECT_EQ(DmDls_decodeSamples(w, two, 2), 2u);
    EXPECT_EQ(DmDls_decodeSamples(nullptr, two, 2), 0u);
}

TEST(MusicDls, DecodesMicrosoftAdpcm) {
    // The worked example: predictor 0, delta 16, sample 1 = 100, sample 2 = 0,
    // first byte 0x10 (codes 1 and 0).
    Collection c(Dls().wave(Wave::adpcm(adpcm_block(0, 16, 100, 0, {1, 0}, 9), 9)));
    // A block gives its older header sample first, hence 0 and then 100. Code 1 adds one delta to
    // the prediction, 100 + 16 = 116, and code 0 adds nothing, so 116 repeats.
    const auto samples = as_ints(decode(&c->waves[0]));
    ASSERT_GE(samples.size(), 4u);
    EXPECT_EQ(std::vector<int>(samples.begin(), samples.begin() + 4), (std::vector<int>{0, 100, 116, 116}));

    // Negative codes and a predictor with a second coefficient: (512, −256)
    // predicts 2 × s1 − s2; code −8 (0x8) takes 8 deltas off, and the delta
    // then grows by 768 / 256.
    Collection d(Dls().wave(Wave::adpcm(adpcm_block(1, 20, 50, 40, {0x8, 0x0}, 8), 8)));
    // The first prediction is 2 × 50 − 40 = 60, and code −8 makes it 60 − 160 = −100. The next is
    // 2 × −100 − 50 = −250, to which code 0 adds nothing.
    EXPECT_EQ(as_ints(decode(&d->waves[0])), (std::vector<int>{40, 50, 60 - 8 * 20, 2 * -100 - 50}));

    // A negative prediction rounds down, as the encoders round it: with
    // (240, 0), −1 × 240 / 256 is −1, not 0.
    Collection e(Dls().wave(Wave::adpcm(adpcm_block(4, 16, -1, 0, {0, 0}, 8), 8)));
    EXPECT_EQ(as_ints(decode(&e->waves[0])), (std::vector<int>{0, -1, -1, -1}));
}

TEST(MusicDls, AdpcmCountsWholeBlocks) {
    // 36-byte blocks hold 60 samples; 100 bytes are two whole blocks.
    Bytes data = adpcm_block(0, 16, 0, 0, {}, 36);
    const Bytes second = adpcm_block(0, 16, 0, 0, {}, 36);
    data.insert(data.end(), second.begin(), second.end());
    // The two blocks take 72 bytes, so this adds 28 bytes of a third, incomplete block that must
    // not be counted. Of each 36 bytes 7 are header, which leaves 29 × 2 codes plus the 2 header
    // samples: 60.
    data.resize(100, 0);
    Collection c(Dls().wave(Wave::adpcm(data, 36)));
    const DmDlsWave* w = &c->waves[0];
    EXPECT_EQ(DmDls_decodeSamples(w, nullptr, 0), 120u);
    std::vector<float> out(119);
    EXPECT_EQ(DmDls_decodeSamples(w, out.data(), 0), 120u);  // capacity 0 asks for the count
    EXPECT_EQ(DmDls_decodeSamples(w, out.data(), 119), 60u);  // only whole blocks fit
    // A buffer one sample short of a block gets nothing, so a result of 0 can also mean that the
    // capacity was too small.
    EXPECT_EQ(DmDls_decodeSamples(w, out.data(), 59), 0u);
}

// Block alignments with no room for a block header and predictor indices
// beyond the seven coefficient pairs decode to nothing rather than reading
// outside the table or counting negative samples.
TEST(MusicDls, AdpcmThatCannotBeDecodedGivesNoSamples) {
    // The header takes 7 bytes, so alignment 6 is the largest that fails, and valid predictors run
    // from 0 to 6. In the last case the first block is valid, yet the whole wave must give 0
    // samples.
    const struct {
        const char* name;
        Wave wave;
        const char* report;
    } cases[] = {
        {"alignment 0", Wave::adpcm(Bytes(20, 0), 0), "ADPCM block alignment 0 cannot hold a block"},
        {"alignment 6", Wave::adpcm(Bytes(20, 0), 6), "ADPCM block alignment 6 cannot hold a block"},
        {"predictor 7", Wave::adpcm(adpcm_block(7, 16, 0, 0, {}, 8), 8), "ADPCM block 0 names predictor 7 of 7"},
        {"predictor 255 in the second block",
         Wave::adpcm(testkit::music::Fields()
                         .bytes(adpcm_block(0, 16, 0, 0, {}, 8))
                         .bytes(adpcm_block(255, 16, 0, 0, {}, 8))
                         .take(),
                     8),
         "ADPCM block 1 names predictor 255 of 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collection read(Dls().wave(c.wave));
        // Counting starts after the parse, so the two expected reports come from the two decode
        // calls. The call that only asks for the count must check the predictors too.
        Reports reports;
        float out[64];
        EXPECT_EQ(DmDls_decodeSamples(&read->waves[0], nullptr, 0), 0u);
        EXPECT_EQ(DmDls_decodeSamples(&read->waves[0], out, 64), 0u);
        EXPECT_EQ(reports.count(DmLogLevel_ERROR, c.report), 2u) << reports.text();
    }

    // Alignment 7 is a header alone: two samples a block.
    Collection seven(Dls().wave(Wave::adpcm(adpcm_block(0, 16, 3, 4, {}, 7), 7)));
    EXPECT_EQ(as_ints(decode(&seven->waves[0])), (std::vector<int>{4, 3}));
}

TEST(MusicDls, StereoAdpcmAndOtherFormatsDecodeToNothing) {
    Wave stereo = Wave::adpcm(adpcm_block(0, 16, 0, 0, {}, 16), 16);
    stereo.channels = 2;
    Wave other = Wave::pcm16({1, 2});
    other.format = 3;
    Reports reports;
    Collection c(Dls().wave(stereo).wave(other));
    ASSERT_EQ(c.result, DmResult_SUCCESS);
    // Tested before any decode call, so this report comes from the parse, which still succeeds.
    // The channel error below appears only once the stereo wave is decoded.
    EXPECT_EQ(reports.count(DmLogLevel_ERROR, "DmDls: Unknown Wave Format: 3"), 1u);
    EXPECT_EQ(DmDls_decodeSamples(&c->waves[0], nullptr, 0), 0u);
    EXPECT_EQ(
        reports.count(DmLogLevel_ERROR, "DmDls: Attempted to decode ADPCM with 2 channels; only mono is supported!"),
        1u);
    EXPECT_EQ(DmDls_decodeSamples(&c->waves[1], nullptr, 0), 0u);
}

TEST(MusicDls, AdpcmWithoutSevenPairsUsesTheStandardOnes) {
    Wave w = Wave::adpcm(adpcm_block(1, 16, 0, 0, {}, 8), 8);
    // Five pairs instead of seven make the parser drop the file's table as a whole. Entry 1 must
    // therefore hold 512 and −256 rather than 2 and 2, and entry 6, which the file did not supply,
    // must be filled.
    w.coefficients = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    Reports reports;
    Collection c(Dls().wave(w));
    EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "DmDls: Invalid ADPCM coefficient count: 5"), 1u);
    EXPECT_EQ(c->waves[0].coefficients[1][0], 512);
    EXPECT_EQ(c->waves[0].coefficients[1][1], -256);
    EXPECT_EQ(c->waves[0].coefficients[6][1], -232);

    Wave own = Wave::adpcm(adpcm_block(1, 16, 0, 0, {}, 8), 8);
    // With the full set of seven pairs the file's own values are kept, even where they differ from
    // the standard ones.
    own.coefficients[1] = {300, -100};
    Collection d(Dls().wave(own));
    EXPECT_EQ(d->waves[0].coefficients[1][0], 300);
}

// Counts read from the file never size an allocation beyond what the bytes
// can hold.
TEST(MusicDls, CountsAreCutToWhatIsPresent) {
    // 0x40000000 entries of 4 bytes make 2^32, which wraps to 0 in 32-bit arithmetic. A size check
    // that multiplies in 32 bits would let this count through.
    Dls dls = sine_collection().declared_instruments(1000000).declared_cues(0x40000000);
    dls.instruments_[0].declared_regions = 0x7FFFFFFF;
    dls.instruments_[0].articulations.push_back({false, {{0, 0, 1, 0, 5}}, 0x20000000});
    const std::int64_t requests = heap().requests;
    Collection c(dls);
    ASSERT_EQ(c.result, DmResult_SUCCESS);
    EXPECT_EQ(c->instrument_count, 1u);
    EXPECT_EQ(c->instruments[0].region_count, 1u);
    EXPECT_EQ(c->instruments[0].articulators[0].connection_count, 1u);
    EXPECT_EQ(c->pool_table_count, 1u);
    // The bound is far below the declared million instruments, so a parser that allocates for each
    // declared item fails here.
    EXPECT_LT(heap().requests - requests, 20);

    // A header count below the regions present reads only that many.
    Dls fewer = sine_collection();
    fewer.instruments_[0].regions.push_back(region_for(0));
    // Two regions are present but the header declares one, so the smaller number wins in this
    // direction as well.
    fewer.instruments_[0].declared_regions = 1;
    Collection f(fewer);
    EXPECT_EQ(f->instruments[0].region_count, 1u);
}

TEST(MusicDls, ListsWithMembersOfTheWrongKindAreCorrupt) {
    Dls bad_instrument = sine_collection();
    Chunk junk = Chunk::list("junk", {});
    // Taken before the loop below reassigns bad_instrument, so these bytes stay the unmodified
    // control for the last check.
    const Bytes good = bad_instrument.bytes();

    // Builds the collection with one list's members replaced by a stray list.
    const auto corrupt = [&](const char* where) {
        Chunk c = bad_instrument.chunk();
        std::function<void(Chunk&)> walk = [&](Chunk& node) {
            // The stray list goes in front of the existing members. Inserting before the loop over
            // the children starts keeps that loop's iterators valid.
            if (node.is_container() && node.type == where) node.children.insert(node.children.begin(), junk);
            for (Chunk& child : node.children) walk(child);
        };
        walk(c);
        return c.bytes();
    };
    for (const char* where : {"lins", "lrgn", "lart"}) {
        SCOPED_TRACE(where);
        Dls dls = sine_collection();
        // Guarantees that a "lart" list exists. Without one the walk would find nothing to alter
        // for that case and the parse would succeed.
        dls.instruments_[0].articulations.push_back({false, {}});
        bad_instrument = dls;
        Collection c(corrupt(where));
        // Unlike a stray entry in the wave pool, which only leaves an empty slot, a stray member
        // in these lists fails the whole parse.
        EXPECT_EQ(c.result, DmResult_FILE_CORRUPT);
    }
    Collection fine(good);
    EXPECT_EQ(fine.result, DmResult_SUCCESS);
}

TEST(MusicDls, WhatIsNoRiffIsCorruptAndItsBufferFreed) {
    const std::int64_t live = heap().live;
    DmDls* dls = nullptr;
    ASSERT_EQ(DmDls_create(&dls), DmResult_SUCCESS);
    Reports reports;
    // Eleven zero bytes are one short of the 12 that a RIFF header with its form type needs, and
    // they don't begin with the RIFF id either.
    EXPECT_EQ(DmDls_parse(dls, heap_copy(Bytes(11, 0)), 11), DmResult_FILE_CORRUPT);
    EXPECT_EQ(reports.count(DmLogLevel_FATAL, "Dls: File corrupted"), 1u);
    DmDls_release(dls);
    // Measured only after the release, so the buffer may be freed by the failed parse or by the
    // release, but by then it must be gone.
    EXPECT_EQ(heap().live, live);
    EXPECT_EQ(DmDls_create(nullptr), DmResult_INVALID_ARGUMENT);
}

// Every allocation of a parse can fail: the result is then 3 and nothing
// leaks once the collection is released.
TEST(MusicDls, FailedAllocationsGiveOutOfMemory) {
    Dls dls = sine_collection();
    // Lists of both levels, on the instrument and on the region, bring their allocations into the
    // loop below.
    dls.instruments_[0].articulations.push_back({false, {{0, 0, 1, 0, 5}}});
    dls.instruments_[0].regions[0].articulations.push_back({true, {{0, 0, 1, 0, 5}}});
    const Bytes bytes = dls.bytes();
    Reports reports;
    // Each round lets the failure strike one allocation later. The loop ends with the first parse
    // that succeeds, when n has passed the last allocation, so it needs no fixed count.
    for (std::int64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        const std::int64_t live = heap().live;
        // Made before the failures are switched on, as is the collection itself, so that only
        // allocations inside the parse can fail.
        void* buffer = heap_copy(bytes);
        DmDls* c = nullptr;
        ASSERT_EQ(DmDls_create(&c), DmResult_SUCCESS);
        DmResult result;
        {
            // The inner scope ends the failures right after the parse, before the release and the
            // next round's setup.
            FailingAllocations fail(n);
            result = DmDls_parse(c, buffer, bytes.size());
        }
        // A failed parse may leave a partly built collection, so it is released before the live
        // count is compared. That check also runs for the successful round, because the break
        // comes after it.
        DmDls_release(c);
        EXPECT_EQ(heap().live, live);
        if (result == DmResult_SUCCESS) break;
        EXPECT_EQ(result, DmResult_MEMORY_EXHAUSTED);
    }
}

// sox writes and decodes Microsoft ADPCM as an independent peer: its decode of
// its own file and ours of the same blocks differ by a few LSB at most.
TEST(MusicDls, AdpcmDecodesAsSoxDoes) {
    if (!testkit::require_tool("sox")) return;
    const testkit::TempDir dir;
    const auto wav = dir / "adpcm.wav";
    const auto raw = dir / "decoded.raw";
    const std::string make = "sox -n -r 22050 -c 1 -e ms-adpcm " + testkit::shell_quote(wav.string()) +
                             " synth 0.5 sine 440 sine 1234 vol 0.8 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string unpack =
        "sox " + testkit::shell_quote(wav.string()) + " -t raw -e signed -b 16 " + testkit::shell_quote(raw.string());
    ASSERT_EQ(std::system(unpack.c_str()), 0);

    // The "fmt " and "data" bodies of sox's file go into a collection's wave.
    const Bytes file = testkit::read_file(wav);
    DmRiff riff;
    ASSERT_TRUE(DmRiff_init(&riff, file.data(), file.size()));
    Bytes format, data;
    DmRiff chunk;
    while (DmRiff_readChunk(&riff, &chunk)) {
        // chunk.data points into the file's bytes, so each body is copied out before it goes into
        // the new wave.
        if (DmRiff_is(&chunk, "fmt ", nullptr)) format.assign(chunk.data, chunk.data + chunk.length);
        if (DmRiff_is(&chunk, "data", nullptr)) data.assign(chunk.data, chunk.data + chunk.length);
    }
    ASSERT_FALSE(format.empty());
    ASSERT_FALSE(data.empty());
    Collection c(Dls().wave(Wave::raw(format, data)));
    ASSERT_EQ(c.result, DmResult_SUCCESS);
    ASSERT_EQ(c->waves[0].format, DmDlsWave_ADPCM);
    const auto ours = as_ints(decode(&c->waves[0]));

    const Bytes theirs_bytes = testkit::read_file(raw);
    std::vector<int> theirs;
    // Reads pairs of bytes, low byte first; the i + 1 bound ignores an odd byte at the end.
    for (std::size_t i = 0; i + 1 < theirs_bytes.size(); i += 2)
        theirs.push_back(std::int16_t(theirs_bytes[i] | theirs_bytes[i + 1] << 8));
    // Our decoder runs to the end of the last block, padding included, so it may give more samples
    // than sox. Only the length of sox's output is compared.
    ASSERT_GE(ours.size(), theirs.size());
    // Half a second at 22050 Hz is 11025 samples; the bound catches an almost empty output, which
    // would make the comparison meaningless.
    ASSERT_GT(theirs.size(), 10000u);
    double signal = 0, noise = 0;
    int worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        signal += double(theirs[i]) * theirs[i];
        // The cast comes before the multiplication because a difference can reach 65535, whose
        // square doesn't fit in a 32-bit int.
        noise += double(ours[i] - theirs[i]) * (ours[i] - theirs[i]);
        worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    }
    EXPECT_LE(worst, 3);
    // Identical outputs give zero noise, which is treated as an infinite ratio instead of dividing
    // by zero. The limit of 60 dB asks for a signal power over a million times the noise, while
    // the worst difference catches a single bad sample.
    const double snr = noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
    EXPECT_GT(snr, 60) << "worst difference " << worst;
    std::printf("ADPCM against sox: %zu samples, largest difference %d LSB, SNR %.1f dB\n", theirs.size(), worst, snr);
}

}  // namespace
}  // namespace music_test
