#include "app/frame_draw.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/frame_step.h"
#include "app/gui_scene.h"
#include "app/scripted_input.h"
#include "data/platform.h"
#include "data/switches.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/matrix.h"
#include "render/png.h"

namespace app {

namespace {

constexpr int kViewSize = 256;

void make_target(FrontRenderers::RenderTarget& t) {
    glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kViewSize, kViewSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    tarnek_glGenRenderbuffers(1, &t.depth);
    tarnek_glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    tarnek_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kViewSize, kViewSize);
    tarnek_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    tarnek_glGenFramebuffers(1, &t.framebuffer);
    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    tarnek_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    tarnek_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
}

void free_target(FrontRenderers::RenderTarget& t) {
    tarnek_glDeleteFramebuffers(1, &t.framebuffer);
    tarnek_glDeleteRenderbuffers(1, &t.depth);
    glDeleteTextures(1, &t.texture);
    t = {};
}

// "DIR/capture-F.png" of the view just drawn; a file that cannot be written
// says so and is not claimed.
void write_capture(const char* folder, std::int32_t frame, const game::GameObject& camera) {
    const std::string path = std::string(folder) + "/capture-" + std::to_string(frame) + ".png";
    try {
        glu::write_png(path, kViewSize, kViewSize, glu::read_rgba(kViewSize, kViewSize).data(), true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return;
    }
    std::fprintf(stderr, "capture %s from %s\n", path.c_str(), camera.name.c_str());
}

// The scripts' render-to-texture requests of the last step, each drawn by
// the game view from its camera into its image's target while an arena is
// shown; the others are dropped. Each view ends on the framebuffer the
// frame was drawn into (the screenshot run's own, not the hidden window's).
void render_views(FrontEnd& fe, int width, int height, bool arena_shown) {
    game::World& w = *fe.world;
    GameView& view = *fe.view;
    const std::vector<GameView::Capture> requests = std::move(view.captures);
    view.captures.clear();
    GLint found = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &found);
    for (const GameView::Capture& c : requests) {
        game::GameObject* camera = w.object(c.camera);
        if (!arena_shown || !w.object(c.target) || !camera) continue;
        FrontRenderers::RenderTarget& target = fe.gl->targets[c.target];
        if (!target.framebuffer) make_target(target);
        tarnek_glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        view.camera_override = camera;
        view.draw(kViewSize, kViewSize, fe.frame, true);
        view.camera_override = nullptr;
        if (const char* folder = qb::switch_value(qb::Switch::kDebugCapture)) write_capture(folder, fe.frame, *camera);
        tarnek_glBindFramebuffer(GL_FRAMEBUFFER, GLuint(found));
        glViewport(0, 0, width, height);
    }
    for (auto it = fe.gl->targets.begin(); it != fe.gl->targets.end();) {
        if (w.object(it->first)) {
            ++it;
            continue;
        }
        free_target(it->second);
        it = fe.gl->targets.erase(it);
    }
}

// The menus asked for a picture of the frame: into the pictures folder,
// "snapshot PATH" on success, the reason on failure.
void take_snapshot(int width, int height) {
    const std::vector<std::uint8_t> pixels = glu::read_rgba(width, height);
    try {
        const std::filesystem::path path = write_snapshot(qb::pictures_dir(), std::time(nullptr), width, height,
                                                          pixels.data());
        std::printf("snapshot %s\n", path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snapshot failed: %s\n", e.what());
    }
}

}  // namespace

std::filesystem::path write_snapshot(const std::filesystem::path& folder, std::time_t now, int width, int height,
                                     const std::uint8_t* pixels) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "QRVTK Snapshot %Y-%m-%d %H-%M-%S", &local);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::path path = folder / (std::string(stamp) + ".png");
    for (int n = 2; std::filesystem::exists(path, error); ++n)
        path = folder / (std::string(stamp) + " (" + std::to_string(n) + ").png");
    glu::write_png(path.string(), width, height, pixels, true);
    return path;
}

std::array<float, 16> gui_view_projection() {
    const float projection[16] = {1.7320508f, 0, 0, 0, 0, 2.3094011f, 0, 0, 0, 0, -1.0002f, -1, 0, 0, -0.020002f, 0};
    const float eye[3] = {0.5f, 0.375f, 0.8660254f}, direction[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    float view[16];
    glu::look_view(view, eye, direction, up);
    std::array<float, 16> pv;
    glu::mul(pv.data(), projection, view);
    return pv;
}

void draw_frame(FrontEnd& fe) {
    if (!fe.gl) {
        test_drivers(fe);
        return;
    }
    game::World& w = *fe.world;
    const bool screenshot = fe.options.mode() == RunMode::kScreenshot;
    // The viewport is the whole drawable.
    const auto [width, height] = fe.platform->drawable_size();
    glViewport(0, 0, width, height);
    bool arena_shown = false;
    if (w.current_session) {
        fe.view->draw(width, height, fe.frame, screenshot);
        arena_shown = !fe.view->arena_key.empty();
    }
    test_drivers(fe);
    render_views(fe, width, height, arena_shown);
    draw_gui_scene(fe, width, height, arena_shown);
    glViewport(0, 0, width, height);
    if (fe.apps->snapshot) {
        fe.apps->snapshot = false;
        take_snapshot(width, height);
    }
}

bool write_screenshots(FrontEnd& fe) {
    const RunConfig& c = fe.options.command;
    const bool last = fe.frame >= c.frames;
    std::string path;
    if (last) {
        path = c.screenshot;
    } else if (shot_listed(qb::switch_value(qb::Switch::kShots), fe.frame)) {
        path = c.screenshot + "-" + std::to_string(fe.frame) + ".png";
    }
    if (path.empty() || !fe.gl) return last;
    const auto [width, height] = fe.platform->drawable_size();
    // GL reads the bottom row first; the file wants the top row first. The
    // picture is what the window shows, which has no alpha: the blended
    // passes (the shadows darken alpha with colour) leave no trace in it.
    std::vector<std::uint8_t> rgba = glu::read_rgba(width, height);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    glu::write_png(path, width, height, rgba.data(), true);
    std::printf("wrote %s\n", path.c_str());
    return last;
}

}  // namespace app
