// The frame's render-to-texture views: a script's request draws the game
// view from its camera into the image's own 256 x 256 target (written as
// DIR/capture-F.png with TARNEK_DEBUG_CAPTURE), the frame ends on the
// framebuffer it began on (the screenshot run's, never the window's), and
// the target goes with its image object.
#include <cstdlib>

#include "drawn_sample.h"
#include "testkit/screenshot.h"

namespace {

using namespace drawn;

game::GameObject* live_named(game::World& w, const std::string& name) {
    for (game::GameObject& o : w.objects)
        if (!o.destroyed && o.name == name) return &o;
    return nullptr;
}

TEST(RenderViews, ARequestDrawsIntoItsImagesTargetAndTheFrameEndsOnTheRunsFramebuffer) {
    DrawnSample s;
    s.frames(2);
    game::World& w = *s.fe.world;
    ASSERT_FALSE(s.fe.view->arena_key.empty()) << "views are drawn only while an arena is shown";
    game::GameObject* image = live_named(w, "RobotB");  // any live object stands for the image
    game::GameObject* camera = live_named(w, "Camera");
    ASSERT_TRUE(image && camera);
    testkit::TempDir dir;
    ASSERT_EQ(setenv("TARNEK_DEBUG_CAPTURE", dir.path().c_str(), 1), 0);
    testkit::GlCounter counter;

    testing::internal::CaptureStderr();
    w.renderer->capture(image->handle, camera->handle);
    s.frames(1);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("TARNEK_DEBUG_CAPTURE");

    const std::string path = (dir.path() / ("capture-" + std::to_string(s.fe.frame) + ".png")).string();
    EXPECT_NE(err.find("capture " + path + " from Camera\n"), std::string::npos) << err;
    const std::optional<testkit::Picture> picture = testkit::read_png(path);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 256);
    EXPECT_EQ(picture->height, 256);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), s.target_name) << "the view rebinds the run's framebuffer, not the default one";
    EXPECT_EQ(counter.live(testkit::GlKind::Framebuffer), 1u);
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 1u);
    EXPECT_TRUE(s.fe.view->captures.empty());

    // Kept frame after frame while the image lives; gone with it.
    w.renderer->capture(image->handle, camera->handle);
    s.frames(1);
    EXPECT_EQ(counter.live(testkit::GlKind::Framebuffer), 1u);
    w.destroy(image);
    s.frames(2);
    EXPECT_EQ(counter.live(testkit::GlKind::Framebuffer), 0u);
    EXPECT_EQ(counter.live(testkit::GlKind::Renderbuffer), 0u);
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 0u);
}

TEST(RenderViews, ARequestWithoutAnArenaOrALiveCameraIsDropped) {
    DrawnSample s;
    s.frames(2);
    game::World& w = *s.fe.world;
    testkit::GlCounter counter;
    w.renderer->capture(live_named(w, "RobotB")->handle, 0xFFFFFFu);
    s.frames(1);
    EXPECT_EQ(counter.live(testkit::GlKind::Framebuffer), 0u);
    EXPECT_TRUE(s.fe.view->captures.empty()) << "dropped, not kept for a later frame";
}

}  // namespace
