// Seeds of the video targets, made with the test kit's Cinepak, Indeo and AVI
// writers.
#include "framed.h"
#include "seeds.h"
#include "testkit/avi_writer.h"
#include "testkit/cinepak_writer.h"
#include "testkit/indeo_writer.h"

namespace {

using testkit::Bytes;
using Block = testkit::CinepakFrame::Block;
using Entry = testkit::CinepakFrame::Entry;

// Three pictures of 16 x 16 pixels, each 16 blocks of 4 x 4. Their order matters: the second
// updates parts of the codebooks and skips blocks, and the third brings no codebook, so both build
// on what came before.
std::vector<Bytes> cinepak_frames() {
    std::vector<Entry> colours;
    // The casts wrap negative values: i - 16 starts at -16, stored as 240.
    for (int i = 0; i < 32; ++i)
        colours.push_back({std::uint8_t(i * 8), std::uint8_t(i * 3), std::uint8_t(255 - i), std::uint8_t(i), std::uint8_t(i - 16), std::uint8_t(16 - i)});
    std::vector<Block> mixed, updates;
    for (int i = 0; i < 16; ++i) {
        // Block indices stay below 16, well within the 32 entries of colours.
        mixed.push_back(i % 2 ? Block::v1(std::uint8_t(i)) : Block::v4(1, 2, 3, std::uint8_t(i)));
        // Goes round in threes: block 0 is skipped, 1 is a V1 block, 2 a V4 block, 3 is skipped
        // again.
        updates.push_back(i % 3 == 0 ? Block::skip() : i % 3 == 1 ? Block::v1(5) : Block::v4(4, 3, 2, 1));
    }
    // Only three of 40 entries are sent. Cinepak flags updates in groups of 32, so 0 and 31 are
    // the ends of the first group and 39 falls in a second one that is not full.
    std::vector<std::optional<Entry>> partial(40);
    partial[0] = partial[31] = partial[39] = Entry{9, 8, 7, 6, 5, 4};
    // In the first picture each strip is 8 rows high and holds 4 x 2 = 8 blocks, hence the split
    // of mixed at 8.
    return {
        testkit::CinepakFrame(16, 16).strip(1, 0, 8, 16).codebook(0x20, colours).codebook(0x22, colours)
            .blocks(0x30, std::vector<Block>(mixed.begin(), mixed.begin() + 8))
            .strip(0, 0, 8, 16, 0x11).codebook(0x24, colours).codebook(0x26, colours)
            .blocks(0x30, std::vector<Block>(mixed.begin() + 8, mixed.end())).bytes(),
        testkit::CinepakFrame(16, 16, 1).strip(1, 0, 16, 16, 0x11).update_codebook(0x21, partial).update_codebook(0x27, partial)
            .blocks(0x31, updates).bytes(),
        testkit::CinepakFrame(16, 16).strip(1, 0, 16, 16).blocks(0x32, std::vector<Block>(16, Block::v1(3))).bytes(),
    };
}

// The values are positional; the second and third are width and height. The last picture's 20 rows
// are not a whole number of 8-row blocks.
std::vector<testkit::indeo::SequenceOptions> indeo_options(bool indeo4) {
    return {
        {indeo4, 32, 16, 0, 3, 1},
        {indeo4, indeo4 ? 64 : 128, indeo4 ? 48 : 96, indeo4 ? 32 : 64, 4, 2, true},
        {indeo4, 40, 20, 0, 4, 3, false, true, indeo4},
    };
}

}  // namespace

TARNEK_FUZZ_SEEDS(cinepak_fuzz) {
    Bytes seed = {15, 15};
    // Kept in a variable so that begin and end belong to the same vector.
    const Bytes frames = fuzz::join_frames(cinepak_frames());
    seed.insert(seed.end(), frames.begin(), frames.end());
    return {seed};
}

TARNEK_FUZZ_SEEDS(indeo4_fuzz) {
    fuzz::Seeds seeds;
    for (const auto& o : indeo_options(true)) seeds.push_back(fuzz::join_frames(testkit::indeo::random_sequence(o)));
    return seeds;
}

TARNEK_FUZZ_SEEDS(indeo5_fuzz) {
    fuzz::Seeds seeds;
    for (const auto& o : indeo_options(false)) seeds.push_back(fuzz::join_frames(testkit::indeo::random_sequence(o)));
    return seeds;
}

TARNEK_FUZZ_SEEDS(avi_fuzz) {
    // 6 x 4 pixels of 3 bytes make 72. A row is 18 bytes, not a multiple of the 4 that DIB rows
    // are aligned to, so this width brings in row padding.
    Bytes rgb(6 * 4 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
    const Bytes dib = testkit::dib_frame(rgb, 6, 4, true);
    // Each header's size and fourcc must suit the frames behind it, as 16 x 16 does for
    // cinepak_frames.
    return {
        // Empty chunks of the largest picture: refused, as its data cannot justify it.
        testkit::make_avi({4096, 4096, testkit::fourcc("cvid"), 24, {}}, std::vector<Bytes>(200, Bytes{})),
        // Empty chunks of a 1024 x 1024 picture: each repeats the one before.
        testkit::make_avi({1024, 1024, testkit::fourcc("cvid"), 24, {}}, std::vector<Bytes>(200, Bytes{})),
        testkit::make_avi({6, 4, 0, 24, {}}, {dib, {}, dib}),
        testkit::make_avi({16, 16, testkit::fourcc("cvid"), 24, {}}, cinepak_frames()),
        testkit::make_avi({32, 16, testkit::indeo::fourcc(true), 24, {}}, testkit::indeo::random_sequence({true, 32, 16, 0, 2, 4})),
        testkit::make_avi({32, 16, testkit::indeo::fourcc(false), 24, {}}, testkit::indeo::random_sequence({false, 32, 16, 0, 2, 5})),
    };
}
