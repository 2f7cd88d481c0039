#include "app/front_end.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "app/frame_step.h"
#include "app/menu_volumes.h"
#include "app/replay.h"
#include "app/sound_step.h"
#include "app/stop_signals.h"
#include "data/file_bytes.h"
#include "data/platform.h"
#include "game/net/net_wire.h"
#include "game/record/record_port.h"
#include "game/session/session_life.h"
#include "game/world/descriptions.h"
#include "game/world/session_records.h"
#include "render/glu.h"
#include "render/mesh_program.h"
#include "render/shadows.h"
#include "ui/pages/pages.h"

namespace app {

namespace {

// 1: the run ends here with that code; 0: go on.
int choose_start(FrontEnd& fe) {
    const RunConfig& c = fe.options.command;
    if (!c.match.empty()) {
        std::optional<qb::ObjectRef> master = find_master(fe.world->data, c.match);
        if (!master) {
            std::fprintf(stderr, "no match named %s\n", c.match.c_str());
            return 1;
        }
        if (!fe.launcher->launch(*master, !c.hosting)) {
            // A launch that starts nothing is no run of that match.
            for (const auto& n : fe.apps->notifications) std::fprintf(stderr, "%s\n", n.text.c_str());
            return 1;
        }
        return 0;
    }
    if (!c.join.empty()) {
        std::string error;
        if (!join_game(*fe.world, *fe.net, c.port, c.join, "", &error)) {
            std::fprintf(stderr, "cannot join %s: %s\n", c.join.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    if (!c.replay.empty()) {
        std::string error;
        if (!replay_recording(*fe.world, c.replay, &error)) {
            std::fprintf(stderr, "cannot replay %s: %s\n", c.replay.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    // The first page is begun at once and shown once start-up is over.
    fe.apps->set_next(fe.apps->main_menu(), false);
    return 0;
}

// The GUI scene's fixed objects, made from the GUI file and entered on the
// menus' layer; the overlay, the backdrop and the main frame wait until a
// page shows them.
void make_gui_objects(FrontEnd& fe) {
    game::World& w = *fe.world;
    game::ui::AppManager& apps = *fe.apps;
    auto make = [&](const char* name) {
        game::GameObject* o = apps.construct(name);
        if (!o) return o;
        game::ui::mark_gui(o);
        w.enter_scene(o);
        return o;
    };
    make("V.Environment");
    apps.backdrop = make("V.Backdrop");
    apps.main_frame = make("V.MainFrame");
    apps.transition = make("V.MainDoors");
    apps.overlay = make("V.StandardSceneOverlay");
    for (game::GameObject* o : {apps.overlay, apps.backdrop, apps.main_frame}) apps.set_active(o, false);
}

// What the menus ask of the front end.
void install_menu_hooks(FrontEnd& fe) {
    game::World& w = *fe.world;
    game::ui::AppManager& apps = *fe.apps;
    apps.session_running = [&w] { return w.current_session && w.current_session->begun; };
    apps.leave_allowed = [] { return true; };
    apps.game_shown = [&fe] { return fe.world->current_session && !fe.view->arena_key.empty(); };
    apps.launch = [&fe](const qb::ObjectRef& master, bool single) { return fe.launcher->launch(master, single); };
    apps.join = [&fe](const std::string& address, const std::string& password, std::string* error) {
        return join_game(*fe.world, *fe.net, fe.options.command.port, address, password, error);
    };
    apps.replay = [&fe](const std::string& path) {
        // The list has closed by now: a recording that lists but cannot be
        // played says why rather than leave the player at the main menu untold.
        std::string error;
        if (replay_recording(*fe.world, path, &error)) return true;
        std::fprintf(stderr, "warning: cannot replay %s: %s\n", path.c_str(), error.c_str());
        return false;
    };
    Platform* p = fe.platform.get();
    apps.key_name = [p](int scancode) { return p->key_name(scancode); };
    // The renderer's options are the front end's; what the menus apply
    // reaches the renderers with the next frame.
    apps.render_option = [&fe](std::string_view key) {
        const std::int32_t* option = fe.render.option(key);
        return option ? *option : 0;
    };
    // High-quality geometry is the world's detail level as well.
    apps.apply_render = [&fe] {
        fe.render.apply(render::RenderOptions::from_settings(fe.world->settings));
        fe.world->set_high_detail(fe.render.high_quality_geometry != 0);
    };
}

// The network game with its three hooks, over the world's network port.
void make_net_game(FrontEnd& fe) {
    game::World& w = *fe.world;
    game::ui::AppManager& apps = *fe.apps;
    game::install_net_port(w);
    fe.net = std::make_unique<game::NetGame>(w);
    fe.net->notice = [&apps](const std::string& title, const std::string& text) {
        std::fprintf(stderr, "net: %s: %s\n", game::escaped(title).c_str(), game::escaped(text).c_str());
        apps.notify(title, text);
    };
    fe.joined = false;
    fe.net->joined = [&fe] {
        fe.joined = true;
        fe.apps->close_stack();
    };
    fe.net->left = [&fe] {
        game::destroy_all_sessions(*fe.world);
        fe.apps->close_stack();
        fe.apps->set_next(fe.apps->main_menu(), true);
    };
}

// The window as the settings ask: the screenshot run's hidden 1024 x 768,
// else the applied resolution, at least 320 x 240.
WindowSpec window_spec(const FrontEnd& fe) {
    WindowSpec window;
    if (fe.options.mode() == RunMode::kScreenshot) {
        window.hidden = true;
        return window;
    }
    const Settings& s = fe.world->settings;
    const render::RenderOptions options = render::RenderOptions::from_settings(s);
    window.width = std::max(320, options.resolution_x);
    window.height = std::max(240, options.resolution_y);
    auto full = s.find("Preferences\\Renderer\\Full Screen");
    window.fullscreen = full != s.end() && full->second == "1";
    return window;
}

void open_window(FrontEnd& fe) {
    Platform& p = *fe.platform;
    p.open_window(window_spec(fe));
    start_gl(fe);
    for (const auto& [width, height] : offered_sizes(p.display_modes(), p.window_size()))
        fe.apps->resolutions.push_back({width, height});
    start_sound(fe);
}

// An automated run whose data failed to read (a script's log line, the
// "error:" line of what a reader, a renderer, the menus or the sound passed
// over, or that of a file cut short under the program names each file)
// played something else than it was asked to: it has printed what it
// printed, and fails.
int automated_exit_code(const FrontEnd& fe) {
    const std::uint32_t errors = fe.world->data_errors + fe.world->data.read_errors() + qb::files_cut_short();
    if (errors == 0) return 0;
    std::fprintf(stderr, "error: %u data error%s while playing (named above)\n", errors, errors == 1 ? "" : "s");
    return 1;
}

int start(FrontEnd& fe, int argc, const char* const* argv) {
    std::optional<RunConfig> command = parse_command_line(argc, argv);
    if (!command) {
        std::fprintf(stderr, "usage: %s <Data dir> [--addon file.QBObjects] [--screenshot out.png --frames N]\n",
                     argc > 0 ? argv[0] : "tarnek");
        return 2;
    }
    fe.options = read_run_options(*command, process_environment, static_cast<std::uint32_t>(std::time(nullptr)));
    for (const std::string& warning : fe.options.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    install_stop_signals();
    if (int code = prepare_run(fe)) return code;
    const RunMode mode = fe.options.mode();
    if (mode == RunMode::kHeadless) {
        start_sound(fe);
        headless_loop(fe);
        const int code = automated_exit_code(fe);
        fe.mixer.reset();  // after the summaries; the recording goes in place
        return code;
    }
    open_window(fe);
    frame_loop(fe);
    // The window goes first (the sound device with it); a screenshot run
    // then reports, and the mixer goes.
    if (fe.mixer) fe.mixer->close_device();
    fe.view->release_gl();  // while the context is current
    fe.platform.reset();
    render::forget_mesh_program(fe.view->context);
    render::forget_shadow_program(fe.view->context);
    fe.observer->run_ended(*fe.world);
    const int code = mode == RunMode::kScreenshot ? automated_exit_code(fe) : 0;
    fe.mixer.reset();
    return code;
}

}  // namespace

int prepare_run(FrontEnd& fe) {
    const RunMode mode = fe.options.mode();
    if (!fe.platform) fe.platform = mode == RunMode::kHeadless ? make_headless_platform() : make_sdl_platform();
    if (!fe.observer) fe.observer = make_run_observer(mode);

    const std::string& folder = fe.options.command.data_folder;
    std::fprintf(stderr, "Loading game data from %s (this takes a while)...\n", folder.c_str());
    if (!std::filesystem::is_directory(folder)) throw std::runtime_error("no data folder " + folder);
    fe.world = std::make_unique<game::World>(folder, game::WorldLimits{}, fe.options.world);
    game::World& w = *fe.world;
    game::install_record_port(w);
    if (mode == RunMode::kInteractive) {
        Platform* p = fe.platform.get();
        const double zero = p->now_ms();
        w.realtime_clock = [p, zero] { return static_cast<std::uint32_t>(p->now_ms() - zero); };
    }
    fe.apps = std::make_unique<game::ui::AppManager>(w, game::ui::make_page_factory());
    fe.apps->system_time = [&w] { return w.realtime_clock ? w.realtime_clock() : w.frame * 20; };
    fe.menus = std::make_unique<MenuHooks>(w, *fe.apps, fe.options.command.choose);
    fe.menus->install();
    if (mode == RunMode::kInteractive) load_registry(w.settings, registry_path());
    game::migrate_lock_records(w.settings);
    if (fe.options.overrides) apply_overrides(w.settings, *fe.options.overrides);
    fe.apps->apply_settings();
    // The volumes reach the mixer and the music player through the world's
    // sound port, from start-up on.
    auto volumes = std::make_shared<MenuVolumes>();
    volumes->music = fe.apps->music_volume;
    volumes->sfx = fe.apps->sfx_volume;
    w.sound = volumes;
    fe.saved = w.settings;
    fe.startup = w.settings;
    if (mode == RunMode::kInteractive) fe.saver = std::make_unique<RegistrySaver>(registry_path(), fe.saved);
    make_gui_objects(fe);

    fe.render.start(w.settings);
    w.set_high_detail(fe.render.high_quality_geometry != 0);
    fe.view = std::make_unique<GameView>(w, fe.render);
    fe.view->wire_session();
    fe.drivers = std::make_unique<TestDrivers>(w, *fe.apps, fe.startup);
    make_net_game(fe);
    fe.drivers->peer_records = [&fe] {
        std::size_t n = 0;
        if (const game::NetSession* s = fe.net->session())
            for (const game::NetSession::Peer& p : s->peers()) n += p.records.size();
        return n;
    };
    fe.launcher = std::make_unique<Launcher>(Launcher{w, *fe.apps, fe.options.command.port, *fe.net});
    install_menu_hooks(fe);

    return choose_start(fe);
}

void start_gl(FrontEnd& fe) {
    const Platform* p = fe.platform.get();
    if (!glu::load_gl([p](const char* name) { return p->gl_proc(name); }))
        throw std::runtime_error("OpenGL 4.1 is required; update your graphics driver");
    const glu::ContextInfo info = glu::context_info();
    glu::check_version(info);
    // What drew the pictures, for the log of a run (and the screenshot
    // goldens, which are exact only on the renderer they were made with).
    std::fprintf(stderr, "GL: %s | %s\n", info.renderer.c_str(), info.version.c_str());
    fe.view->init_gl();
    fe.view->refind_arena = true;
    fe.gl = std::make_unique<FrontRenderers>();
    fe.gl->overlay.load(fe.world->data);
    fe.gl->particles.load(fe.view->context);
    fe.gl->meshes.splashes = throw_splashes;
    fe.gl->preview = std::make_unique<ModelPreview>(*fe.apps, *fe.world, fe.view->context, &fe.gl->particles);
    // The menus measure their texts with the overlay's font at the
    // viewport's size.
    render::OverlayRenderer* overlay = &fe.gl->overlay;
    Platform* platform = fe.platform.get();
    fe.apps->text_width = [overlay, platform](const std::string& text, float size) {
        const auto [w, h] = platform->drawable_size();
        return overlay->text_width(text, size, w, h);
    };
    fe.apps->char_offsets = [overlay, platform](const std::string& text, float size) {
        const auto [w, h] = platform->drawable_size();
        return overlay->char_offsets(text, size, w, h);
    };
}

FrontEnd::~FrontEnd() {
    if (mixer) mixer->close_device();
    const bool had_context = platform && platform->has_window();
    if (had_context && view) view->release_gl();
    platform.reset();
    // The context is gone, and the programs with it.
    if (had_context && view) {
        render::forget_mesh_program(view->context);
        render::forget_shadow_program(view->context);
    }
    gl.reset();
    mixer.reset();
    launcher.reset();
    drivers.reset();
    view.reset();
    net.reset();
    saver.reset();
    menus.reset();
    apps.reset();
    world.reset();
}

std::uint32_t StepClock::advance(double elapsed_ms) {
    accumulator_ += elapsed_ms;
    if (accumulator_ < 20.0) return 0;
    if (accumulator_ > 2000.0) {
        accumulator_ = 0.0;
        return 2000;
    }
    const auto whole = static_cast<std::uint32_t>(accumulator_);
    accumulator_ -= whole;
    return whole;
}

int run(int argc, const char* const* argv) {
    qb::init_platform();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto fe = std::make_unique<FrontEnd>();
    try {
        return start(*fe, argc, argv);
    } catch (const std::exception& e) {
        fe.reset();  // what was built goes first, as at a normal end
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

}  // namespace app
