#pragma once
// What the simulation asks of the layers built above it: recording and
// replay, network play, the menus, sound and music, and the renderer. Each is
// a small interface owned by the world; the defaults here answer as a
// single-player game without window, sound or menus would, and the front end
// installs the real ones. The simulation calls them through the world's
// members (world.replay->net_role()).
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

// The network role of a world: none (single player, local play, replay),
// the server of a network session or one of its clients.
enum class NetRole : std::uint8_t { kNone = 0, kServer = 1, kClient = 2 };

// How much a captured state may override the states of other machines, and
// how much it matters that peers receive it. kDefault stands for the value
// the object's state manager gives.
enum class Authority : std::uint8_t { kLowest = 0, kLow = 1, kHigh = 2, kHighest = 3, kDefault = 4 };
enum class Significance : std::uint8_t { kLow = 0, kMedium = 1, kHigh = 2, kGuaranteed = 3, kDefault = 4 };

// What a script asks of the state it has just captured.
enum class LastState : std::uint8_t {
    kNoInterrupt = 0,
    kNoReplicate = 1,
    kTimeCritical = 2,
    kCorrection = 3,
    kRequiredCorrection = 4,
};

// One capture request: whether the object was hit, and the state's
// authority and significance.
struct StateCapture {
    bool get_hit = false;
    Authority authority = Authority::kDefault;
    Significance significance = Significance::kDefault;
};

// A network state manager: the object whose state it sends, its identity,
// the id the server gave it (0 while none), which side sends its states, in
// which send class, and whether its state goes ahead of a client's loading.
struct NetManager {
    GameObject* object = nullptr;
    std::string name;
    std::uint32_t server_id = 0;
    bool client_sends = false;
    bool server_sends = false;
    std::uint32_t send_class = 0;  // 0 to 4
    bool preload = false;
};

// ---- recording and replay ----------------------------------------------------

// The states of objects kept for recordings, playback and network play, and
// the identities that find an object again elsewhere. An implementation
// belongs to one world (it is made with it) and keeps its own bookkeeping.
class ReplayPort {
public:
    virtual ~ReplayPort() = default;

    // The world's network role and who controls an object. A single-player
    // game controls everything itself.
    virtual NetRole net_role() { return NetRole::kNone; }
    virtual bool locally_controlled(const GameObject* /*object*/) { return true; }
    virtual void set_locally_controlled(GameObject* /*object*/, bool /*local*/) {}

    // What scripts add to an object's identity, before its first capture.
    virtual void set_instance_number(GameObject* /*object*/, std::int32_t /*number*/) {}
    virtual void append_creature_id(GameObject* /*creature*/, GameObject* /*other*/) {}

    // What scripts ask to have recorded.
    virtual void register_state(GameObject* /*object*/, const StateCapture& /*capture*/) {}
    virtual void register_last_state(GameObject* /*object*/, LastState /*mark*/) {}
    virtual void request_correction(GameObject* /*object*/) {}
    // The managers that exchange states with peers.
    virtual std::vector<NetManager> net_managers() { return {}; }

    // Called before an object and its subtree are destroyed.
    virtual void destroying(GameObject* /*object*/) {}
    virtual void temporal_update(GameObject* /*scene*/) {}
    // A creature tick: true when recorded states drive the creature instead.
    virtual bool creature_state_tick(GameObject* /*creature*/) { return false; }
    virtual void creature_state_tick_end(GameObject* /*creature*/) {}
    virtual bool held(GameObject* /*fighter*/) { return false; }
    // Whether recorded states drive the object now.
    virtual bool driven(const GameObject* /*object*/) { return false; }
    virtual void set_time(GameObject* /*creature*/, std::uint32_t /*ms*/) {}
    virtual bool delta_ticked(const GameObject* /*creature*/) { return false; }
    virtual void delta_tick(GameObject* /*creature*/) {}
    // States use the network encoding.
    virtual bool net_format() { return false; }

    // Sessions: a recording starts and ends with its session; a replay runs
    // once per tick unless a session's update ran it.
    virtual void session_begun(SessionState& /*session*/) {}
    virtual void session_ended(SessionState& /*session*/) {}
    virtual void update() {}
    virtual void after_pass() {}
    // The session being recorded, replayed or networked; null without one.
    virtual SessionState* session() { return nullptr; }
    virtual bool replaying() { return false; }
};

// ---- network play ---------------------------------------------------------------

// What the simulation and the menus ask of a network session. Without one
// nothing is sent and nothing is hosted.
class NetPort {
public:
    virtual ~NetPort() = default;

    // What sessions, natives and menus ask of the network session: whether
    // one runs, the master session it serves, a client's own network id
    // and its smoothed round trip to the server (none on a server or
    // without a peer; 0 until the first answer), and whether the server's roster places the clients
    // in their slots (a client then connects none itself).
    virtual bool session_running() { return false; }
    virtual SessionState* served() { return nullptr; }
    virtual std::uint32_t own_client_id() { return 0; }
    virtual std::optional<float> server_round_trip() { return std::nullopt; }
    virtual bool roster_slots() { return false; }

    // Counts a networked creature's ticks from the session clock's times.
    virtual void align_creature_time(GameObject* /*creature*/) {}
    // Asks to choose another fighter: a client sends the request, a server
    // raises it for its own player.
    virtual void change_fighter() {}
    // What a network session sends on the sessions' behalf.
    virtual void force_clients_to_load() {}
    virtual void launch_remote_ui(SessionClient& /*client*/, GameObject* /*ui_manager*/) {}
    virtual void remote_ui_complete(GameObject* /*ui_manager*/) {}
    // What the menus tell network play: a page serving a UI manager became
    // active; a client asks the server to refresh a remote page (every page,
    // or only this one); a client's administrator login; the server's
    // administrator password changed (revoke: every peer loses its
    // administrator rights).
    virtual void ui_activated(GameObject* /*page*/) {}
    // A network session runs with its network host (the client browser
    // needs one).
    virtual bool has_host() { return false; }
    enum class PageScope : std::uint8_t { kThisPage, kAllPages };
    virtual void request_page_update(GameObject* /*page*/, PageScope /*scope*/) {}
    virtual void admin_login(const std::string& /*password*/) {}
    enum class Rights : std::uint8_t { kKept, kRevoked };
    virtual void admin_password(const std::string& /*password*/, Rights /*rights*/) {}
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

}  // namespace game
