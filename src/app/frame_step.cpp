#include <chrono>
#include "app/frame_step.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "app/frame_draw.h"
#include "app/replay.h"
#include "app/menu_volumes.h"
#include "app/sound_step.h"
#include "app/stop_signals.h"
#include "game/net/net_game.h"
#include "game/record/record_port.h"
#include "ui/pages/model_picker.h"
#include "render/gl.h"
#include "game/world/random.h"
#include "data/switches.h"

namespace app {

namespace {

// The MOUSE steps of frame f. Headless runs take only the kinds that need
// no window (Enter, Escape, characters).
void scripted_input(FrontEnd& fe, std::int32_t f) {
    if (fe.options.mode() == RunMode::kHeadless) {
        for (const KeyPress& k : headless_keys(fe.options.mouse, f)) {
            fe.apps->key(k.code, 0);
            if (!k.text.empty()) fe.apps->text(k.text);
        }
        return;
    }
    for (const MouseStep& m : fe.options.mouse) {
        if (m.frame != f) continue;
        switch (m.kind) {
        case MouseStep::kMove:
            fe.apps->mouse_move(m.a, m.b);
            fe.world->mouse_x = m.a;
            fe.world->mouse_y = 1.0f - m.b;
            break;
        case MouseStep::kDown:
        case MouseStep::kUp: fe.apps->mouse_button(m.kind == MouseStep::kDown, 1); break;
        case MouseStep::kEnter: fe.apps->key(13, 0); break;
        case MouseStep::kEscape: fe.apps->key(27, 0); break;
        case MouseStep::kChar: {
            const char c = static_cast<char>(static_cast<std::int32_t>(m.a));
            fe.apps->key(static_cast<signed char>(c), 0);
            fe.apps->text(std::string(1, c));
            break;
        }
        case MouseStep::kWheel: fe.apps->wheel(static_cast<int>(m.a)); break;
        }
    }
}

// The input flags of this step, unless the current page takes the keys:
// HOLD in automated runs; in interactive runs the keys held now that are
// bound to the actions (a changed binding counts from the next step).
void input_flags(FrontEnd& fe, std::int32_t f) {
    game::World& w = *fe.world;
    w.input.clear();
    if (fe.apps->captures_keys()) return;
    if (fe.options.mode() != RunMode::kInteractive) return apply_hold(fe.options.hold, f, w.input);
    for (std::size_t i = 0; i < game::Input::kCount; ++i) {
        const int scancode = fe.apps->binding(i);
        if (scancode >= 1 && scancode <= 511 && fe.platform->key_held(scancode)) w.input[i] = true;
    }
}

// "[state F] ...": after step F, the generator, the scene and a hash of
// where everything is.
void state_trace(FrontEnd& fe, std::int32_t f) {
    const std::int32_t every = fe.options.state_every;
    if (every <= 0 || f % every != 0) return;
    game::World& w = *fe.world;
    const std::vector<game::GameObject*> scene = w.scene_objects();
    std::uint64_t hash = 0x14650fb0739d0383ull;
    std::string detail;
    for (game::GameObject* o : scene) {
        // The translation is the placement's last row.
        const qb::Transform placement = o->world();
        const float* t = &placement.m[9];
        for (int i = 0; i < 3; ++i) hash = (hash ^ std::bit_cast<std::uint32_t>(t[i])) * 0x100000001b3ull;
        if (!o->has_fighter_stats) continue;
        char piece[128];
        std::snprintf(piece, sizeof piece, " %s %.3f %.3f %.3f", o->name.c_str(), double(t[0]), double(t[1]), double(t[2]));
        detail += piece;
    }
    std::fprintf(stderr, "[state %d] rand %08x scene %u %016llx%s\n", f, game::crt_rand_state(w),
                 unsigned(scene.size()), static_cast<unsigned long long>(hash), detail.c_str());
}

// Render time: 20 ms a frame in automated runs; real time, at most 100 ms,
// in interactive ones.
float render_time(FrontEnd& fe) {
    if (fe.options.mode() != RunMode::kInteractive) return 20.0f;
    const double now = fe.platform->now_ms();
    const double ms = std::min(100.0, now - fe.render_clock);
    fe.render_clock = now;
    return float(ms);
}

// Texts that changed to another non-empty text since they were last shown.
void screen_texts(FrontEnd& fe, std::int32_t f) {
    for (const auto& [object, primitive] : fe.world->primitives) {
        std::string& last = fe.shown[object];
        if (!primitive.text.empty() && primitive.text != last) fe.observer->screen_text(f, primitive.text);
        last = primitive.text;
    }
}

// A --join that has not become a client session yet is tried again every
// 50 steps while the network game stays closed; quietly.
void join_retry(FrontEnd& fe, std::int32_t f) {
    const RunConfig& c = fe.options.command;
    if (!fe.options.join_retry || c.join.empty() || fe.joined) return;
    if (fe.net->state() != game::NetGame::kClosed || f % 50 != 0) return;
    std::string error;
    join_game(*fe.world, *fe.net, c.port, c.join, "", &error);
}

long long wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The network counters and the session's traffic at the end of a networked
// run, then one line per peer.
void net_summary(FrontEnd& fe) {
    const game::NetSession* s = fe.net->session();
    if (!s) return;
    game::NetCounters n;
    if (const game::ReplayWorld* rw = game::replay_world(*fe.world)) n = rw->counters;
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    // Over the steps taken: a run ended early by a signal took fewer than asked.
    const double seconds = std::max(1.0, double(fe.frame) * 20.0 / 1000.0);
    std::printf("net summary: received %llu inserted %llu same %llu adjusted %llu rejected %llu held %llu forced %llu "
                "corrections %llu rollbacks %llu (%llu ticks) registered %llu, sent %llu states in %llu packets, "
                "%.0f B/s, clock jumps %llu, ID requests %llu, deletes %llu, rosters %llu\n",
                u(n.received), u(n.inserted), u(n.same), u(n.adjusted), u(n.rejected), u(n.held), u(n.forced),
                u(n.corrections), u(n.rollbacks), u(n.rollback_ticks), u(n.registered), u(s->counters.states_sent),
                u(s->counters.packets), double(s->bytes_sent()) / seconds, u(s->counters.clock_jumps),
                u(s->counters.id_requests), u(s->counters.deletes), u(s->counters.rosters));
    // A server that serves many peers must still keep its pace.
    const StepTimes& t = fe.step_times;
    std::printf("net summary: steps %llu, %.2f ms each, %.2f ms for 99 %% of them, %.2f ms at most\n", u(t.count()),
                t.mean(), t.quantile(0.99), t.longest());
    for (const game::NetSession::Peer& p : s->peers())
        std::printf("net summary: peer ping %.0f ms, lag %.0f ms, status %d, records %zu\n", double(p.rtt_ms),
                    double(s->lag_ms), p.status, p.records.size());
}

// Each rules display is shown while its page is the current page, active
// and not in a page change; the transition is asked once, and only when
// one of them may be shown.
void rules_displays(FrontEnd& fe) {
    if (!fe.menus) return;
    game::ui::AppManager& apps = *fe.apps;
    std::optional<bool> busy;
    for (auto& [display, page] : fe.menus->rules_pages) {
        bool shown = page && page == apps.current && page->active;
        if (shown) {
            if (!busy) busy = apps.transition_busy();
            shown = !*busy;
        }
        fe.world->rules_displays[display].shown = shown;
    }
}

}  // namespace

void step_frame(FrontEnd& fe, std::uint32_t step_ms) {
    game::World& w = *fe.world;
    const bool headless = fe.options.mode() == RunMode::kHeadless;
    const std::int32_t f = fe.frame;
    // The wall clock when the step's time was read (just before this call):
    // a slow step would otherwise trace its scene time late by its own length.
    fe.step_wall_ms = wall_clock_ms();
    scripted_input(fe, f);
    if (fe.first_step) fe.apps->begin_ui();
    input_flags(fe, f);
    fe.apps->update();
    rules_displays(fe);
    // The options page's sliders are heard from this step on.
    if (auto* volumes = dynamic_cast<MenuVolumes*>(w.sound.get())) {
        volumes->music = fe.apps->music_volume;
        volumes->sfx = fe.apps->sfx_volume;
    }
    // Headless, the GUI layers advance 20 ms whatever the step.
    w.tick_gui(0, headless ? 20 : step_ms);
    // The model picker's layer runs only while the picker is shown; a new
    // preview starts with one tick of 0 ms.
    if (game::ui::ModelPicker* picker = current_picker(*fe.apps)) {
        w.tick_gui(1, headless ? 20 : picker->fresh ? 0 : step_ms);
        picker->fresh = false;
    }
    w.paused = fe.apps->autopaused();
    // A network client runs its clock at the server's pace.
    w.tick(fe.net->frame_ms(step_ms));
    fe.net->update();
    join_retry(fe, f);
    fe.step = f;
    fe.frame = f + 1;
    // Headless runs drive the test drivers here; window runs after the 3D
    // view (draw_frame), with the same number.
    if (headless) test_drivers(fe);
    if (!headless) state_trace(fe, f);
    sound_step(fe);
    game::render_tick(w, render_time(fe));
    screen_texts(fe, f);
    fe.first_step = false;
}

void test_drivers(FrontEnd& fe) {
    fe.drivers->run(fe.step);
    fe.drivers->net_trace(fe.step, fe.step_wall_ms);
}

void headless_loop(FrontEnd& fe) {
    game::World& w = *fe.world;
    // A run that hosts or joins keeps real time from here on.
    const bool paced = fe.net->state() != game::NetGame::kIdle;
    if (paced) {
        Platform* p = fe.platform.get();
        const double zero = p->now_ms();
        w.realtime_clock = [p, zero] { return static_cast<std::uint32_t>(p->now_ms() - zero); };
    }
    std::uint32_t previous = 0;
    while (fe.frame < fe.options.command.frames && !stop_requested()) {
        std::uint32_t step = 20;
        if (paced) {
            while (w.realtime_clock() - previous < 20) fe.platform->sleep_ms(1);
            const std::uint32_t now = w.realtime_clock();
            step = std::min<std::uint32_t>(now - previous, 2000);
            previous = now;
        }
        const double begun = fe.platform->now_ms();
        step_frame(fe, step);
        fe.step_times.add(fe.platform->now_ms() - begun);
    }
    net_summary(fe);
    fe.observer->run_ended(*fe.world);
}

void route_event(FrontEnd& fe, const PlatformEvent& e, bool& running) {
    game::ui::AppManager& apps = *fe.apps;
    game::World& w = *fe.world;
    if (e.kind == PlatformEvent::kKeyDown || e.kind == PlatformEvent::kKeyUp || e.kind == PlatformEvent::kButtonDown) {
        apps.shift = e.shift;
        apps.ctrl = e.control;
    }
    switch (e.kind) {
    case PlatformEvent::kQuit: running = false; break;
    case PlatformEvent::kKeyDown: apps.key(e.keycode, e.scancode); break;
    case PlatformEvent::kKeyUp: apps.key_up(e.keycode, e.scancode); break;
    case PlatformEvent::kText: apps.text(e.text); break;
    case PlatformEvent::kWheel: apps.wheel(e.wheel); break;
    case PlatformEvent::kButtonDown:
        // The impulses number the buttons 0 left, 2 middle, 1 right.
        if (e.button < 1 || e.button > 3) break;
        apps.mouse_press(e.button == 1 ? 0 : e.button == 2 ? 2 : 1);
        if (e.button == 1) apps.mouse_button(true, e.clicks);
        break;
    case PlatformEvent::kButtonUp:
        if (e.button == 1) apps.mouse_button(false, 1);
        break;
    case PlatformEvent::kMotion: {
        // The viewport is the whole drawable area.
        const auto [ww, wh] = fe.platform->window_size();
        const auto [dw, dh] = fe.platform->drawable_size();
        if (ww <= 0 || wh <= 0 || dw <= 0 || dh <= 0) break;
        const float x = e.x * float(dw) / float(ww) / float(dw);
        const float y = e.y * float(dh) / float(wh) / float(dh);
        apps.mouse_move(x, y);
        w.mouse_x = x;
        w.mouse_y = 1.0f - y;
        if (w.relative_mouse) {
            w.mouse_motion[0] += e.dx;
            w.mouse_motion[1] += e.dy;
        }
        break;
    }
    case PlatformEvent::kOther: break;
    }
}

void frame_loop(FrontEnd& fe) {
    Platform& p = *fe.platform;
    const bool screenshot = fe.options.mode() == RunMode::kScreenshot;
    StepClock clock;
    double step_clock = p.now_ms();
    fe.render_clock = step_clock;
    bool running = true;
    for (;;) {
        PlatformEvent event;
        while (p.poll_event(event)) route_event(fe, event, running);
        // SIGINT and SIGTERM close the run as the window's close button does.
        if (stop_requested()) running = false;
        vcr_controls_life(*fe.world, *fe.apps);
        if (fe.saver) fe.saver->check(fe.world->settings);
        if (fe.apps->quit_requested) return;
        // The menus lay out in the window's size.
        std::tie(fe.apps->window_width, fe.apps->window_height) = p.window_size();
        const double now = p.now_ms();
        const double elapsed = now - step_clock;
        step_clock = now;
        // Screenshot runs take fixed steps as fast as they can, unless a
        // network game runs.
        const bool fixed = screenshot && fe.net->state() == game::NetGame::kIdle;
        const std::uint32_t step = fixed ? 20 : clock.advance(elapsed);
        if (step == 0) {
            p.sleep_ms(1);
            if (!running) return;
            continue;
        }
        step_frame(fe, step);
        draw_frame(fe);
        if (screenshot) {
            // Nothing is shown, but the frame must reach the driver as a
            // swap would send it: llvmpipe keeps every unflushed frame's
            // commands (about 140 KB each), a long run's memory without end.
            glFlush();
            if (write_screenshots(fe)) return;
        } else {
            p.swap();
        }
        if (!running) return;
    }
}

}  // namespace app
