// Streams of the test kit's Indeo writer decode to the same planes as
// ffmpeg's decoders give for them.
#include <gtest/gtest.h>

#include <random>

#include "assets/video/ivi.h"
#include "testkit/avi_writer.h"
#include "testkit/ffmpeg.h"
#include "testkit/indeo_writer.h"
#include "testkit/require_tool.h"

namespace {

namespace indeo = testkit::indeo;
using testkit::Bytes;

// Y, then U, then V of every picture, as ffmpeg's yuv410p frames lie.
Bytes decode_planes(bool indeo4, const std::vector<Bytes>& frames) {
    oi_decoder* dec = oi_create(indeo::fourcc(indeo4));
    Bytes out;
    for (const Bytes& f : frames) {
        oi_frame pic{};
        const std::int32_t result = oi_decode(dec, f.data(), f.size(), &pic);
        EXPECT_EQ(result, 0) << oi_error_string(result);
        if (result != 0) continue;
        out.insert(out.end(), pic.y, pic.y + std::size_t(pic.width) * pic.height);
        out.insert(out.end(), pic.u, pic.u + std::size_t(pic.chroma_width) * pic.chroma_height);
        out.insert(out.end(), pic.v, pic.v + std::size_t(pic.chroma_width) * pic.chroma_height);
    }
    oi_destroy(dec);
    return out;
}

void expect_same_as_ffmpeg(bool indeo4, int width, int height, const std::vector<Bytes>& frames) {
    const Bytes avi = testkit::make_avi({std::uint32_t(width), height, indeo::fourcc(indeo4), 24, {}}, frames);
    const Bytes ours = decode_planes(indeo4, frames);
    const Bytes theirs = testkit::ffmpeg_decode(avi, "yuv410p");
    ASSERT_EQ(ours.size(), theirs.size());
    std::size_t diffs = 0, first = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i] && diffs++ == 0) first = i;
    EXPECT_EQ(diffs, 0u) << "first difference at byte " << first << ": " << int(ours[first]) << " vs " << int(theirs[first]);
}

// Bidirectional Indeo 4 frames are left out: ffmpeg predicts them from other
// buffers than the buffer rotation of our decoder does (see the decoder tests).
TEST(IndeoCompare, SequencesMatchFfmpeg) {
    if (!testkit::require_tool("ffmpeg")) return;
    const struct {
        const char* name;
        indeo::SequenceOptions options;
    } cases[] = {
        {"Indeo 4 whole-picture tile", {true, 64, 48, 0, 5, 1}},
        {"Indeo 4 tiles of 32", {true, 64, 48, 32, 5, 2}},
        {"Indeo 4 half-pel", {true, 64, 48, 0, 5, 3, true}},
        {"Indeo 4 chroma inherits", {true, 64, 48, 32, 5, 4, false, true}},
        {"Indeo 4 odd size", {true, 70, 45, 0, 4, 6, true}},
        {"Indeo 4 table size", {true, 176, 144, 64, 3, 7}},
        {"Indeo 5 whole-picture tile", {false, 64, 48, 0, 6, 8}},
        {"Indeo 5 tiles of 64", {false, 160, 120, 64, 4, 9}},
        {"Indeo 5 half-pel", {false, 64, 48, 0, 5, 10, true}},
        {"Indeo 5 chroma inherits", {false, 64, 48, 0, 5, 11, false, true}},
        {"Indeo 5 odd size", {false, 70, 45, 0, 4, 12, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_ffmpeg(c.options.indeo4, c.options.width, c.options.height, indeo::random_sequence(c.options));
    }
}

}  // namespace
