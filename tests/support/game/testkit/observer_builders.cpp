/*
 * Assembles creatures directly in a PhysicsScene, without data files. Each starts as an actor
 * under the scene root and is moved into place; a camera then gets the children its CameraParts
 * asks for, while a watched creature gets a fixed interest.
 */
#include "testkit/observer_builders.h"

#include "game/world/world.h"

namespace testkit {

game::GameObject* camera_creature(PhysicsScene& scene, const std::string& name, const game::Vec3& at,
                                  const CameraParts& parts) {
    game::World& w = scene.world();
    game::GameObject* cam = scene.actor(name, nullptr, "Actor\\Creature");
    PhysicsScene::move(cam, at);
    // The executors are children of the manager, so without one parts.executors is ignored.
    if (parts.manager) {
        game::GameObject* manager = w.create_child(cam, "Commands", "UniqueActorProperty\\CommandManager");
        for (const std::string& e : parts.executors) w.create_child(manager, e, "CommandExecutor\\" + e);
    }
    for (const std::string& c : parts.controllers) w.create_child(cam, c, "CreatureController\\" + c);
    if (parts.lens) w.create_child(cam, "Lens", "Camera");
    if (parts.body) w.create_child(cam, "Body", "Physics\\Simple");
    return cam;
}

game::GameObject* watched_creature(PhysicsScene& scene, const std::string& name, const game::Vec3& at,
                                   float interest) {
    game::GameObject* o = scene.actor(name, nullptr, "Actor\\Creature");
    PhysicsScene::move(o, at);
    o->creature_mut().own_interest = interest;
    // Marks the interest as already read, so the value set above stands.
    o->creature_mut().own_interest_read = true;
    return o;
}

game::GameObject* child_of_class(game::GameObject* object, const std::string& class_path) {
    // Looks at direct children only and returns the first exact match.
    for (game::GameObject* c : object->children)
        if (c->class_path == class_path) return c;
    return nullptr;
}

}  // namespace testkit
