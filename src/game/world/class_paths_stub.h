#pragma once
// Stand-in for the class-path table until the core natives bring it.
#include <map>
#include <string>

namespace game {

const std::map<std::string, std::string>& class_paths();

}  // namespace game
