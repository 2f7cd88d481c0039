/*
 * Drives a DmLoader through in-memory resolvers and checks search order, result codes, caching by
 * GUID, automatic download, calls back into the loader and cleanup after failed allocations. A
 * resolver hands out a heap copy of the bytes stored under a name and records the request, so the
 * counts in `asked` tell a cache hit from a second read. Segments are released by a scope guard or
 * by hand, while styles and collections need a release for each successful get. Leaks show as a
 * difference in heap().live across a call or a round.
 */
#include "audio/music/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "audio/music/segment.h"
#include "music_test_support.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace music_test {
namespace {

using namespace testkit::music;

// Owns one DmLoader for a scope. Copying is deleted because two copies would release the same
// loader.
struct Loader {
    explicit Loader(std::uint32_t flags = 0) { EXPECT_EQ(DmLoader_create(&loader, flags), DmResult_SUCCESS); }
    ~Loader() { DmLoader_release(loader); }
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    // The loader keeps the address of `files`, so the object has to stay alive as long as requests
    // are made.
    void add(Files& files) { EXPECT_EQ(DmLoader_addResolver(loader, Files::resolve, &files), DmResult_SUCCESS); }
    DmLoader* loader = nullptr;
};

// Releases a segment at the end of a scope.
struct Held {
    // Also runs when an ASSERT leaves the test before the load, so the release has to accept null.
    ~Held() { DmSegment_release(segment); }
    DmSegment* segment = nullptr;
};

// The seed gives the GUID that the cache compares; `file` is the name the resolvers will be asked
// for.
Reference style_ref(std::uint32_t seed, const std::string& file) {
    return Reference().object(guid(seed)).name("Style " + file).file(file);
}

// "song" is in the last two resolvers and "other" only in the third, so one request shows that the
// search stops at an answer and the other that it continues after a null.
TEST(MusicLoader, AsksTheResolversInOrder) {
    Files empty, first, second;
    first.files["song"] = Segment().name("First").bytes();
    second.files["song"] = Segment().name("Second").bytes();
    second.files["other"] = Segment().name("Other").bytes();
    Loader l;
    l.add(empty);
    l.add(first);
    l.add(second);
    Held song, other;
    ASSERT_EQ(DmLoader_getSegment(l.loader, "song", &song.segment), DmResult_SUCCESS);
    EXPECT_STREQ(DmSegment_getName(song.segment), "First");
    EXPECT_EQ(empty.asked["song"], 1);
    EXPECT_EQ(second.asked.count("song"), 0u);  // the first answer ends the search

    ASSERT_EQ(DmLoader_getSegment(l.loader, "other", &other.segment), DmResult_SUCCESS);
    EXPECT_STREQ(DmSegment_getName(other.segment), "Other");
    EXPECT_EQ(first.asked["other"], 1);
}

TEST(MusicLoader, ReportsSegmentsItCannotLoad) {
    Files files;
    // The resolver does find these eleven zero bytes, so the failure comes from parsing and gives
    // FILE_CORRUPT, not NOT_FOUND.
    files.files["broken"] = Bytes(11, 0);
    Loader l;
    l.add(files);
    // Taken after the resolver is registered, so the loader's own blocks are in the baseline and
    // only leftovers of the failed requests would change it.
    const std::int64_t live = heap().live;
    Reports reports;
    // A non-null start value that is never dereferenced: finding null afterwards proves that the
    // loader wrote the output on failure.
    DmSegment* segment = reinterpret_cast<DmSegment*>(1);
    EXPECT_EQ(DmLoader_getSegment(l.loader, "missing", &segment), DmResult_NOT_FOUND);
    EXPECT_EQ(segment, nullptr);
    EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "DmLoader: Segment 'missing' not found"), 1u);
    EXPECT_EQ(DmLoader_getSegment(l.loader, "broken", &segment), DmResult_FILE_CORRUPT);
    EXPECT_EQ(segment, nullptr);
    EXPECT_EQ(heap().live, live);

    EXPECT_EQ(DmLoader_getSegment(nullptr, "x", &segment), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmLoader_getSegment(l.loader, nullptr, &segment), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmLoader_getSegment(l.loader, "x", nullptr), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmLoader_addResolver(l.loader, nullptr, nullptr), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmLoader_addResolver(nullptr, Files::resolve, nullptr), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(DmLoader_create(nullptr, 0), DmResult_INVALID_ARGUMENT);
}

// A lookup compares the GUID in the reference with the GUID the loaded style carries; the file
// name serves only to fetch the bytes on a miss.
TEST(MusicLoader, StylesAreReadOncePerGuid) {
    Files files;
    files.files["style.sty"] = Style().guid(guid(2)).name("Cached").bytes();
    Loader l;
    l.add(files);
    Reports reports;
    DmStyle* a = nullptr;
    DmStyle* b = nullptr;
    ASSERT_EQ(DmLoader_getStyle(l.loader, nullptr, &a), DmResult_INVALID_ARGUMENT);
    DmReference reference{};
    reference.guid = DmGuid{};
    std::memcpy(reference.guid.data, guid(2).bytes.data(), 16);
    // The reference borrows string literals and is never freed here; the cast only satisfies the
    // field's non-const type.
    reference.file = const_cast<char*>("style.sty");
    ASSERT_EQ(DmLoader_getStyle(l.loader, &reference, &a), DmResult_SUCCESS);
    ASSERT_EQ(DmLoader_getStyle(l.loader, &reference, &b), DmResult_SUCCESS);
    EXPECT_EQ(a, b);
    EXPECT_EQ(files.asked["style.sty"], 1);
    EXPECT_EQ(a->references.count, 3u);  // the cache's and ours
    EXPECT_EQ(l.loader->styles.length, 1u);
    EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "DmLoader: Loading style 'style.sty'"), 1u);
    DmStyle_release(a);
    DmStyle_release(b);

    // A reference whose GUID is not the file's never hits the cache.
    std::memcpy(reference.guid.data, guid(3).bytes.data(), 16);
    ASSERT_EQ(DmLoader_getStyle(l.loader, &reference, &a), DmResult_SUCCESS);
    ASSERT_EQ(DmLoader_getStyle(l.loader, &reference, &b), DmResult_SUCCESS);
    EXPECT_NE(a, b);
    // Both requests looked for guid 3 while the file carries guid 2, so each read it again: 1 + 2
    // = 3 reads. Each load also added an entry, although the list already held a style with guid
    // 2.
    EXPECT_EQ(files.asked["style.sty"], 3);
    EXPECT_EQ(l.loader->styles.length, 3u);
    DmStyle_release(a);
    DmStyle_release(b);

    // No file name: nothing to ask for, and nothing reported.
    reference.file = nullptr;
    reports.all.clear();
    // `a` still holds the address of the style released above, so the null check shows that the
    // output is reset.
    EXPECT_EQ(DmLoader_getStyle(l.loader, &reference, &a), DmResult_NOT_FOUND);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(reports.all.empty());
    reference.file = const_cast<char*>("nothing.sty");
    reference.name = const_cast<char*>("Nothing");
    EXPECT_EQ(DmLoader_getStyle(l.loader, &reference, &a), DmResult_NOT_FOUND);
    EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "DmLoader: Style 'Nothing' not found"), 1u);
    // Still the three styles from before: a request that finds nothing adds no entry.
    EXPECT_EQ(l.loader->styles.length, 3u);
}

TEST(MusicLoader, CollectionsAreReadOncePerGuid) {
    Files files;
    files.files["a.dls"] = sine_collection(0).guid(guid(9)).bytes();
    files.files["broken.dls"] = Bytes(20, 0);
    Loader l;
    l.add(files);
    DmReference reference{};
    std::memcpy(reference.guid.data, guid(9).bytes.data(), 16);
    reference.file = const_cast<char*>("a.dls");
    DmDls* a = nullptr;
    DmDls* b = nullptr;
    ASSERT_EQ(DmLoader_getDownloadableSound(l.loader, &reference, &a), DmResult_SUCCESS);
    ASSERT_EQ(DmLoader_getDownloadableSound(l.loader, &reference, &b), DmResult_SUCCESS);
    EXPECT_EQ(a, b);
    EXPECT_EQ(files.asked["a.dls"], 1);
    DmDls_release(a);
    DmDls_release(b);

    Reports reports;
    reference.file = const_cast<char*>("broken.dls");
    // Removes guid 9, which could otherwise match the cached a.dls, so that broken.dls is really
    // read.
    std::memset(reference.guid.data, 0, 16);
    EXPECT_EQ(DmLoader_getDownloadableSound(l.loader, &reference, &a), DmResult_FILE_CORRUPT);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(l.loader->collections.length, 1u);  // a failed load leaves no trace
    reference.file = const_cast<char*>("gone.dls");
    reference.name = const_cast<char*>("Gone");
    EXPECT_EQ(DmLoader_getDownloadableSound(l.loader, &reference, &a), DmResult_NOT_FOUND);
    EXPECT_EQ(reports.count(DmLogLevel_DEBUG, "DmLoader: DLS collection 'Gone' not found"), 1u);
}

// The platform's "gm" collection is whatever the client's resolver hands
// out under that name; resolvers match names as they like (the game's
// ignores case), and the loader passes them on as the files name them.
TEST(MusicLoader, DownloadsSegmentsAutomatically) {
    // Looks names up in lower case, so the keys in `files` must be lower case, but records them as
    // they arrive, so `asked` shows the loader's own spelling and order.
    struct AnyCase {
        std::map<std::string, Bytes> files;
        std::vector<std::string> asked;
        static void* resolve(void* self, const char* name, std::uint64_t* length) {
            auto* r = static_cast<AnyCase*>(self);
            r->asked.push_back(name);
            std::string key = name;
            // The lambda takes unsigned char because std::tolower is undefined for negative values
            // other than EOF, which a plain char could hold.
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            const auto it = r->files.find(key);
            if (it == r->files.end()) return nullptr;
            *length = it->second.size();
            return heap_copy(it->second);
        }
    } resolver;
    // The reference names whatever.dls, yet the expected requests below have gm.dls instead: this
    // instrument is served by the platform's collection and its own file name goes unused.
    const Band band =
        Band().name("Band").instrument(Instrument().flags(0x101).dls(Reference().name("GM").file("whatever.dls")));
    resolver.files["gm.dls"] = sine_collection().bytes();
    // The style has a band of its own, so downloading it leads to a further request: song, then
    // Strings.STY, then Strings.DLS.
    resolver.files["strings.sty"] =
        Style().guid(guid(2)).band(Band().instrument(Instrument().dls(Reference().file("Strings.DLS")))).bytes();
    resolver.files["strings.dls"] = sine_collection(0).guid(guid(77)).bytes();
    resolver.files["song"] = Segment().name("Song").band(0, band).style(0, style_ref(2, "Strings.STY")).bytes();
    // No resolver has missing.sty, so this segment parses but cannot be downloaded.
    resolver.files["no style"] = Segment().name("Lost").style(0, style_ref(3, "missing.sty")).bytes();

    Loader l(DmLoader_DOWNLOAD);
    EXPECT_EQ(DmLoader_addResolver(l.loader, AnyCase::resolve, &resolver), DmResult_SUCCESS);
    Reports reports;
    Held song;
    // The resolver finds "song" for "SONG", and the report repeats the spelling of the request,
    // not that of the stored key.
    ASSERT_EQ(DmLoader_getSegment(l.loader, "SONG", &song.segment), DmResult_SUCCESS) << reports.text();
    EXPECT_TRUE(song.segment->downloaded);
    EXPECT_EQ(reports.count(DmLogLevel_INFO, "DmLoader: Automatic download of segment 'SONG' succeeded"), 1u);
    // Messages are downloaded in file order: the style track comes before the band track.
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"SONG", "Strings.STY", "Strings.DLS", "gm.dls"}));
    EXPECT_EQ(l.loader->styles.length, 1u);
    // The two collections are gm.dls and Strings.DLS.
    EXPECT_EQ(l.loader->collections.length, 2u);

    // The song and the cached style and collections are alive here, so the comparison below
    // measures the failed request alone.
    const std::int64_t live = heap().live;
    DmSegment* lost = reinterpret_cast<DmSegment*>(1);
    // The segment itself was found; the code comes from its missing style. A failed download fails
    // the whole request, so the parsed segment is freed and the output set to null.
    EXPECT_EQ(DmLoader_getSegment(l.loader, "no style", &lost), DmResult_NOT_FOUND);
    EXPECT_EQ(lost, nullptr);
    EXPECT_EQ(reports.count(DmLogLevel_ERROR, "DmLoader: Automatic download of segment 'no style' failed"), 1u);
    EXPECT_EQ(heap().live, live);

    // Without the flag the segment waits for its download.
    Loader plain;
    EXPECT_EQ(DmLoader_addResolver(plain.loader, AnyCase::resolve, &resolver), DmResult_SUCCESS);
    Held waiting;
    ASSERT_EQ(DmLoader_getSegment(plain.loader, "song", &waiting.segment), DmResult_SUCCESS);
    EXPECT_FALSE(waiting.segment->downloaded);
}

// The loader's lock may be taken again by the thread that holds it: a
// resolver may call back into its loader.
TEST(MusicLoader, ResolversMayCallBackIntoTheLoader) {
    // Registers a second resolver on the same loader from inside a request, then answers from its
    // own files.
    struct Reentrant {
        DmLoader* loader;
        Files files;
        // Starts as a failure code, so SUCCESS at the end proves that the nested call ran and
        // returned.
        DmResult added = DmResult_INVALID_STATE;
        static void* resolve(void* self, const char* name, std::uint64_t* length) {
            auto* r = static_cast<Reentrant*>(self);
            // The loader is in the middle of its search here, so that search has to cope with the
            // resolver list growing under it.
            r->added = DmLoader_addResolver(r->loader, Files::resolve, &r->files);
            return Files::resolve(&r->files, name, length);
        }
    };
    Loader l;
    Reentrant r{l.loader, {}};
    r.files.files["song"] = Segment().bytes();
    ASSERT_EQ(DmLoader_addResolver(l.loader, Reentrant::resolve, &r), DmResult_SUCCESS);
    Held song;
    EXPECT_EQ(DmLoader_getSegment(l.loader, "song", &song.segment), DmResult_SUCCESS);
    EXPECT_EQ(r.added, DmResult_SUCCESS);
    // The first resolver answered after one call, so exactly one was added: 1 + 1 = 2.
    EXPECT_EQ(l.loader->resolvers.length, 2u);
}

// Repeats create, register and load with n = 0, 1, 2 and so on allocations allowed before all
// later ones fail, until a run completes. Each allocation in the sequence thus gets its turn as
// the first to fail.
TEST(MusicLoader, FailedAllocationsLeaveNoTrace) {
    Files files;
    files.files["song"] = Segment()
                              .band(0, Band().instrument(Instrument().dls(Reference().object(guid(5)).file("a.dls"))))
                              .style(0, style_ref(2, "s.sty"))
                              .bytes();
    files.files["a.dls"] = sine_collection().guid(guid(5)).bytes();
    files.files["s.sty"] = Style().guid(guid(2)).bytes();
    for (std::int64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        // Each round releases its own loader, so the count must return to this value whether the
        // load succeeded or not.
        const std::int64_t live = heap().live;
        DmResult result;
        {
            FailingAllocations fail(n);
            DmLoader* loader = nullptr;
            result = DmLoader_create(&loader, DmLoader_DOWNLOAD);
            if (result == DmResult_SUCCESS) result = DmLoader_addResolver(loader, Files::resolve, &files);
            DmSegment* segment = nullptr;
            if (result == DmResult_SUCCESS) result = DmLoader_getSegment(loader, "song", &segment);
            // An incomplete success is recast as MEMORY_EXHAUSTED; otherwise the loop would stop
            // at the first partial segment and never try a larger n.
            if (result == DmResult_SUCCESS) {
                EXPECT_NE(segment, nullptr);
                // A message the parse could not append is left out; a whole download has both.
                if (segment->messages.length != 2 || !segment->name) result = DmResult_MEMORY_EXHAUSTED;
            } else {
                EXPECT_EQ(segment, nullptr);
            }
            // Allocations still fail at this point, and the segment is null after a failed load,
            // so cleanup has to work under both conditions.
            DmSegment_release(segment);
            DmLoader_release(loader);
        }
        EXPECT_EQ(heap().live, live);
        if (result == DmResult_SUCCESS) break;
        // Files that lose their buffer to a failed allocation are not found.
        EXPECT_TRUE(result == DmResult_MEMORY_EXHAUSTED || result == DmResult_NOT_FOUND) << result;
        // Ends the test if no run ever completes, instead of looping forever.
        ASSERT_LT(n, 10000);
    }
}

}  // namespace
}  // namespace music_test
