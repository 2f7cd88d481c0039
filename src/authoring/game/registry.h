#pragma once
// The natives the engine registers, by their registry keys: what a native
// interface (authoring/script/native_interface.h) declares so that scripts
// may call them.
#include <string>
#include <vector>

namespace authoring {

// The keys a freshly built world registers, in key order. Builds a world over
// an empty data folder of its own for it: ask once and keep the answer.
std::vector<std::string> registered_natives();

}  // namespace authoring
