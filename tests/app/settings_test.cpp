/*
 * Checks how settings get from text to a key-value map and back: loading the registry file,
 * applying an override string, writing the file and saving it when something changed. The load and
 * override tables start each case from an empty map, while the write tests read the file as raw
 * text, load it again, or both. The saver tests call check repeatedly on one saver, since its
 * answer depends on the contents it last took over. Files live in a temporary folder of each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

// Binary mode keeps "\r\n" and odd bytes exactly as given. Opening truncates an older file, and
// the stream closes on return, so the text is complete before a loader opens it.
void spill(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

struct LoadCase {
    const char* what;
    std::string file;
    app::Settings expected;
};

TEST(Settings, LoadTable) {
    const std::vector<LoadCase> cases = {
        {"line feeds", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
        {"carriage returns", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"last line without end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"split at the first =", "a=b=c\n", {{"a", "b=c"}}},
        {"empty key", "=v\n", {{"", "v"}}},
        {"empty value", "k=\n", {{"k", ""}}},
        {"spaces stay", " k = v \n", {{" k ", " v "}}},
        {"the later line wins", "k=1\nk=2\n", {{"k", "2"}}},
        {"lines without = are ignored", "junk\n\nk=v\n", {{"k", "v"}}},
        {"bytes stay as they are", "k=\xff\xfe\n", {{"k", "\xff\xfe"}}},
    };
    testkit::TempDir dir;
    for (const LoadCase& k : cases) {
        SCOPED_TRACE(k.what);
        spill(dir.path() / "registry.txt", k.file);
        app::Settings s;
        app::load_registry(s, dir.path() / "registry.txt");
        EXPECT_EQ(s, k.expected);
    }
}

TEST(Settings, MissingFileLoadsNothing) {
    testkit::TempDir dir;
    // The map starts with an entry to show that a missing file leaves earlier settings alone
    // instead of clearing them.
    app::Settings s{{"x", "1"}};
    app::load_registry(s, dir.path() / "none.txt");
    EXPECT_EQ(s, (app::Settings{{"x", "1"}}));
}

struct OverrideCase {
    const char* what;
    std::string text;
    app::Settings expected;
};

TEST(Settings, OverrideTable) {
    const std::vector<OverrideCase> cases = {
        {"three pieces, the middle one without =", "a=1;junk;c=3", {{"a", "1"}, {"c", "3"}}},
        {"two assignments to one key", "a=1;a=2", {{"a", "2"}}},
        {"trailing semicolon", "a=1;", {{"a", "1"}}},
        {"value keeps later =", "a=b=c", {{"a", "b=c"}}},
        {"empty key and value", "=;k=", {{"", ""}, {"k", ""}}},
        {"an = after the ; belongs to the next piece", "x;k=v", {{"k", "v"}}},
        {"backslash keys", "Gamepley\\Record Session=1", {{"Gamepley\\Record Session", "1"}}},
    };
    for (const OverrideCase& k : cases) {
        SCOPED_TRACE(k.what);
        app::Settings s;
        app::apply_overrides(s, k.text);
        EXPECT_EQ(s, k.expected);
    }
}

TEST(Settings, WriteIsSortedAndReadsBack) {
    testkit::TempDir dir;
    // The folder "deep" does not exist yet, so the write has to create it.
    const auto path = dir.path() / "deep" / "registry.txt";
    app::Settings s{{"b", "2"}, {"a", "x=y"}};
    ASSERT_TRUE(app::write_registry(s, path));
    EXPECT_EQ(testkit::read_text(path), "a=x=y\nb=2\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "deep" / "registry.txt.tmp"));
    app::Settings back;
    app::load_registry(back, path);
    EXPECT_EQ(back, s);
}

TEST(Settings, TheFileIsTheOwnersOnlyAndAPasswordReadsBack) {
    testkit::TempDir dir;
    const auto path = dir.path() / "registry.txt";
    spill(path, "old=1\n");
    // The old file is opened to everybody first, so a write that kept the existing mode would fail
    // the check below.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    const app::Settings s{{"Network\\Server Password", "hunter2"}, {"Audio\\Music Volume", "0.750000"}};
    ASSERT_TRUE(app::write_registry(s, path));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    app::Settings back;
    app::load_registry(back, path);
    EXPECT_EQ(back, s);
}

TEST(Settings, EntriesThatWouldNotReadBackAreNotWritten) {
    testkit::TempDir dir;
    const auto path = dir.path() / "registry.txt";
    // Written as they are, "a=b" would load as key "a" with value "b=1", and the line feed in the
    // value of "k" would add a second setting. Such entries are skipped and the write still
    // reports success.
    app::Settings s{{"a=b", "1"}, {"k", "v\nInjected=1"}, {"c\r", "2"}, {"ok", "yes"}};
    ASSERT_TRUE(app::write_registry(s, path));
    EXPECT_EQ(testkit::read_text(path), "ok=yes\n");
}

TEST(Settings, SaverWritesOnChangeOnly) {
    testkit::TempDir dir;
    const auto path = dir.path() / "registry.txt";
    app::Settings live{{"k", "1"}};
    // The saver starts from the settings as they are now, so the first check finds no difference.
    app::RegistrySaver saver(path, live);
    EXPECT_FALSE(saver.check(live));
    EXPECT_FALSE(std::filesystem::exists(path)) << "an override alone does not write the file";
    live["k"] = "2";
    live["k"] = "1";
    EXPECT_FALSE(saver.check(live)) << "changed and changed back";
    live["j"] = "0";
    EXPECT_TRUE(saver.check(live));
    EXPECT_EQ(testkit::read_text(path), "j=0\nk=1\n");
}

TEST(Settings, FailedWriteIsReportedNotRetried) {
    testkit::TempDir dir;
    spill(dir.path() / "file", "x");
    const auto path = dir.path() / "file" / "registry.txt";  // its folder is a file
    app::Settings live{{"k", "1"}};
    // Starting from an empty map makes the first check see a change and try to write.
    app::RegistrySaver saver(path, {});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saver.check(live));
    EXPECT_FALSE(saver.check(live));
    live["k"] = "2";
    EXPECT_FALSE(saver.check(live));
    const std::string err = testing::internal::GetCapturedStderr();
    // The first and the last match are at the same place only if the message occurs at most once,
    // even though "k" changes between the checks. The next line rules out that it is absent, where
    // both searches give npos.
    EXPECT_EQ(err.find("cannot save settings"), err.rfind("cannot save settings")) << err;
    EXPECT_NE(err.find("cannot save settings"), std::string::npos);
    // The saver takes over the contents even when the write fails, so the same settings do not
    // count as a change again.
    EXPECT_EQ(saver.saved(), live);
}

TEST(Settings, RegistryPathFollowsTheDataHome) {
    testkit::TempDir dir;
    testkit::ScopedEnv home("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(app::registry_path(), dir.path() / "tarnek" / "registry.txt");
}

}  // namespace
