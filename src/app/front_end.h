#pragma once
// The program: start-up, the choice of what starts, and the shutdown. The
// loops and the frame step are frame_step.h's.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/game_view.h"
#include "app/launch.h"
#include "app/menu_hooks.h"
#include "app/model_preview.h"
#include "app/platform.h"
#include "app/render_options.h"
#include "app/run_observer.h"
#include "app/run_options.h"
#include "app/settings.h"
#include "app/step_times.h"
#include "app/test_drivers.h"
#include "audio/mixer.h"
#include "game/world/world.h"
#include "render/actor_meshes.h"
#include "render/overlay.h"
#include "render/particles/particle_renderer.h"
#include "render/render_options.h"
#include "ui/app_manager.h"

namespace app {

// Runs the program on its command line; returns the process exit code.
int run(int argc, const char* const* argv);

// What window runs draw with besides the game view, made once the GL
// context exists.
struct FrontRenderers {
    // The menus' draw items and, while no arena is shown, the world's primitives.
    render::OverlayRenderer overlay;
    // A render-to-texture view's 256 x 256 target, made at the first request
    // for its image and kept while the image object lives; keyed by the
    // image's handle.
    struct RenderTarget {
        unsigned framebuffer = 0;
        unsigned texture = 0;
        unsigned depth = 0;  // depth and stencil
    };
    std::map<std::uint32_t, RenderTarget> targets;
    // The GUI scene's meshes (its GUI-layer objects and the main doors) and
    // particles, with their own caches, draw order and ranks.
    render::ActorMeshRenderer meshes;
    render::ParticleRenderer particles;
    // The model picker's 3D view.
    std::unique_ptr<ModelPreview> preview;
};

// Everything a run builds, in the order of creation; destroyed in reverse,
// except that the platform (window, context, windowing library) goes first.
struct FrontEnd {
    RunOptions options;
    std::unique_ptr<Platform> platform;
    // The one sound output; its device stops before the platform goes, the
    // mixer itself after it (which puts a recording in place).
    std::unique_ptr<audio::Mixer> mixer;
    std::unique_ptr<RunObserver> observer;
    std::unique_ptr<game::World> world;
    std::unique_ptr<game::ui::AppManager> apps;
    std::unique_ptr<MenuHooks> menus;
    Settings saved;
    Settings startup;
    std::unique_ptr<RegistrySaver> saver;  // interactive runs
    render::RenderOptions render;  // the renderer's options in force
    std::unique_ptr<GameView> view;
    std::unique_ptr<TestDrivers> drivers;
    std::unique_ptr<game::NetGame> net;
    bool joined = false;  // a client session has started
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<FrontRenderers> gl;  // window runs, once the context exists

    // Loop state.
    // Frame numbers. F counts the steps done. Every driver and trace names a
    // step by F before it, 0 for the first step, in every run mode: MOUSE,
    // HOLD, the test drivers, the network trace, the state trace and the
    // screen lines. Window runs draw after F has advanced and hand their
    // test drivers `step`. Only the screenshot images count the steps done:
    // SHOTS=1 is the picture after the first step (step 0).
    std::int32_t frame = 0;
    std::int32_t step = 0;  // the number of the step taken last
    bool first_step = true;
    long long step_wall_ms = 0;  // system clock ms when the last step read its time
    StepTimes step_times;        // how long the headless steps took
    double render_clock = 0.0;  // ms of the platform's clock at the last render-time advance
    std::map<const game::GameObject*, std::string> shown;  // screen texts printed last
    double audio_carry = 0.0;  // the fraction of a sound frame the off-line mix owes

    FrontEnd() = default;
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;
    ~FrontEnd();
};

// The start-up after the options are read: the platform and the observer
// (unless given), the world, the application manager, the settings, the
// game view and the hooks, then the choice of what starts. 0 when a loop is
// to follow, else the exit code.
int prepare_run(FrontEnd& fe);

// After the window and its context exist: the GL entry points through the
// platform (a missing one: "OpenGL 4.1 is required; update your graphics
// driver"), the context's version (below 4.1: "OpenGL 4.1 is required:
// ..."), the game view's GL set-up and the front end's renderers.
void start_gl(FrontEnd& fe);

// The real-time accounting of the interactive loop: milliseconds build up and
// a step is due from 20 ms on, at most 2000 ms, the fraction carried.
class StepClock {
public:
    // Adds elapsed real time; answers the step to take, 0 for none.
    std::uint32_t advance(double elapsed_ms);
    double carried() const { return accumulator_; }

private:
    double accumulator_ = 0.0;
};

}  // namespace app
