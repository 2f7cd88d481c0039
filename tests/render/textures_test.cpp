/*
 * Checks the texture code in two layers: pixel and size arithmetic that needs no GL, then uploads
 * that are verified by querying a live context. Tests of the second layer encode objects with a
 * builder, add them to the fixture's world and ask for textures by file and object index. Texture
 * names belong to the caller's cache, while video frames, cube maps and alpha answers sit in
 * tables of the world, so one video can serve several caches. Switches are set without naming a
 * context, so the fixture resets them around each test, and a test that needs one sets it before
 * it makes its textures.
 */
#include "render/textures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "render/context.h"
#include "render/gl.h"
#include "render/switches.h"
#include "render/world_tables.h"
#include "testkit/avi_writer.h"
#include "testkit/command.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/lighting_builders.h"
#include "testkit/render_builders.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Three bytes make one pixel with alpha 255, and a remainder is dropped: of seven bytes the last
// is ignored, and two bytes alone give no pixel.
TEST(TexturePixels, RgbToRgbaTakesWholePixels) {
    const struct {
        Bytes rgb, rgba;
    } cases[] = {
        {{}, {}},
        {{1, 2}, {}},
        {{1, 2, 3}, {1, 2, 3, 255}},
        {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 255, 4, 5, 6, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(render::rgb_to_rgba(c.rgb), c.rgba);
}

// Each side is halved by integer division and held at 1 until both sides are 1. 256 x 64 therefore
// has nine levels: the height reaches 1 after six halvings and waits there for the width, which
// needs eight.
TEST(TexturePixels, TheLevelChainOfAVideoFrame) {
    using Sizes = std::vector<std::pair<int, int>>;
    EXPECT_EQ(render::level_sizes(256, 64, true),
              (Sizes{{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}));
    EXPECT_EQ(render::level_sizes(256, 64, false), (Sizes{{256, 64}}));
    EXPECT_EQ(render::level_sizes(1, 1, true), (Sizes{{1, 1}}));
    EXPECT_EQ(render::level_sizes(3, 1, true), (Sizes{{3, 1}, {1, 1}}));

    // 2 x 2 means, rounded to nearest; 3 x 2 halves to 1 x 1 from the first two columns.
    const Bytes level = {0, 0, 0, 255, 10, 20, 30, 255, 100, 0, 0, 0, 1, 1, 1, 1, 3, 3, 3, 3, 200, 0, 0, 0};
    // The four pixels averaged are 0 and 1 of the first row and 3 and 4 of the second. Red is (0 +
    // 10 + 1 + 3) / 4 = 3.5 and becomes 4, so halves go up; alpha is 514 / 4 = 128.5 and becomes
    // 129. The third column, 100 and 200, has no partner and must not leak into the result.
    EXPECT_EQ(render::halve_rgba(level, 3, 2), (Bytes{4, 6, 9, 129}));
    // A side of 1 stays 1: the pixels of the one row are paired.
    EXPECT_EQ(render::halve_rgba({10, 0, 0, 0, 21, 0, 0, 0}, 2, 1), (Bytes{16, 0, 0, 0}));
}

// A setting d is used as the base level only while both sides shifted right by d are still at
// least 1; otherwise the base falls back to 0, not to the nearest usable level. For 8 x 2, d = 1
// leaves 4 x 1 and is kept, while d = 2 would leave a height of 0.
TEST(TexturePixels, DetailBaseLevels) {
    const struct {
        int width, height, d, base;
    } cases[] = {
        {64, 64, 2, 2}, {8, 2, 2, 0}, {8, 2, 1, 1}, {64, 64, 0, 0},
        // Settings outside 0 to 31 are clamped: never a shift by a negative or 32 and more.
        {64, 64, -3, 0}, {64, 64, 40, 0}, {1 << 30, 1 << 30, 40, 0}, {1 << 30, 1 << 30, 30, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render::detail_base_level(c.width, c.height, c.d), c.base) << c.width << "x" << c.height << " d " << c.d;
}

// The limit is the budget divided by width x height x 3 bytes, rounded down but at least 1. A 4 x
// 4 frame takes 48 bytes, so 144 bytes hold three.
TEST(TexturePixels, VideoFramesFitTheirBudget) {
    EXPECT_EQ(render::video_frame_limit(256, 64, 256u << 20), std::size_t(256u << 20) / (256 * 64 * 3));
    EXPECT_EQ(render::video_frame_limit(8192, 8192, 256u << 20), 1u);  // one frame is always kept
    EXPECT_EQ(render::video_frame_limit(4, 4, 48 * 3), 3u);
    // The byte size of this frame does not fit in 64 bits, so the limit has to come out as 1 even
    // for sides as extreme as a header can state.
    EXPECT_EQ(render::video_frame_limit(0xFFFFFFFFu, 0x7FFFFFFFu, 256u << 20), 1u);
}

// ---- with GL ---------------------------------------------------------------------------

// A one-colour RGB frame of a DIB video.
Bytes frame(int width, int height, std::uint8_t red) {
    Bytes rgb;
    // Green and blue stay 0, so the red of a single texel is enough to tell which frame was
    // uploaded.
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {red, 0, 0});
    return testkit::dib_frame(rgb, std::uint32_t(width), std::uint32_t(height), true);
}

// Gives each test a GL context, default switches, an empty world and a cache that is released
// afterwards. Further caches that a test creates are not known here, so the test has to release
// those itself.
class Textures : public ::testing::Test {
protected:
    Textures() {
        // Asked for before anything else, because making textures and reading them back both need
        // a current context.
        testkit::gl();
        render::set_switches({});
        cx_.world = &world.world();
    }
    // The textures are released while cx_.world is still set: releasing a cache also takes its
    // video textures off the world's animated list, and the world's own textures are freed after
    // that.
    ~Textures() override {
        render::release_textures(cx_, cache);
        render::release_world_textures(cx_, world.world());
        cx_.world = nullptr;
        // Without this reset, a small video budget or a dump folder set by one test would carry
        // over into the next.
        render::set_switches({});
    }

    // A video of `frames` frames whose red is 10 x the frame number.
    qb::ObjectRef video(testkit::ObjectsBuilder& b, const qb::ObjectsFile*& file, int frames, int width = 256,
                        int height = 64, bool mipmapped = true) {
        std::vector<Bytes> chunks;
        // The red values stay distinct up to frame 25, which is 250; frame 26 would wrap around to
        // 4 in the byte.
        for (int k = 0; k < frames; ++k) chunks.push_back(frame(width, height, std::uint8_t(10 * k)));
        testkit::AviVideoFormat format;
        format.width = std::uint32_t(width);
        format.height = height;
        const Bytes avi = testkit::make_avi(format, chunks);
        const auto o = b.add("Clip", "Image\\AVI")
                           .contents(testkit::avi_image_contents(
                               testkit::ImageHeader{}.width(width).height(height).mipmapped(mipmapped), avi));
        // The caller gets the file through the reference parameter, and the returned object
        // reference points to the same file. Both depend on the fixture's world staying alive.
        file = &world.add("video", b);
        return {file, o.index()};
    }

    static GLint parameter(unsigned texture, GLenum name) {
        // Starts at -1 so that a query that fails and writes nothing is not mistaken for level 0.
        // The texture stays bound afterwards.
        GLint value = -1;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        return value;
    }
    // Red of the first texel of level 0.
    static int red(unsigned texture, int width, int height) {
        // GL writes the whole of level 0 into this buffer, so width and height must be the
        // texture's real size. With four bytes per texel, rows need no padding under GL's default
        // pack alignment.
        std::vector<std::uint8_t> pixels(std::size_t(width * height * 4));
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels[0];
    }

    // Declared before the context and the cache so that it is destroyed after them; cx_.world
    // points into it.
    testkit::DataWorld world;
    render::Context cx_;
    render::TextureCache cache;
};

// The first texture is still alive when the second cache asks for the same image, and GL does not
// hand out a name that is in use. Different names therefore prove that a separate texture was
// made.
TEST_F(Textures, ACacheAnswersTheSameNameWithoutReadingAgain) {
    testkit::ObjectsBuilder b;
    const auto grey = testkit::add_solid_image(b, "Grey", 4, 4, {128, 128, 128, 255});
    const auto empty = b.add("Empty", "Image\\Standard").contents(testkit::ImageHeader{}.width(4).height(4).bytes());
    const qb::ObjectsFile& file = world.add("t", b);
    const qb::ObjectRef image{&file, grey.index()};

    const unsigned first = render::texture_of(cx_, cache, image);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(render::texture_of(cx_, cache, image), first);
    render::TextureCache other;
    const unsigned second = render::texture_of(cx_, other, image);
    EXPECT_NE(second, first);  // another cache reads the image again
    // The fixture releases only its own cache, so this one has to be emptied before it goes out of
    // scope.
    render::release_textures(cx_, other);

    EXPECT_EQ(render::texture_of(cx_, cache, {&file, empty.index()}), 0u);  // no planes
    EXPECT_EQ(cache.at({&file, empty.index()}), 0u);                   // kept as failed
    EXPECT_EQ(render::texture_of(cx_, cache, {}), 0u);  // no object: not kept
    // The two entries are Grey and the failed Empty; the null reference added none.
    EXPECT_EQ(cache.size(), 2u);
}

// An image that cannot be read is drawn without its texture, as before, and
// says so once, naming its object (and its file, which the test's files
// added as bytes have not), as a data error of the world.
TEST_F(Textures, AnImageThatCannotBeReadIsSaidOnceAndCounted) {
    testkit::ObjectsBuilder b;
    b.add("Torn", "Image\\Standard").contents(testkit::Bytes{1, 2, 3});
    const qb::ObjectsFile& file = world.add("t", b);
    const qb::ObjectRef torn{&file, 0};
    testing::internal::CaptureStderr();
    // A repeat in the first cache is answered by its stored 0. The second cache, the bump map and
    // the alpha query do not have that entry, so they show that the single report holds across all
    // these paths.
    render::TextureCache other;
    EXPECT_EQ(render::texture_of(cx_, cache, torn), 0u);
    EXPECT_EQ(render::texture_of(cx_, cache, torn), 0u);
    EXPECT_EQ(render::texture_of(cx_, other, torn), 0u);
    EXPECT_EQ(render::bump_texture(cx_, torn), 0u);
    EXPECT_FALSE(render::image_has_alpha(cx_, torn));
    const std::string err = testing::internal::GetCapturedStderr();
    // Two of the three bytes are consumed before a four-byte field is read at offset 2, which
    // would need six bytes in total.
    EXPECT_EQ(err, "error: Torn: Contents: read of 4 bytes at 2 exceeds size 3\n");
    EXPECT_EQ(world.world().read_errors(), 1u);
}

TEST_F(Textures, AMipmappedVideoUploadsEveryLevel) {
    testkit::ObjectsBuilder b;
    const qb::ObjectsFile* file = nullptr;
    const qb::ObjectRef clip = video(b, file, 4);
    const unsigned texture = render::texture_of(cx_, cache, clip);
    ASSERT_NE(texture, 0u);
    // Nine levels are numbered 0 to 8, and 256 >> 8 is 1.
    EXPECT_EQ(parameter(texture, GL_TEXTURE_MAX_LEVEL), 8);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    GLint w = 0, h = 0;
    // Asking for the size of the last level shows that it was really uploaded: a level never
    // specified reports a width and height of 0.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 8, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 8, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(1, 1));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The frame is the phase times the frame count, rounded down: with four frames, 0.9 gives 3.6 and
// so frame 3, red 30. A phase below 0, or of 1 and more, gives frame 0 and neither wraps nor holds
// the last frame.
TEST_F(Textures, VideoTexturesFollowTheirPhase) {
    testkit::ObjectsBuilder b;
    const qb::ObjectsFile* file = nullptr;
    const qb::ObjectRef clip = video(b, file, 4, 8, 4);
    const unsigned texture = render::texture_of(cx_, cache, clip);
    ASSERT_NE(texture, 0u);
    // A second cache makes its own texture of the same clip, and both names are registered under
    // one key in the world's animated table.
    render::TextureCache other;
    const unsigned second = render::texture_of(cx_, other, clip);
    const render::ImageKey key{clip.file, clip.index};
    // Neighbouring cases expect different frames, so an update that uploaded nothing would show up
    // as the red of the case before.
    const struct {
        const char* name;
        std::map<render::ImageKey, float> phases;
        int red;
    } cases[] = {
        {"half way", {{key, 0.5f}}, 20},
        {"exactly 1 is frame 0", {{key, 1.0f}}, 0},
        {"just below 1", {{key, 0.9f}}, 30},
        {"negative is frame 0", {{key, -0.25f}}, 0},
        {"the last frame", {{key, 0.75f}}, 30},
        {"no phase is frame 0", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        render::update_animated_textures(cx_, c.phases);
        EXPECT_EQ(red(texture, 8, 4), c.red);
        EXPECT_EQ(red(second, 8, 4), c.red);  // every cache's texture moves together
    }
    // A released cache's texture is no longer advanced.
    render::release_textures(cx_, other);
    // Releasing the other cache must take exactly its own name off the list and leave the entry in
    // place for the texture that is still in use.
    EXPECT_EQ(render::world_tables(world.world()).animated.at(key).textures, std::vector<unsigned>{texture});
    render::update_animated_textures(cx_, {{key, 0.5f}});
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A long video at a large size would keep gigabytes of decoded frames: past
// its budget a video holds its last decoded frame.
TEST_F(Textures, AVideoKeepsNoMoreFramesThanItsBudget) {
    render::Switches s;
    s.video_bytes = 8 * 4 * 3 * 2;  // two frames of 8 x 4
    // The budget is applied when the clip is decoded, so it has to be in force before texture_of
    // is called.
    render::set_switches(s);
    testkit::ObjectsBuilder b;
    const qb::ObjectsFile* file = nullptr;
    const qb::ObjectRef clip = video(b, file, 4, 8, 4);
    testing::internal::CaptureStderr();
    const unsigned texture = render::texture_of(cx_, cache, clip);
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(trace, "[avi] Clip: 2 of 4 frames decoded; later frames hold the last one\n");
    EXPECT_EQ(render::world_tables(world.world()).animated.begin()->second.frames.size(), 2u);
    render::update_animated_textures(cx_, {{{clip.file, clip.index}, 0.75f}});
    // Phase 0.75 asks for frame 3 of the four, but only frames 0 and 1 were kept. The last one
    // kept is shown, with red 10.
    EXPECT_EQ(red(texture, 8, 4), 10);
}

TEST_F(Textures, TextureDetailSetsTheBaseLevel) {
    testkit::ObjectsBuilder b;
    const auto small = testkit::add_solid_image(b, "Small", 8, 2, {1, 2, 3, 255}, false, true, true);
    const auto large = testkit::add_solid_image(b, "Large", 64, 64, {1, 2, 3, 255}, false, true, true);
    const auto plain = testkit::add_solid_image(b, "Plain", 64, 64, {1, 2, 3, 255});
    const qb::ObjectsFile& file = world.add("t", b);
    render::RenderOptions options;
    // An alias of the field that the context reads through its options pointer, so assigning to it
    // is all that is needed before apply_texture_detail.
    std::int32_t& setting = options.mip_map;
    setting = 2;
    cx_.options = &options;
    const unsigned s = render::texture_of(cx_, cache, {&file, small.index()});
    const unsigned l = render::texture_of(cx_, cache, {&file, large.index()});
    const unsigned p = render::texture_of(cx_, cache, {&file, plain.index()});
    EXPECT_EQ(parameter(s, GL_TEXTURE_BASE_LEVEL), 0);  // 2 >> 2 is 0
    EXPECT_EQ(parameter(l, GL_TEXTURE_BASE_LEVEL), 2);
    EXPECT_EQ(parameter(p, GL_TEXTURE_BASE_LEVEL), 0);  // not registered

    // Setting 6 still leaves 64 >> 6 = 1 for the large image but nothing for the small one. 1000
    // is clamped to 31, which shifts 64 down to 0, so the base is 0. The final case puts the large
    // image back at 2, the value the check after forgetting relies on.
    const struct {
        std::int32_t setting;
        int small, large;
    } cases[] = {{1, 1, 1}, {-7, 0, 0}, {6, 0, 6}, {1000, 0, 0}, {2, 0, 2}};
    for (const auto& c : cases) {
        setting = c.setting;
        render::apply_texture_detail(cx_);
        EXPECT_EQ(parameter(s, GL_TEXTURE_BASE_LEVEL), c.small) << c.setting;
        EXPECT_EQ(parameter(l, GL_TEXTURE_BASE_LEVEL), c.large) << c.setting;
    }
    // A forgotten texture is left alone.
    render::forget_detail_texture(cx_, l);
    // Setting 0 would move a registered texture to base level 0, so the 2 that remains on the
    // large one shows it is no longer tracked.
    setting = 0;
    render::apply_texture_detail(cx_);
    EXPECT_EQ(parameter(l, GL_TEXTURE_BASE_LEVEL), 2);
    EXPECT_EQ(parameter(s, GL_TEXTURE_BASE_LEVEL), 0);
}

TEST_F(Textures, CubeBumpAndAlphaAreKeptPerWorld) {
    testkit::ObjectsBuilder b;
    std::vector<std::optional<testkit::Ref>> faces;
    for (int i = 0; i < 6; ++i) {
        const auto face = testkit::add_solid_image(b, "Face" + std::to_string(i), 2, 2, {std::uint8_t(i), 0, 0, 255});
        faces.push_back(testkit::Ref::local(face.index()));
    }
    const auto cube = b.add("Cube", "Image\\CubeEnvironment").links(testkit::cube_links(faces));
    // The links of Cube are already encoded, so dropping a face here affects only Five, which then
    // lacks its sixth face and cannot become a cube map.
    faces.pop_back();
    const auto five = b.add("Five", "Image\\CubeEnvironment").links(testkit::cube_links(faces));
    const auto clear = testkit::add_solid_image(b, "Clear", 2, 2, {1, 2, 3, 4}, true);
    // Planes 6 and 7 are what sets this image apart for bump_texture; Clear is built without them
    // and yields 0.
    const auto bumpy = testkit::add_image(b, "Bumpy", testkit::ImageHeader{}.width(2).height(2).mipmapped(true),
                                          testkit::ImagePlanes{}.planes({{0, Bytes(4, 9)}, {6, Bytes(4, 1)}, {7, Bytes(4, 2)}}));
    const qb::ObjectsFile& file = world.add("t", b);

    const testkit::GlCounter counter;
    EXPECT_NE(render::cube_texture(cx_, {&file, cube.index()}), 0u);
    EXPECT_EQ(render::cube_texture(cx_, {&file, five.index()}), 0u);
    render::WorldTables& tables = render::world_tables(world.world());
    EXPECT_EQ(tables.cube.at({&file, five.index()}), 0u);  // the 0 is kept
    EXPECT_TRUE(render::image_has_alpha(cx_, {&file, clear.index()}));
    EXPECT_FALSE(render::image_has_alpha(cx_, {&file, cube.index()}));
    EXPECT_NE(render::bump_texture(cx_, {&file, bumpy.index()}), 0u);
    EXPECT_EQ(render::bump_texture(cx_, {&file, clear.index()}), 0u);
    // One cube map and one bump map. The alpha queries, the failed cube and the image without bump
    // planes must leave no texture behind.
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 2u);

    // Another world has tables of its own.
    testkit::DataWorld other;
    EXPECT_TRUE(render::world_tables(other.world()).alpha.empty());
    // Without a world nothing is kept and no cube or bump map is made.
    cx_.world = nullptr;
    // Asked for the very cube that was made above, so the 0 comes from the absent world and not
    // from the image.
    EXPECT_EQ(render::cube_texture(cx_, {&file, cube.index()}), 0u);
    EXPECT_TRUE(render::image_has_alpha(cx_, {&file, clear.index()}));
    // Put back so that the release below and the fixture's teardown work on the world that holds
    // the tables.
    cx_.world = &world.world();

    render::release_world_textures(cx_, world.world());
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 0u);
    // The tables must be emptied along with the textures: a name left behind would be handed out
    // again after its deletion, and the fixture's destructor releases this world a second time.
    EXPECT_TRUE(render::world_tables(world.world()).cube.empty());
}

// Names from the data serve only as file names inside the dump folder.
TEST_F(Textures, DumpedTexturesStayInTheirFolderAsValidPngs) {
    if (!testkit::require_tool("pngcheck")) return;
    testkit::TempDir dir;
    const std::filesystem::path folder = dir.path() / "dumps";
    std::filesystem::create_directories(folder);
    render::Switches s;
    s.dump_textures = folder.string();
    // The file is written while the texture is being made, so the folder has to be set before the
    // first texture_of.
    render::set_switches(s);
    testkit::ObjectsBuilder b;
    std::vector<std::uint32_t> images;
    for (const char* name : {"Plain", "../Up", "..\\Back", "a/b/Deep", ".."})
        images.push_back(testkit::add_solid_image(b, name, 3, 2, {200, 100, 50, 255}).index());
    const qb::ObjectsFile& file = world.add("t", b);
    for (const std::uint32_t i : images) EXPECT_NE(render::texture_of(cx_, cache, {&file, i}), 0u);

    std::vector<std::string> written;
    // The walk starts one level above the dump folder, so a file that climbed out through "../"
    // would be listed too. The paths are sorted because directory iteration has no fixed order.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        written.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
    std::sort(written.begin(), written.end());
    // A name with a parent-folder part is not dumped at all; the textures are made all the same.
    EXPECT_EQ(written, (std::vector<std::string>{"dumps", "dumps/Deep.png", "dumps/Plain.png"}));
    for (const char* name : {"Deep.png", "Plain.png"})
        EXPECT_TRUE(testkit::capture("pngcheck -q " + testkit::shell_quote((folder / name).string())))
            << name << " is not a valid PNG";
}

}  // namespace
