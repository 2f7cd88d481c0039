/*
 * Holds a fixed four-row table from short class names to class paths, built on the first call and
 * shared by later ones.
 */
#include "game/world/class_paths_stub.h"

namespace game {

const std::map<std::string, std::string>& class_paths() {
    static const std::map<std::string, std::string> table{
        {"Actor", "Actor"},
        {"CommonForce", "UniqueActorProperty\\Force\\Common"},
        {"Creature", "Actor\\Creature"},
        {"Pilot", "Actor\\Creature\\Pilot"}};
    return table;
}

}  // namespace game
