#include "data/file_bytes.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// A sparse file of `size` bytes that holds `head` at its start and `tail` at
// its end.
fs::path sparse_file(const TempDir& dir, const std::string& name, std::uint64_t size, const std::string& head,
                     const std::string& tail) {
    const fs::path path = dir / name;
    {
        std::ofstream out(path, std::ios::binary);
        out << head;
    }
    fs::resize_file(path, size);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(size - tail.size()));
    out << tail;
    return path;
}

std::string text_at(qb::ByteView view, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(view.data() + at), n);
}

// A small file is a copy: what is done to the file afterwards changes
// nothing the readers see.
TEST(FileBytes, ASmallFileIsReadWhole) {
    TempDir dir;
    const fs::path path = dir.write("Small.QBObjects", std::string_view("0123456789"));
    const auto bytes = qb::FileBytes::open(path, "Small.QBObjects");
    fs::resize_file(path, 0);
    ASSERT_EQ(bytes->view().size(), 10u);
    EXPECT_EQ(text_at(bytes->view(), 0, 10), "0123456789");
}

// A large file is mapped; cut short while it is in use, the bytes it lost
// read as zeros and one error line names it, instead of a SIGBUS ending the
// program.
TEST(FileBytes, ALargeFileCutShortInUseReadsZerosAndSaysSo) {
    TempDir dir;
    const std::uint64_t size = qb::kReadWholeLimit + 65536;
    const fs::path path = sparse_file(dir, "Big.QBObjects", size, "head", "tail");
    const auto bytes = qb::FileBytes::open(path, "Big.QBObjects");
    const qb::ByteView view = bytes->view();
    ASSERT_EQ(view.size(), size);
    EXPECT_EQ(text_at(view, 0, 4), "head");

    const std::uint32_t before = qb::files_cut_short();
    fs::resize_file(path, 4096);
    testing::internal::CaptureStderr();
    EXPECT_EQ(text_at(view, size - 4, 4), std::string(4, '\0'));
    EXPECT_EQ(view[size / 2], 0);  // another lost page: no second line
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "error: Big.QBObjects: cut short while in use; the bytes it lost read as zeros\n");
    EXPECT_EQ(qb::files_cut_short(), before + 1);
    EXPECT_EQ(text_at(view, 0, 4), "head");  // what is left reads as before
}

// Files mapped one after another each get their own line, and a file let go
// leaves nothing behind.
TEST(FileBytes, EachLargeFileIsReportedOnItsOwn) {
    TempDir dir;
    const std::uint64_t size = qb::kReadWholeLimit + 4096;
    for (const char* name : {"One.QBObjects", "Two.QBObjects"}) {
        SCOPED_TRACE(name);
        const fs::path path = sparse_file(dir, name, size, "h", "t");
        const auto bytes = qb::FileBytes::open(path, name);
        fs::resize_file(path, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(bytes->view()[0], 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("error: ") + name + ": cut short while in use; the bytes it lost read as zeros\n");
    }
}

// A data folder may hold hundreds of files too large to read whole, and
// several worlds may hold them at once: every one is mapped and guarded.
TEST(FileBytes, HundredsOfLargeFilesAreMappedAtOnce) {
    TempDir dir;
    std::vector<std::shared_ptr<const qb::FileBytes>> held;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "F" + std::to_string(i) + ".QBObjects";
        held.push_back(qb::FileBytes::open(sparse_file(dir, name, qb::kReadWholeLimit + 4096, "h", "t"), name));
    }
    for (const auto& bytes : held) EXPECT_EQ(text_at(bytes->view(), 0, 1), "h");
}

// The guard owns the faults of its own mappings only: any other SIGBUS goes
// where it went before (the default action, or a sanitizer's report).
TEST(FileBytesDeathTest, OtherBusErrorsStillEndTheProgram) {
    TempDir dir;
    const fs::path big = sparse_file(dir, "Big.QBObjects", qb::kReadWholeLimit + 4096, "h", "t");
    const auto guarded = qb::FileBytes::open(big, "Big.QBObjects");  // the guard is in place
    const fs::path other = sparse_file(dir, "Other.bin", 65536, "h", "t");
    EXPECT_DEATH(
        {
            std::FILE* f = std::fopen(other.c_str(), "rb");
            void* p = mmap(nullptr, 65536, PROT_READ, MAP_PRIVATE, fileno(f), 0);
            fs::resize_file(other, 0);
            std::fprintf(stderr, "%d\n", int(static_cast<volatile const char*>(p)[8192]));
        },
        "");
    EXPECT_DEATH(std::raise(SIGBUS), "");
}

}  // namespace
