/*
 * Runs the platform layer against the real system: page reservation, the per-user folders and the
 * locale setup. The memory tests reserve a range, commit parts of it, write there and release it,
 * so a page that was not really committed shows up as a fault. The folder tests walk tables of
 * cases, and apply() sets the environment for each before the folder function is called. The
 * address-space limit and the locale belong to the whole process, so the tests that change them
 * set them back.
 */
#include "data/platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;

constexpr std::uint64_t kChunk = 64ull << 20;  // the object arena commits 64 MiB at a time

bool all_zero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// The two reservations of a world: the object arena, then the script memory.
TEST(Platform, FullSizeReservationsCommitZeroedPages) {
    // 16 GiB and 3.75 GiB (0xF0000000), both far more than the test ever commits.
    for (const std::uint64_t size : {16ull << 30, 0xF0000000ull}) {
        SCOPED_TRACE(size);
        auto* base = static_cast<std::uint8_t*>(qb::reserve_pages(size));
        ASSERT_NE(base, nullptr);
        // The start, the middle and the very end; for 16 GiB these are offsets 0, 8 GiB and 16 GiB
        // less 64 MiB. The last chunk ends exactly where the reservation does.
        for (const std::uint64_t at : {std::uint64_t(0), size / 2, size - kChunk}) {
            ASSERT_TRUE(qb::commit_pages(base + at, kChunk));
            EXPECT_TRUE(all_zero(base + at, kChunk));
            // Written only after the zero check. Marking the first and last byte shows that both
            // ends of the chunk are writable, and leaves values for the second commit to preserve.
            base[at] = 1;
            base[at + kChunk - 1] = 2;
        }
        // Committing again keeps what was written.
        ASSERT_TRUE(qb::commit_pages(base, kChunk));
        EXPECT_EQ(base[0], 1);
        EXPECT_EQ(base[kChunk - 1], 2);
        qb::release_pages(base, size);
    }
}

// The address space the process maps, as the limit counts it.
std::uint64_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    // The first field of statm counts pages, not bytes: 25600 pages of 4096 bytes make 100 MiB.
    return pages * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// Under an address-space limit (ulimit -v) a reservation, which counts
// against it whether its pages are used or not, takes its share of the room
// the limit leaves and still commits; without a limit it takes what it
// asked for.
TEST(Platform, ReservationsTakeTheirShareOfAnAddressSpaceLimit) {
    EXPECT_EQ(qb::reservable(16ull << 30, 4), 16ull << 30);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    // An inherited limit would change both the result above and the room computed below, so the
    // test stops here before it touches anything.
    ASSERT_EQ(saved.rlim_cur, RLIM_INFINITY) << "the test sets a limit of its own";
    constexpr std::uint64_t kRoom = 1ull << 30;
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again afterwards.
    tight.rlim_cur = mapped_bytes() + kRoom;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const std::uint64_t share = qb::reservable(0xF0000000ull, 4);
    const std::uint64_t small = qb::reservable(1 << 20, 4);
    auto* base = static_cast<std::uint8_t*>(qb::reserve_pages(share));
    // Commits the last page of the share, since the end is where a reservation cut too short would
    // fail. The test of base comes first because the null check proper has to wait until the limit
    // is lifted.
    const bool committed = base && qb::commit_pages(base + share - 4096, 4096);
    void* whole = qb::reserve_pages(0xF0000000ull);
    // The limit goes before anything can fail: the checks allocate.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(whole, nullptr) << "the whole script space does not fit the limit";
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(committed);
    EXPECT_LE(share, kRoom / 4);
    // With 1 GiB of room and a divisor of 4, the share must lie between 192 MiB and 256 MiB. The
    // lower bound leaves slack for what the process itself maps in the meantime.
    EXPECT_GE(share, kRoom / 4 - (64ull << 20));
    EXPECT_EQ(share % std::uint64_t(sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_EQ(small, 1u << 20) << "a small reservation is taken whole";
    qb::release_pages(base, share);
}

TEST(Platform, CommitCoversEveryPageTheRangeTouches) {
    constexpr std::uint64_t kSize = 1 << 20;
    auto* base = static_cast<std::uint8_t*>(qb::reserve_pages(kSize));
    ASSERT_NE(base, nullptr);
    // Starts mid-page and ends one byte into the next page: both pages usable.
    ASSERT_TRUE(qb::commit_pages(base + 100, 4096 - 100 + 1));
    base[0] = 7;
    // Offset 8191 is the last byte of the second page. It would fault if the end of the range were
    // rounded down, as offset 0 would if the start were rounded up.
    base[4096 + 4095] = 9;
    EXPECT_EQ(base[0] + base[4096 + 4095], 16);
    qb::release_pages(base, kSize);
}

TEST(Platform, NullAddresses) {
    qb::release_pages(nullptr, 0);
    qb::release_pages(nullptr, 1 << 20);
    EXPECT_FALSE(qb::commit_pages(nullptr, 4096));
    EXPECT_EQ(qb::reserve_pages(0), nullptr);
}

// The variables a case sets; every other one the folder functions read is unset.
using Env = std::map<std::string, std::string>;

// Returns one guard per variable, which the caller holds while the case runs. Each guard sits
// behind a unique_ptr, so growing the vector never copies or moves the guard itself.
std::vector<std::unique_ptr<ScopedEnv>> apply(const Env& env) {
    std::vector<std::unique_ptr<ScopedEnv>> scope;
    // A variable that a case names but this list lacks would be silently left out, so a new one
    // has to be added here too.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME", "APPDATA", "USERPROFILE"}) {
        const auto it = env.find(name);
        // A missing entry becomes nullopt, while an entry with an empty value stays an empty
        // string. The "set but empty" cases depend on that difference.
        scope.push_back(std::make_unique<ScopedEnv>(
            name, it == env.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
    return scope;
}

TEST(Platform, UserDataDirAndItsFallbacks) {
    testkit::TempDir dir;
    const std::string tmp = dir.path().string();
    // Used as HOME in one case: no folder can be created below a regular file, which forces the
    // fallback to APPDATA.
    dir.write("a-file", "not a folder");
    const struct {
        const char* name;
        Env env;
        fs::path expected;
        fs::path created;  // the data home, made when missing
    } cases[] = {
        {"XDG_DATA_HOME", {{"XDG_DATA_HOME", tmp + "/xdg/data"}, {"HOME", tmp}}, dir / "xdg/data/tarnek",
         dir / "xdg/data"},
        {"HOME", {{"HOME", tmp}}, dir / ".local/share/tarnek", dir / ".local/share"},
        {"relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "relative"}, {"HOME", tmp}},
         dir / ".local/share/tarnek", dir / ".local/share"},
        {"APPDATA when no home can be made", {{"HOME", tmp + "/a-file"}, {"APPDATA", tmp + "/roaming"}},
         dir / "roaming/tarnek", {}},
        {"APPDATA when HOME is unset", {{"APPDATA", tmp + "/roaming"}}, dir / "roaming/tarnek", {}},
        {"APPDATA set but empty", {{"APPDATA", ""}}, fs::path("tarnek"), {}},
        {"nothing at all", {}, fs::path(".") / "tarnek", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scope = apply(c.env);
        EXPECT_EQ(qb::user_data_dir(), c.expected);
        // An empty path marks the cases that end in a fallback, where no data home is expected on
        // disk.
        if (c.created.empty()) continue;
        EXPECT_TRUE(fs::is_directory(c.created));
        EXPECT_FALSE(fs::exists(c.expected)) << "the tarnek folder itself is not made here";
    }
    EXPECT_FALSE(fs::exists(dir / "roaming"));  // fallback values are used as they are
}

TEST(Platform, PicturesDirAndItsFallbacks) {
    testkit::TempDir dir;
    const std::string tmp = dir.path().string();
    // Builds a step that writes the file only when its case runs. The strings are captured by
    // value because the parameters are gone by then; dir outlives the table and can be held by
    // reference.
    const auto user_dirs = [&](const std::string& config, const std::string& line) {
        return [&dir, config, line] { dir.write(config + "/user-dirs.dirs", "# comment\n" + line + "\n"); };
    };
    // Each case that reads a user-dirs.dirs has its own home or config folder, so it never sees
    // another's file. In the invalid case, $HOMEX only begins like $HOME; the line is passed over
    // and the default h5/Pictures results.
    const struct {
        const char* name;
        std::function<void()> prepare;
        Env env;
        fs::path expected;
        bool created;
    } cases[] = {
        {"$HOME/Pictures without user-dirs.dirs", [] {}, {{"HOME", tmp + "/h1"}}, dir / "h1/Pictures", true},
        {"user-dirs.dirs relative to HOME", user_dirs("h2/.config", "XDG_PICTURES_DIR=\"$HOME/Bilder\""),
         {{"HOME", tmp + "/h2"}}, dir / "h2/Bilder", true},
        {"user-dirs.dirs with an absolute path",
         user_dirs("h3/.config", "  XDG_PICTURES_DIR=\"" + tmp + "/shots\""), {{"HOME", tmp + "/h3"}},
         dir / "shots", true},
        {"user-dirs.dirs under XDG_CONFIG_HOME", user_dirs("cfg", "XDG_PICTURES_DIR=\"$HOME/Fotos\""),
         {{"XDG_CONFIG_HOME", tmp + "/cfg"}, {"HOME", tmp + "/h4"}}, dir / "h4/Fotos", true},
        {"an invalid value is ignored", user_dirs("h5/.config", "XDG_PICTURES_DIR=\"$HOMEX/y\""),
         {{"HOME", tmp + "/h5"}}, dir / "h5/Pictures", true},
        {"USERPROFILE when HOME is unset", [] {}, {{"USERPROFILE", tmp + "/profile"}}, dir / "profile", false},
        {"USERPROFILE set but empty", [] {}, {{"USERPROFILE", ""}}, fs::path(), false},
        {"nothing at all", [] {}, {}, fs::path("."), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const auto scope = apply(c.env);
        EXPECT_EQ(qb::pictures_dir(), c.expected);
        // The existence check below leaves out the empty path, which names nothing, and ".", the
        // current folder, which exists anyway.
        if (c.created) {
            EXPECT_TRUE(fs::is_directory(c.expected));
        } else if (!c.expected.empty() && c.expected != ".") {
            EXPECT_FALSE(fs::exists(c.expected)) << "fallback values are used as they are";
        }
    }
}

TEST(Platform, InitSetsOnlyTheCharacterTypeToUtf8) {
    qb::init_platform();
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    // Number formatting and parsing follow LC_NUMERIC, so keeping "C" keeps the decimal point a
    // dot.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // "é" as UTF-8 is one wide character.
    std::mbstate_t state{};
    wchar_t wide = 0;
    // The result is the number of bytes consumed. C3 A9 carries the bits 00011 and 101001, which
    // join to 0xE9.
    EXPECT_EQ(std::mbrtowc(&wide, "\xC3\xA9", 2, &state), 2u);
    EXPECT_EQ(wide, L'\u00e9');
    // Later tests in the same process would otherwise run with the UTF-8 character type.
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace
