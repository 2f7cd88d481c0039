#pragma once
// The table from short script class names (CPilot without its "C") to the
// class paths of the data model ("Actor\\Creature\\Pilot"). The core natives
// register one class test per row; the script host answers its class-name
// lookups from it.
#include <map>
#include <string>
#include <string_view>

namespace game {

// The one process-wide table, built on first use and never changed. Keys are
// ordered by plain byte comparison, the order the class tests register in.
const std::map<std::string, std::string>& class_paths();

// The class path a script class name stands for: a leading "CObject::" and
// then a leading "C" are dropped and the rest is looked up; the empty text
// when the table has no such key. "CPilot", "CObject::CPilot" and "Pilot"
// all give "Actor\\Creature\\Pilot".
std::string class_path_of_name(std::string_view name);

// Whether the class path is one of the table's: an object of any other path
// is of no class the engine knows.
bool known_class_path(std::string_view path);

}  // namespace game
