#pragma once
// What the music library's tests share: heap hooks that count and can fail,
// a logger that keeps the reports, a resolver over named byte vectors, the
// bytes of a file on the library's heap, and a style read from bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/music/common.h"
#include "audio/music/style.h"
#include "testkit/music_builders.h"
#include "testkit/riff_writer.h"

namespace music_test {

// The heap hooks every test binary of the library runs under (installed
// before the first allocation): they count live blocks and can be told to
// fail from the n-th allocation on.
struct Heap {
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> fail_from{-1};  // allocations left before failing; -1 never
    std::atomic<std::int64_t> requests{0};
};
Heap& heap();

// Fails every allocation from the n-th on (0: the next) while alive.
struct FailingAllocations {
    explicit FailingAllocations(std::int64_t after) { heap().fail_from = after; }
    ~FailingAllocations() { heap().fail_from = -1; }
};

struct Report {
    DmLogLevel level;
    std::string text;
};

// Installs a logger that keeps every report up to `level`; uninstalls it
// when it dies.
class Reports {
public:
    explicit Reports(DmLogLevel level = DmLogLevel_TRACE) {
        Dm_setLogger(
            level,
            [](void* self, DmLogLevel l, const char* text) {
                static_cast<Reports*>(self)->all.push_back({l, text});
            },
            this);
    }
    ~Reports() { Dm_setLogger(DmLogLevel_INFO, nullptr, nullptr); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    // How many reports at `level` contain `text`.
    std::size_t count(DmLogLevel level, const std::string& text) const {
        std::size_t n = 0;
        for (const Report& r : all) n += r.level == level && r.text.find(text) != std::string::npos;
        return n;
    }
    std::size_t count(DmLogLevel level) const {
        std::size_t n = 0;
        for (const Report& r : all) n += r.level == level;
        return n;
    }
    std::string text() const {
        std::string out;
        for (const Report& r : all) out += std::to_string(r.level) + " " + r.text + "\n";
        return out;
    }

    std::vector<Report> all;
};

// A copy of bytes on the library's heap, as a resolver must hand them out.
inline void* heap_copy(const std::vector<std::uint8_t>& bytes) {
    void* buffer = Dm_alloc(bytes.size() ? bytes.size() : 1);
    if (buffer && !bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

// A resolver over named files; it counts what it is asked for.
struct Files {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::map<std::string, int> asked;

    static void* resolve(void* self, const char* name, std::uint64_t* length) {
        auto* files = static_cast<Files*>(self);
        ++files->asked[name];
        const auto it = files->files.find(name);
        if (it == files->files.end()) return nullptr;
        *length = it->second.size();
        return heap_copy(it->second);
    }
};

// A style parsed from bytes or a builder's; released when it dies.
struct ParsedStyle {
    explicit ParsedStyle(const std::vector<std::uint8_t>& bytes) {
        EXPECT_EQ(DmStyle_create(&style), DmResult_SUCCESS);
        result = DmStyle_parse(style, heap_copy(bytes), bytes.size());
    }
    explicit ParsedStyle(const testkit::music::Style& builder) : ParsedStyle(builder.bytes()) {}
    ~ParsedStyle() { DmStyle_release(style); }
    ParsedStyle(const ParsedStyle&) = delete;
    ParsedStyle& operator=(const ParsedStyle&) = delete;
    DmStyle* operator->() const { return style; }

    DmStyle* style = nullptr;
    DmResult result = DmResult_SUCCESS;
};

}  // namespace music_test
