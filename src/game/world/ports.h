#pragma once
// What the simulation asks of the layers built above it: recording and
// replay, network play, the menus, sound and music, and the renderer. Each is
// a small interface owned by the world; the defaults here answer as a
// single-player game without window, sound or menus would, and the front end
// installs the real ones as they are built. The free functions below are
// the calls the simulation makes through them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/world/game_object.h"

namespace game {

class World;
struct SessionClient;
struct SessionState;

// A network state manager: the object whose state it sends, and the id the
// server gave it (0 while none).
struct NetManager {
    GameObject* object = nullptr;
    std::string name;
    std::uint32_t server_id = 0;
};

// ---- recording and replay ----------------------------------------------------

class ReplayPort {
public:
    virtual ~ReplayPort() = default;

    // What scripts ask to have recorded.
    virtual void register_state(World&, GameObject*, bool, int, int) {}
    virtual void register_last_state(World&, GameObject*, int) {}
    virtual void destroying(World&, GameObject*) {}
    virtual void temporal_update(World&, GameObject* scene) { (void)scene; }
    // A creature tick: true when recorded states drive the creature instead.
    virtual bool creature_state_tick(World&, GameObject*) { return false; }
    virtual void creature_state_tick_end(World&, GameObject*) {}
    virtual bool held(World&, GameObject* fighter) { (void)fighter; return false; }
    // Whether recorded states drive the object now.
    virtual bool driven(World&, const GameObject*) { return false; }
    virtual void set_time(World&, GameObject*, std::uint32_t) {}
    virtual bool delta_ticked(const GameObject*) { return false; }
    virtual void delta_tick(World&, GameObject*) {}
    // States use the network encoding.
    virtual bool net_format(World&) { return false; }
    // Sessions: a recording starts and ends with its session; a replay runs
    // once per tick unless a session's update ran it.
    virtual void session_begun(World&, SessionState&) {}
    virtual void session_ended(World&, SessionState&) {}
    virtual void update(World&) {}
    virtual void after_pass(World&) {}
    // The session being recorded or replayed; null without one.
    virtual SessionState* session(World&) { return nullptr; }
    virtual bool replaying(World&) { return false; }
};

// ---- network play ---------------------------------------------------------------

class NetPort {
public:
    virtual ~NetPort() = default;

    // 0 none, 1 host, 2 client.
    virtual std::uint8_t role(World&) { return 0; }
    // A single-player game controls everything itself.
    virtual bool locally_controlled(World&, const GameObject*) { return true; }
    virtual void set_locally_controlled(World&, GameObject*, bool) {}
    virtual void set_instance_number(World&, GameObject*, std::uint32_t) {}
    virtual void append_creature_id(World&, GameObject*, GameObject*) {}
    virtual void request_correction(World&, GameObject*) {}
    virtual void align_creature_time(World&, GameObject*) {}
    virtual std::vector<NetManager> managers(World&) { return {}; }
    // Asks to choose another fighter: a client sends the request, a server
    // raises it for its own player.
    virtual void change_fighter(World&) {}
    // What a network session sends on the sessions' behalf.
    virtual void force_clients_to_load(World&) {}
    virtual void launch_remote_ui(World&, SessionClient& client, GameObject* ui_manager) { (void)client, (void)ui_manager; }
    virtual void remote_ui_complete(World&, GameObject* ui_manager) { (void)ui_manager; }
    // What the menus tell network play: a page serving a UI manager became
    // active; a client asks the server to refresh a remote page (all: every
    // page); a client's administrator login; the server's administrator
    // password changed (revoke: every peer loses its administrator rights).
    virtual void ui_activated(World&, GameObject* page) { (void)page; }
    // A network session runs with its network host (the client browser
    // needs one).
    virtual bool has_host(World&) { return false; }
    virtual void request_page_update(World&, GameObject* page, bool all) { (void)page, (void)all; }
    virtual void admin_login(World&, const std::string& password) { (void)password; }
    virtual void admin_password(World&, const std::string& password, bool revoke) { (void)password, (void)revoke; }
};

// ---- the menus ------------------------------------------------------------------

// The UI manager and the pages, as scripts reach them. Without menus
// nothing opens and nothing is shown: each call answers whether a page took
// it, and the natives fall back to what a game without menus does.
class UiPort {
public:
    virtual ~UiPort() = default;

    virtual void notify(const std::string& title, const std::string& text) { (void)title, (void)text; }
    // Whether the current page is active; none without pages.
    virtual std::optional<bool> page_active() { return std::nullopt; }
    // Whether the page shown for a UI manager object is active; none
    // without pages.
    virtual std::optional<bool> ui_manager_active(const GameObject* manager) { (void)manager; return std::nullopt; }
    virtual bool launch_remote(GameObject* manager) { (void)manager; return false; }
    // A text-entry UI manager.
    virtual bool launch_local_page(GameObject* manager) { (void)manager; return false; }
    virtual bool rules_display(GameObject* display) { (void)display; return false; }
    // Activates the replay transport's controls object.
    virtual bool vcr_controls(GameObject* controls) { (void)controls; return false; }
    virtual void close_stack() {}
    virtual GameObject* next() { return nullptr; }
    virtual GameObject* current() { return nullptr; }
};

// ---- sound and music ----------------------------------------------------------------

// A sound that a script asked to hear.
struct SoundRequest {
    GameObject* noise = nullptr;
    Vec3 position{};
    float near_distance = 0.0f;
    float far_distance = 0.0f;
    float volume = 0.0f;
    float pitch = 1.0f;
    std::uint8_t positional = 0;
};

// The mixer's side: it takes each step's requests and owns the volumes.
// The default keeps the requests of the step for whoever hands them over
// (the front end's step empties the list).
class SoundPort {
public:
    virtual ~SoundPort() = default;

    virtual void request(const SoundRequest& r) { requests.push_back(r); }
    virtual float music_volume() const { return 0.6f; }
    virtual float sfx_volume() const { return 1.0f; }

    std::vector<SoundRequest> requests;
};

// ---- the renderer -------------------------------------------------------------------

// What the renderer lends the simulation: the camera it draws through, the
// screen projection, light maps and deferred draws. Without a renderer
// points project to the origin and no capture is made.
class RenderPort {
public:
    virtual ~RenderPort() = default;

    // The camera object changed (the simulation keeps the object itself).
    virtual void camera_changed(GameObject* camera) { (void)camera; }
    // Whether points can be projected (the renderer has drawn a frame).
    virtual bool projects() { return false; }
    // A world point on the screen: x, y in 0 to 1 and the depth.
    virtual Vec3 world_to_screen(const Vec3& point) {
        (void)point;
        return {};
    }
    // A script asks for a picture of an actor in an image (a light map or
    // a rendered texture), drawn with the next frame.
    virtual void capture(std::uint32_t image, std::uint32_t actor) { (void)image, (void)actor; }
    // Draws of an object deferred to the end of the frame (glow, overlay).
    virtual void defer(GameObject* object) { (void)object; }
};

// ---- the calls the simulation makes ------------------------------------------------------

std::uint8_t net_role(World& world);
bool locally_controlled(World& world, const GameObject* object);
void set_locally_controlled(World& world, GameObject* object, bool on);
void set_instance_number(World& world, GameObject* object, std::uint32_t n);
void append_creature_id(World& world, GameObject* creature, GameObject* other);
void net_request_correction(World& world, GameObject* object);
void net_align_creature_time(World& world, GameObject* creature);
std::vector<NetManager> net_managers(World& world);
void net_change_fighter(World& world);

void register_state(World& world, GameObject* object, bool flag, int kind, int significance);
void register_last_state(World& world, GameObject* object, int last_state);
void replay_destroying(World& world, GameObject* object);
void replay_temporal_update(World& world, GameObject* scene);
bool creature_state_tick(World& world, GameObject* creature);
void creature_state_tick_end(World& world, GameObject* creature);
bool replay_held(World& world, GameObject* fighter);
bool replay_driven(World& world, const GameObject* object);
void replay_set_time(World& world, GameObject* creature, std::uint32_t ms);
bool creature_delta_ticked(World& world, const GameObject* creature);
void creature_delta_tick(World& world, GameObject* creature);
bool replay_net_format(World& world);
void replay_session_begun(World& world, SessionState& session);
void replay_session_ended(World& world, SessionState& session);
void replay_update(World& world);
void replay_after_pass(World& world);
SessionState* replay_session(World& world);
bool replaying(World& world);

}  // namespace game
