#pragma once
// The sample drawn as a screenshot run draws it, in the test's own process
// on the test kit's GL context (it stands for the run's window and its
// off-screen framebuffer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/frame_draw.h"
#include "app/frame_step.h"
#include "app/front_end.h"
#include "app/sound_step.h"
#include "game/session/session_life.h"
#include "render/gl.h"
#include "testkit/context_platform.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace drawn {


inline std::size_t resident_kb() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

struct Live {
    std::size_t gl[7] = {};
    friend bool operator==(const Live&, const Live&) = default;
};

inline Live live(const testkit::GlCounter& counter) {
    Live l;
    for (int k = 0; k < 7; ++k) l.gl[k] = counter.live(testkit::GlKind(k));
    return l;
}

inline std::string text(const Live& l) {
    std::string s;
    for (std::size_t n : l.gl) s += std::to_string(n) + " ";
    return s + "(buffers, arrays, framebuffers, renderbuffers, textures, programs, shaders)";
}

// The sample drawn as a screenshot run draws it, on the test kit's context.
struct DrawnSample {
    testkit::TempDir dir;
    app::FrontEnd fe;
    std::unique_ptr<testkit::Framebuffer> target;
    GLuint target_name = 0;  // the run's framebuffer, bound for the whole run

    explicit DrawnSample(int width = 320, int height = 240) {
        testkit::gl();
        testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
        fe.options.command.data_folder = (dir.path() / "data").string();
        fe.options.command.frames = 1 << 30;
        fe.options.command.match = "Sample Duel";
        fe.options.world.all_ai = true;
        fe.options.command.screenshot = (dir.path() / "shot.png").string();
        fe.platform = std::make_unique<testkit::ContextPlatform>(width, height);
        testing::internal::CaptureStdout();
        EXPECT_EQ(app::prepare_run(fe), 0);
        target = std::make_unique<testkit::Framebuffer>(width, height);
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        target_name = GLuint(bound);
        app::start_gl(fe);
        app::start_sound(fe);
        testing::internal::GetCapturedStdout();
    }
    ~DrawnSample() { fe.gl.reset(); }

    void frames(int n) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; ++i) {
            app::step_frame(fe, 20);
            app::draw_frame(fe);
            glFlush();  // as the screenshot run's loop does
        }
        glFinish();
        testing::internal::GetCapturedStdout();
    }
    // Ends the match and launches it again: new fighters, their models anew.
    void new_match() {
        game::destroy_all_sessions(*fe.world);
        frames(2);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(fe.launcher->launch(*app::find_master(fe.world->data, "Sample Duel"), true));
        testing::internal::GetCapturedStdout();
    }
};

}  // namespace drawn
