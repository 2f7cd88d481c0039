#include "app/fighter.h"

#include <deque>
#include <optional>
#include <stdexcept>

namespace app {

Fighter& setup_fighter(game::World& world, const std::string& name, bool player, bool with_stats) {
    static std::deque<Fighter> keep;
    const qb::ObjectsFile* file = world.data.file(name);
    if (!file) throw std::runtime_error("no fighter file " + name);
    world.instantiate_file(name);
    Fighter& f = keep.emplace_back();
    f.name = name;

    // Input banks are read once the world reads input-sequence groups; until
    // then the fighter's bank stays empty and the standard bank unchanged.

    std::optional<qb::ObjectRef> cls;
    for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
        const qb::ObjectInfo& info = file->objects[i];
        if (!f.object && info.class_path == "Actor\\Creature\\QRV2Fighter") {
            if (game::GameObject* o = world.object_for(file, i)) f.object = world.copy_tree(*o, false);
        }
        if (info.class_path == "AnimationSequenceGroup" && f.anim.sequences.empty())
            f.anim = qb::read_anim_bank(*file, info);
        if (info.class_path == "Class" && info.name == "P" + name) cls = qb::ObjectRef{file, i};
    }
    if (!f.object || !cls) throw std::runtime_error("fighter actor or class not found");

    f.object->anim_bank = &f.anim;
    f.object->input_bank = &f.inputs;
    f.object->user_input = player && !world.all_ai;
    world.activate_executors(f.object, world.properties_of(*f.object), false);
    f.brain = f.object->brain;
    if (!f.brain || f.brain->cls.name != "P" + name) f.brain = world.attach_brain(f.object, *cls, "Entry");

    if (with_stats) {
        if (const qb::ObjectsFile* shared = world.data.file("Fighter")) {
            for (std::uint32_t j = 0; j < shared->objects.size(); ++j) {
                const qb::ObjectInfo& info = shared->objects[j];
                if (info.class_path != "Class" || info.name != "PFighterStats") continue;
                game::GameObject* child = world.create_child(f.object, "Stats", "ClassExecutor");
                child->executor_owner = f.object;
                f.stats = world.attach_brain(child, qb::ObjectRef{shared, j}, "Entry");
            }
        }
    }
    return f;
}

}  // namespace app
