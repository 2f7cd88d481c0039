#pragma once
// Camera creatures for observer tests and benchmarks, made in code in a
// PhysicsScene: the children the observer reads (a command manager with its
// executors, creature controllers, a "Camera" lens, a "Physics\Simple"
// body), and creatures of a given interest to watch.
//
//   testkit::PhysicsScene s;
//   GameObject* cam = testkit::camera_creature(s, "Cam", {0, 30, -100});
//   GameObject* bot = testkit::watched_creature(s, "Bot", {0, 0, 0}, 1.0f);
#include <string>
#include <vector>

#include "game/world/game_object.h"
#include "testkit/physics_builders.h"

namespace testkit {

struct CameraParts {
    bool manager = true;  // a "UniqueActorProperty\CommandManager" child
    // Executor classes below "CommandExecutor\", in child order.
    std::vector<std::string> executors{"DigitalOrientationPropulsion", "MouseAxisNavigation", "Teleport"};
    // Controller classes below "CreatureController\", in child order.
    std::vector<std::string> controllers{"JoystickInputManager", "MouseAxis"};
    bool lens = true;   // a "Camera" child
    bool body = false;  // a "Physics\Simple" child
};

game::GameObject* camera_creature(PhysicsScene& scene, const std::string& name, const game::Vec3& at,
                                  const CameraParts& parts = {});
// An "Actor\Creature" whose own interest is `interest`.
game::GameObject* watched_creature(PhysicsScene& scene, const std::string& name, const game::Vec3& at,
                                   float interest = 1.0f);
// The creature's child of that class path, or null.
game::GameObject* child_of_class(game::GameObject* object, const std::string& class_path);

}  // namespace testkit
