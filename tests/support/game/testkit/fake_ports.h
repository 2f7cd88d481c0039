#pragma once
// Ports that tests install in a world in place of the single-player
// defaults: recording and network play that answer as a test tells them and
// log every call, and menus that answer and remember.
//
//   testkit::ReplayRecord& r = testkit::replay_record(world);   // installs the fake once
//   r.role = 2;                                                // now a client
//   EXPECT_EQ(r.calls.back(), "replay_session_ended");
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/world/ports.h"

namespace game {
class World;
}

namespace testkit {

// What the fake recording and network play answer, as a test sets it, and
// the calls they were asked (the latest few thousand).
struct ReplayRecord {
    std::uint8_t role = 0;  // 0 none, 1 host, 2 client
    bool current_control = true;
    std::set<const game::GameObject*> locally_controlled;
    bool net_format = false;  // states use the network encoding
    std::set<const game::GameObject*> recorded;  // creatures whose recorded states drive them
    std::map<const game::GameObject*, std::int32_t> instance_numbers;
    std::vector<std::string> calls;
    // What the capture natives asked: each capture and each mark, in order.
    std::vector<game::StateCapture> captures;
    std::vector<game::LastState> marks;
    // What the network session was asked to send: "force_clients_to_load",
    // "launch_remote_ui Name", "remote_ui_complete Name".
    std::vector<std::string> net_session_calls;
    std::vector<game::NetManager> managers;
    game::SessionState* session = nullptr;  // the session being recorded or replayed
    bool replaying = false;
    bool host = false;  // a network session runs with its host
    // What the network session answers about itself.
    bool session_running = false;
    game::SessionState* served = nullptr;
    std::uint32_t own_client_id = 0;
    std::optional<float> server_round_trip;
    bool roster_slots = false;
};

// Recording, replay and network play at once, over one record, as the two
// share it in the game.
class FakeReplay final : public game::ReplayPort, public game::NetPort {
public:
    explicit FakeReplay(game::World& world) : world_(world) {}
    ReplayRecord record;

    // ReplayPort
    game::NetRole net_role() override { return game::NetRole(record.role); }
    bool locally_controlled(const game::GameObject* object) override;
    void set_locally_controlled(game::GameObject* object, bool on) override;
    void set_instance_number(game::GameObject* object, std::int32_t n) override {
        log("set_instance_number");
        record.instance_numbers[object] = n;
    }
    void append_creature_id(game::GameObject*, game::GameObject*) override { log("append_creature_id"); }
    void register_state(game::GameObject*, const game::StateCapture& capture) override {
        log("register_state");
        record.captures.push_back(capture);
    }
    void register_last_state(game::GameObject*, game::LastState mark) override {
        log("register_last_state");
        record.marks.push_back(mark);
    }
    void request_correction(game::GameObject*) override { log("net_request_correction"); }
    std::vector<game::NetManager> net_managers() override { return record.managers; }
    void destroying(game::GameObject*) override { log("replay_destroying"); }
    void temporal_update(game::GameObject*) override { log("replay_temporal_update"); }
    bool creature_state_tick(game::GameObject* creature) override {
        log("creature_state_tick");
        return record.recorded.count(creature) != 0;
    }
    void creature_state_tick_end(game::GameObject*) override { log("creature_state_tick_end"); }
    bool held(game::GameObject*) override {
        log("replay_held");
        return false;
    }
    bool driven(const game::GameObject* object) override { return record.recorded.count(object) != 0; }
    void set_time(game::GameObject*, std::uint32_t) override { log("replay_set_time"); }
    void delta_tick(game::GameObject*) override { log("creature_delta_tick"); }
    bool net_format() override { return record.net_format; }
    void session_begun(game::SessionState&) override { log("replay_session_begun"); }
    void session_ended(game::SessionState&) override { log("replay_session_ended"); }
    game::SessionState* session() override { return record.session; }
    bool replaying() override { return record.replaying; }

    // NetPort
    bool session_running() override { return record.session_running; }
    game::SessionState* served() override { return record.served; }
    std::uint32_t own_client_id() override { return record.own_client_id; }
    std::optional<float> server_round_trip() override { return record.server_round_trip; }
    bool roster_slots() override { return record.roster_slots; }
    void align_creature_time(game::GameObject*) override { log("net_align_creature_time"); }
    void change_fighter() override { log("net_change_fighter"); }
    void force_clients_to_load() override { record.net_session_calls.emplace_back("force_clients_to_load"); }
    void launch_remote_ui(game::SessionClient&, game::GameObject* m) override {
        record.net_session_calls.push_back("launch_remote_ui " + (m ? m->name : std::string("-")));
    }
    void remote_ui_complete(game::GameObject* m) override {
        record.net_session_calls.push_back("remote_ui_complete " + (m ? m->name : std::string("-")));
    }
    bool has_host() override { return record.host; }
    void ui_activated(game::GameObject* page) override {
        record.net_session_calls.push_back("ui_activated " + (page ? page->name : std::string("-")));
    }
    void request_page_update(game::GameObject* page, PageScope scope) override {
        record.net_session_calls.push_back("request_page_update " + (page ? page->name : std::string("-")) +
                                           (scope == PageScope::kAllPages ? " all" : ""));
    }
    void admin_login(const std::string& password) override {
        record.net_session_calls.push_back("admin_login " + password);
    }
    void admin_password(const std::string& password, Rights rights) override {
        record.net_session_calls.push_back("admin_password " + password +
                                           (rights == Rights::kRevoked ? " revoke" : ""));
    }

private:
    void log(const char* call);
    game::World& world_;
};

// The record of the world's fake, which is installed in place of its
// recording and network ports on the first call.
ReplayRecord& replay_record(game::World& world);

// Menus that tests steer: every hook answers as its member says.
class FakeUi final : public game::UiPort {
public:
    std::vector<std::pair<std::string, std::string>> notifications;
    std::optional<bool> active;  // page_active's answer
    std::function<bool(game::GameObject*)> on_launch_remote;
    std::function<bool(game::GameObject*)> on_launch_local_page;
    std::function<bool(game::GameObject*)> on_rules_display;

    void notify(const std::string& title, const std::string& text) override { notifications.emplace_back(title, text); }
    std::optional<bool> page_active() override { return active; }
    std::optional<bool> ui_manager_active(const game::GameObject*) override { return active; }
    bool launch_remote(game::GameObject* m) override { return on_launch_remote && on_launch_remote(m); }
    bool launch_local_page(game::GameObject* m) override { return on_launch_local_page && on_launch_local_page(m); }
    bool rules_display(game::GameObject* d) override { return on_rules_display && on_rules_display(d); }
};

FakeUi& fake_ui(game::World& world);

// A renderer that projects as the test says and remembers what it was asked.
class FakeRenderer final : public game::RenderPort {
public:
    std::function<game::Vec3(const game::Vec3&)> project;  // empty: no projection yet
    std::vector<std::pair<std::uint32_t, std::uint32_t>> captures;  // image, actor
    std::vector<game::GameObject*> cameras;

    void camera_changed(game::GameObject* camera) override { cameras.push_back(camera); }
    bool projects() override { return bool(project); }
    game::Vec3 world_to_screen(const game::Vec3& point) override { return project ? project(point) : game::Vec3{}; }
    void capture(std::uint32_t image, std::uint32_t actor) override { captures.emplace_back(image, actor); }
};

FakeRenderer& fake_renderer(game::World& world);

}  // namespace testkit
