// The frame's files that need no GL context: the snapshot's name in the
// pictures folder and its failures.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "app/frame_draw.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// 2026-12-18 10:40:05 local time.
std::time_t moment() {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = 10;
    t.tm_min = 40;
    t.tm_sec = 5;
    // Lets mktime work out daylight saving itself; a fixed value could shift the hour in some time
    // zones and change the expected name.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(Snapshot, NamedByTheLocalTimeInACreatedFolderAndNeverOverwritten) {
    testkit::TempDir dir;
    // Neither "home" nor "Pictures" exists yet, so the parent folder has to be created too.
    const fs::path pictures = dir.path() / "home" / "Pictures";
    const std::vector<std::uint8_t> pixels(2 * 2 * 4, 200);
    const fs::path first = app::write_snapshot(pictures, moment(), 2, 2, pixels.data());
    EXPECT_EQ(first, pictures / "QRVTK Snapshot 2026-12-18 10-40-05.png");
    // A second snapshot within the same second keeps the first.
    const fs::path second = app::write_snapshot(pictures, moment(), 2, 2, pixels.data());
    EXPECT_EQ(second, pictures / "QRVTK Snapshot 2026-12-18 10-40-05 (2).png");
    // The plain name counts as the first, so the suffixes start at (2) and this third picture gets
    // (3).
    EXPECT_EQ(app::write_snapshot(pictures, moment(), 2, 2, pixels.data()).filename(),
              "QRVTK Snapshot 2026-12-18 10-40-05 (3).png");
    for (const fs::path& p : {first, second}) {
        std::ifstream in(p, std::ios::binary);
        char head[4] = {};
        in.read(head, 4);
        // A PNG file starts with a byte that is not text, followed by these three letters, hence
        // the offset of 1.
        EXPECT_EQ(std::string(head + 1, 3), "PNG") << p;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(pictures)) ++files;
    EXPECT_EQ(files, 3u) << "no temporary file is left behind";
}

TEST(Snapshot, AFolderThatCannotBeMadeIsAnErrorAndNoPicture) {
    testkit::TempDir dir;
    const fs::path blocked = dir.path() / "file";
    // The temporary stream closes at the end of this statement, so a regular file already stands
    // where a parent folder is needed.
    std::ofstream(blocked) << "not a folder";
    const std::vector<std::uint8_t> pixels(4, 0);
    EXPECT_THROW(app::write_snapshot(blocked / "Pictures", moment(), 1, 1, pixels.data()), std::runtime_error);
    EXPECT_FALSE(fs::exists(blocked / "Pictures"));
}

}  // namespace
