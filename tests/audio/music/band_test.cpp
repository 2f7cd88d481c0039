/*
 * Builds bands and instrument collections as bytes in memory, parses the bands, and checks what
 * the parse stores and what a download fetches. ParsedBand owns a band read from such bytes;
 * Loader owns a loader that takes its files from a Files table, which also counts the names it was
 * asked for. Parsing only records references to collections. The download then resolves them
 * through the loader and fills each instrument's dls, and a patch can be looked up after that.
 * Tests that check log lines create Reports just before the call of interest, so that earlier
 * calls do not add to the counts.
 */
#include "audio/music/band.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/music/dls.h"
#include "audio/music/loader.h"
#include "music_test_support.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace music_test {
namespace {

using namespace testkit::music;

// A failed parse is kept in result and does not fail the test by itself, so corrupt input can be
// examined; only creating the band and opening the RIFF data are expected to work. Copying is
// deleted because a copy would release the same band a second time.
struct ParsedBand {
    explicit ParsedBand(const Bytes& bytes) {
        EXPECT_EQ(DmBand_create(&band), DmResult_SUCCESS);
        DmRiff riff;
        EXPECT_TRUE(DmRiff_init(&riff, bytes.data(), bytes.size()));
        result = DmBand_parse(band, &riff);
    }
    // The bytes are a temporary that is gone once this constructor has run, so every test that
    // uses it relies on the band keeping no pointer into them.
    explicit ParsedBand(const Band& builder) : ParsedBand(builder.bytes()) {}
    ~ParsedBand() { DmBand_release(band); }
    ParsedBand(const ParsedBand&) = delete;
    ParsedBand& operator=(const ParsedBand&) = delete;
    DmBand* operator->() const { return band; }

    DmBand* band = nullptr;
    DmResult result = DmResult_SUCCESS;
};

// The resolver receives the address of files as its context, so files must outlive the loader.
// Declaring the Files object first ensures this, as locals are destroyed in reverse order.
struct Loader {
    explicit Loader(Files& files, std::uint32_t flags = 0) {
        EXPECT_EQ(DmLoader_create(&loader, flags), DmResult_SUCCESS);
        EXPECT_EQ(DmLoader_addResolver(loader, Files::resolve, &files), DmResult_SUCCESS);
    }
    ~Loader() { DmLoader_release(loader); }
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    DmLoader* loader = nullptr;
};

// The collection's name differs from its file name, so a check can tell which of the two was
// stored or reported. Bands that refer to two different files pass different seeds, so that the
// two references do not share one guid.
Reference dls_named(const std::string& file, std::uint32_t seed = 50) {
    return Reference().object(guid(seed)).name("Collection " + file).file(file);
}

TEST(MusicBand, ReadsItsInstruments) {
    const Band band = Band()
                          .guid(guid(4))
                          .name("Rock")
                          .instrument(Instrument()
                                          .patch(0x00020105)
                                          .channel(3)
                                          .flags(0x20E3)
                                          .pan(200)
                                          .volume(130)
                                          .transpose(-12)
                                          .priority(7)
                                          .bend_range(12)
                                          .dls(dls_named("rock.dls")))
                          .instrument(Instrument().pan(20).volume(127).dls(dls_named("rock.dls")));
    ParsedBand b(band);
    ASSERT_EQ(b.result, DmResult_SUCCESS);
    EXPECT_STREQ(DmBand_getName(b.band), "Rock");
    EXPECT_EQ(std::memcmp(b->guid.data, guid(4).bytes.data(), 16), 0);
    ASSERT_EQ(b->instrument_count, 2u);
    const DmInstrument& i = b->instruments[0];
    EXPECT_EQ(i.patch, 0x00020105u);
    EXPECT_EQ(i.channel, 3u);
    EXPECT_EQ(i.flags, 0x20E3u);
    EXPECT_EQ(i.pan, 127);  // 200 is stored as 127
    // 130 is limited in the same way. Keeping just the low seven bits would have given 72 for the
    // pan and 2 for the volume.
    EXPECT_EQ(i.volume, 127);
    // The transposition has to survive as a signed number.
    EXPECT_EQ(i.transpose, -12);
    EXPECT_EQ(i.channel_priority, 7u);
    EXPECT_EQ(i.pitch_bend_range, 12);
    EXPECT_STREQ(i.reference.file, "rock.dls");
    EXPECT_STREQ(i.reference.name, "Collection rock.dls");
    // Parsing leaves the collection unresolved; only a download sets this pointer.
    EXPECT_EQ(i.dls, nullptr);
    // A record that ends after the priority gives a bend range of 2.
    EXPECT_EQ(b->instruments[1].pitch_bend_range, 2);
    EXPECT_EQ(b->instruments[1].pan, 20);
}

// A band is read from bytes that its owner may drop: everything it keeps is
// its own.
TEST(MusicBand, OwnsItsTexts) {
    auto bytes =
        std::make_unique<Bytes>(Band().name("Kept").instrument(Instrument().dls(dls_named("kept.dls"))).bytes());
    ParsedBand b(*bytes);
    // Clearing the bytes before freeing them makes a borrowed text read as empty, even where freed
    // memory would still hold the old characters.
    std::memset(bytes->data(), 0, bytes->size());
    bytes.reset();
    EXPECT_STREQ(DmBand_getName(b.band), "Kept");
    EXPECT_STREQ(b->instruments[0].reference.file, "kept.dls");
    EXPECT_STREQ(b->instruments[0].reference.name, "Collection kept.dls");
}

TEST(MusicBand, InstrumentListsHoldOnlyInstruments) {
    Chunk band = Band().instrument(Instrument()).chunk();
    // Adds a list of another type next to the valid instrument, inside the band's last child. The
    // parse must reject the whole band and not skip the stranger.
    band.children.back().children.push_back(Chunk::list("lbix", {}));
    ParsedBand b(band.bytes());
    EXPECT_EQ(b.result, DmResult_FILE_CORRUPT);
}

TEST(MusicBand, PlatformCollectionsReplaceTheFileName) {
    // Bits 0x100, 0x200 and 0x400 select gm.dls, gs.dls and xg.dls. 0x301 has the first two set
    // and expects gm.dls, so 0x100 takes precedence. The low bits matter too: with 0x100 alone the
    // instrument is not downloaded at all, as the next test shows. A null report means that no
    // platform collection is announced.
    const struct {
        std::uint32_t flags;
        const char* asked;
        const char* report;
    } cases[] = {
        {0x101, "gm.dls",
         "DmBand: Trying to download instrument 'Collection own.dls' from the general MIDI collection (gm.dls)"},
        {0x301, "gm.dls", "general MIDI collection (gm.dls)"},
        {0x202, "gs.dls",
         "DmBand: Trying to download instrument 'Collection own.dls' from the Roland GS collection (gs.dls)"},
        {0x401, "xg.dls",
         "DmBand: Trying to download instrument 'Collection own.dls' from the Yamaha XG collection (xg.dls)"},
        {0x001, "own.dls", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        Files files;
        // Only the expected file exists, so asking for any other name cannot give the instrument
        // its collection.
        files.files[c.asked] = sine_collection().bytes();
        Loader l(files);
        ParsedBand b(Band().name("B").instrument(Instrument().flags(c.flags).channel(2).dls(dls_named("own.dls"))));
        Reports reports;
        EXPECT_EQ(DmBand_download(b.band, l.loader), DmResult_SUCCESS) << reports.text();
        // One name, asked for once: the platform collection replaces own.dls and is not merely
        // tried before or after it.
        EXPECT_EQ(files.asked.size(), 1u);
        EXPECT_EQ(files.asked[c.asked], 1);
        EXPECT_NE(b->instruments[0].dls, nullptr);
        if (c.report) {
            EXPECT_EQ(reports.count(DmLogLevel_INFO, c.report), 1u) << reports.text();
        }
        EXPECT_EQ(reports.count(DmLogLevel_INFO, "DmBand: Downloading instruments for band 'B'"), 1u);
        // 'Sine' is the name inside the collection, not that of the reference, so this line also
        // shows that the patch was found in the fetched file.
        EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "DmBand: DLS instrument 'Sine' assigned to channel 2 for band 'B'"),
                  1u);
    }
}

TEST(MusicBand, InstrumentsWithoutPatchAreNotDownloaded) {
    Files files;
    files.files["own.dls"] = sine_collection().bytes();
    Loader l(files);
    // The file is available, so an empty list of requests means that the instrument was skipped,
    // not that its fetch failed. Skipping still counts as success.
    ParsedBand b(Band().instrument(Instrument().flags(0x100).dls(dls_named("own.dls"))));
    Reports reports;
    EXPECT_EQ(DmBand_download(b.band, l.loader), DmResult_SUCCESS);
    EXPECT_TRUE(files.asked.empty());
    EXPECT_EQ(b->instruments[0].dls, nullptr);
    EXPECT_EQ(
        reports.count(DmLogLevel_DEBUG, "DmBand: Not downloading instrument 'Collection own.dls' without valid patch"),
        1u);
    EXPECT_EQ(DmBand_download(nullptr, l.loader), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmBand_download(b.band, nullptr), DmResult_INVALID_ARGUMENT);
}

// Every instrument is tried; the result is the last fetch's.
TEST(MusicBand, TheLastFetchGivesTheResult) {
    Files files;
    files.files["there.dls"] = sine_collection().bytes();
    Loader l(files);
    {
        ParsedBand b(Band()
                         .instrument(Instrument().dls(dls_named("missing.dls", 1)))
                         .instrument(Instrument().dls(dls_named("there.dls", 2))));
        // Success does not mean that every instrument has its collection: the first fetch failed
        // here and only the second one counts. Callers have to check dls for each instrument.
        EXPECT_EQ(DmBand_download(b.band, l.loader), DmResult_SUCCESS);
        EXPECT_EQ(b->instruments[0].dls, nullptr);
        EXPECT_NE(b->instruments[1].dls, nullptr);
    }
    {
        ParsedBand b(Band()
                         .instrument(Instrument().dls(dls_named("there.dls", 2)))
                         .instrument(Instrument().dls(dls_named("missing.dls", 1))));
        // The same references in the other order: the missing file now comes last, so the download
        // reports NOT_FOUND although the first instrument was served.
        EXPECT_EQ(DmBand_download(b.band, l.loader), DmResult_NOT_FOUND);
        EXPECT_NE(b->instruments[0].dls, nullptr);
    }
    {
        // A second download fetches only what is still missing.
        ParsedBand b(Band().instrument(Instrument().dls(dls_named("there.dls", 2))));
        EXPECT_EQ(DmBand_download(b.band, l.loader), DmResult_SUCCESS);
        const DmDls* first = b->instruments[0].dls;
        // Forgets the requests made so far, so that the check below sees those of the second
        // download alone.
        files.asked.clear();
        EXPECT_EQ(DmBand_download(b.band, l.loader), DmResult_SUCCESS);
        EXPECT_TRUE(files.asked.empty());
        EXPECT_EQ(b->instruments[0].dls, first);
    }
}

TEST(MusicBand, PatchesFindTheLaterOfTwoEqualInstruments) {
    DlsInstrument first;
    first.program = 7;
    // MSB 3 and LSB 2. With program 7 below them they form the patch 0x00030207, which is the bank
    // shifted up by eight bits plus the program.
    first.bank = 0x0302;
    first.name = "Earlier";
    DlsInstrument second = first;
    second.name = "Later";
    DlsInstrument drum = first;
    // The top bit marks a drum kit, in the bank here and in the patch 0x80030207 below. Program
    // and bank are otherwise equal, so this bit alone separates the kit from the melodic
    // instruments.
    drum.bank |= 0x80000000;
    drum.name = "Drum";
    Files files;
    files.files["bank.dls"] = Dls().instrument(first).instrument(second).instrument(drum).bytes();
    Loader l(files);
    // program 7, bank LSB 2 in bits 8 to 15, MSB 3 in bits 16 to 23
    ParsedBand b(Band()
                     .instrument(Instrument().patch(0x00030207).dls(dls_named("bank.dls")))
                     .instrument(Instrument().patch(0x80030207).dls(dls_named("bank.dls")))
                     .instrument(Instrument().patch(0x00030208).dls(dls_named("bank.dls"))));
    ASSERT_EQ(DmBand_download(b.band, l.loader), DmResult_SUCCESS);
    // 'Drum' stands last in the file, so a lookup that took the last match but ignored the drum
    // bit would return it here instead of 'Later'.
    const DmDlsInstrument* melodic = DmInstrument_getDlsInstrument(&b->instruments[0]);
    ASSERT_NE(melodic, nullptr);
    EXPECT_STREQ(DmInfo_name(&melodic->info), "Later");
    const DmDlsInstrument* kit = DmInstrument_getDlsInstrument(&b->instruments[1]);
    ASSERT_NE(kit, nullptr);
    EXPECT_STREQ(DmInfo_name(&kit->info), "Drum");
    Reports reports;
    // Program 8 is not in the collection. The download above succeeded all the same; the gap shows
    // only at the lookup, as null and a warning that gives LSB 2 and program 8.
    EXPECT_EQ(DmInstrument_getDlsInstrument(&b->instruments[2]), nullptr);
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "DmBand: Instrument patch 2:8 not found in band 'Collection bank.dls'"),
              1u);
    EXPECT_EQ(DmInstrument_getDlsInstrument(nullptr), nullptr);
}

TEST(MusicBand, FailedAllocationsGiveOutOfMemory) {
    const Bytes bytes =
        Band().name("B").instrument(Instrument().dls(dls_named("x.dls"))).instrument(Instrument()).bytes();
    // Each round lets n allocations through and refuses the rest, so the point of failure moves
    // through creation and parsing one allocation at a time. A text that found no memory does not
    // fail the parse, so the check inside turns that case into MEMORY_EXHAUSTED; otherwise the
    // loop would stop before the later allocations had been tried.
    for (std::int64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        const std::int64_t live = heap().live;
        DmResult result;
        {
            FailingAllocations fail(n);
            DmBand* band = nullptr;
            result = DmBand_create(&band);
            if (result == DmResult_SUCCESS) {
                DmRiff riff;
                ASSERT_TRUE(DmRiff_init(&riff, bytes.data(), bytes.size()));
                result = DmBand_parse(band, &riff);
                // Texts that found no memory are missing; nothing else fails.
                if (result == DmResult_SUCCESS && (!band->name || !band->instruments[0].reference.file))
                    result = DmResult_MEMORY_EXHAUSTED;
            }
            // Runs after every outcome, so whatever a half-finished parse had allocated must be
            // given back here. The live count below detects any block left behind.
            DmBand_release(band);
        }
        EXPECT_EQ(heap().live, live);
        // The first round in which nothing was refused ends the loop; n is then large enough for
        // the whole parse.
        if (result == DmResult_SUCCESS) break;
        EXPECT_EQ(result, DmResult_MEMORY_EXHAUSTED);
    }
}

}  // namespace
}  // namespace music_test
