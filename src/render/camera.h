#pragma once
// The game view's camera (app::GameView keeps a GameCamera and steps it
// once a frame): which of four views a frame is seen through (a camera
// object, the viewed fighter's camera actor, the orbit around the default
// viewed fighter, or the fixed eye of TARNEK_EYE), its view and projection
// matrices, and the screen projection the world asks for; also the lens of
// a camera object, which the model preview reads too. No GL: the matrices are
// glu's (column-major, M * p).
#include <array>
#include <functional>
#include <string_view>

#include "assets/scene.h"
#include "game/world/game_object.h"

namespace render {

using Matrix = std::array<float, 16>;

// A camera's lens: field of view in degrees, near and far planes.
struct Lens {
    float field_of_view = 80.0f;
    float near = 10.0f;
    float far = 100000.0f;
};

// The lens of a camera object: its first direct "Camera" child from an
// objects file decides (the observe command's field-of-view override wins);
// a malformed record keeps what was read before the fault (counted by
// `faults` when given). Defaults without a camera or such a child.
Lens camera_lens(const game::GameObject* camera, const qb::World* faults = nullptr);

// The projection scale f of a lens whose field of view is the horizontal
// field of a 4:3 picture: f = 1 / tan h with tan h = 0.75 tan(fov / 2).
float lens_scale(float field_of_view);

// The orbit camera's and TARNEK_EYE's projection: a vertical field of 50
// degrees.
inline constexpr float kOrbitScale = 2.144507f;
inline constexpr float kOrbitNear = 2.0f;
inline constexpr float kOrbitFar = 20000.0f;
// The fighter's camera actor sees through a lens of 70.5 degrees.
inline constexpr Lens kFighterLens{70.5f, 10.0f, 100000.0f};

enum class ViewKind { CameraObject, Fighter, Orbit, Eye };

// One frame's camera: V, P, VP = P * V and the eye position.
struct CameraFrame {
    ViewKind kind = ViewKind::Orbit;
    Matrix view{};
    Matrix projection{};
    Matrix view_projection{};
    std::array<float, 3> eye{};
};

// What the game view knows when it chooses the frame's camera.
struct CameraChoice {
    const game::GameObject* camera_override = nullptr;  // a render-to-texture view's camera
    const game::GameObject* scene_camera = nullptr;     // game::scene_camera(world)
    const game::GameObject* viewed_fighter = nullptr;   // the object of GameView::viewed_fighter()
    const game::GameObject* default_viewed = nullptr;   // the object of GameView::default_viewed
    const char* eye_switch = nullptr;                   // TARNEK_EYE's value, null when unset
    int width = 1024;                                    // the drawable, for the aspect
    int height = 768;
    bool snap = false;  // the orbit takes the fighter's facing at once
};

// The game view's camera state and its once-a-frame step.
struct GameCamera {
    // The orbit camera around the default viewed fighter.
    float target_height = 60.0f;
    float yaw_offset = 0.6f;  // radians; shrinks by 0.97 at every frame, so the orbit swings behind
    float pitch = 0.18f;      // radians
    float distance = 300.0f;
    float smoothed_yaw = 0.0f;
    bool yaw_initialised = false;
    // The view-projection of the last frame drawn without a camera override:
    // what the world's screen projection answers with.
    Matrix last_view_projection{};

    // The frame's camera. Moves the orbit on and keeps VP unless a camera
    // override is set. When the world's screen projection hook
    // (game::World::world_to_screen) is empty, fills it, bound to this
    // camera, which must then stay where it is.
    CameraFrame step(const CameraChoice& choice, std::function<game::Vec3(const game::Vec3&)>& screen_hook);
};

// A world point through a view-projection: screen x and y in [0, 1] from the
// lower left and the clip w; (0, 0, w) for a point not in front of the eye.
game::Vec3 screen_projection(const Matrix& view_projection, const game::Vec3& point);

// The first object of this name below the object (not the object itself),
// depth first: each child, then its subtree, before the next child.
const game::GameObject* find_below(const game::GameObject* object, std::string_view name);

// The listener's placement (GameView::ear): the scene camera's world
// placement; else, with a viewed fighter, the rotation of its first
// "CameraActor" (or of the fighter) and the position of its first "Listener"
// (or of that same object); else the identity.
qb::Transform ear_placement(const game::GameObject* scene_camera, const game::GameObject* viewed_fighter);

}  // namespace render
