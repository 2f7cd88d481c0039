#pragma once
// The automatic camera director: once per scene time it chooses whom to
// film, where the camera should be and where it should look, when to cut to
// a new shot and how wide to open the lens. It acts only through a move and
// a look command in its manager (which the executors carry out) and through
// the field of view of the creature's camera lens.
#include <array>
#include <cstdint>
#include <vector>

#include "game/observer/observer.h"

namespace game {

class ObserveCommand : public Command {
public:
    // Draws the orbit's spin from the game's generator.
    ObserveCommand(ObserverSystem& system, GameObject* creature, bool interesting, float threshold,
                   std::vector<GameObject*> watched);

    void update(ObserverSystem::Manager& manager, float dt);
    void autopilot(ObserverSystem::Manager& manager, float dt, float eye_height);
    // Interesting mode only: chooses the watched creatures.
    void evaluate();
    // A cut: new destinations, orbit, mode and lens.
    void major_move(ObserverSystem::Manager& manager);

    // How good a camera position is for the watched creatures; lower is better.
    float shot_quality(const Vec3& p) const;
    Vec3 box_centre() const;
    float box_diagonal() const;

    ObserverSystem& system;
    World& world;
    GameObject* creature;
    std::vector<GameObject*> dests;
    std::vector<GameObject*> watched;
    std::vector<GameObject*> ignored;
    // The scene and the creatures in it of the last evaluation, kept for the next.
    std::vector<GameObject*> scene_buffer_;
    std::vector<GameObject*> candidates_buffer_;
    Command* move = nullptr;  // owned by the manager
    Command* look = nullptr;
    std::int32_t mode = 1;  // 0 orbit, 1 follow, 2 offset
    float threshold;
    float interest_sum = 0.0f;
    float orbit_angle = 0.0f;
    float orbit_radius = 70.0f;
    float orbit_lift = 13.0f;
    float spin = 0.0f;  // radians per ms
    float diag = 0.0f;
    float last_move = 0.0f;
    float dest_spread = 0.0f;
    bool gather_pending = true;
    GameObject* focus = nullptr;
    Vec3 box_min{};
    Vec3 box_max{};
    float evaluate_countdown = 0.0f;
    float timer = 0.0f;
    float best = 0.0f;
    std::int32_t probe = 0;
    float quality = 0.0f;
    float fov = 60.0f;
    float fov_rate = 0.0f;
    float fov_scale = 1.0f;
    bool interesting;
    Vec3 offset{};
    bool quote_seen = false;
    GameObject* camera = nullptr;

private:
    // What the sight queries of a shot quality answered, one entry per
    // watched creature in order.
    static constexpr std::uint8_t kSightOut = 1;   // from the position to the creature's eye
    static constexpr std::uint8_t kSightBack = 2;  // from the eye back to the position
    float shot_quality(const Vec3& p, std::vector<std::uint8_t>* sight) const;
    std::vector<std::uint8_t> cam_sight_;  // the camera's, of this tick

    bool alive_in_scene(const GameObject* o) const;
    void empty_box();
    void refresh_camera();
    void gather_destinations();
    void random_orbit();
    void choose_lens();
};

}  // namespace game
