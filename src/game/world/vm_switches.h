#pragma once
// The script VM's options as the program's switches set them. The VM reads
// no environment itself; the front end reads these once at start-up into
// the world's options, and the world hands them to every executor it makes.
#include <functional>

#include "vm/options.h"

namespace game {

// TARNEK_VM_REFERENCE, else TARNEK_VM_FAST, chooses the loop; TARNEK_TRACE,
// TARNEK_DEBUG_VM_ERRORS, TARNEK_CALLS and TARNEK_SCRIPT_TRACE are looked up
// in `env` now; TARNEK_DEBUG_MASTER is asked of the switch table at every
// change of a master flag, as it is read at every use.
vm::Options vm_options(const std::function<const char*(const char* name)>& env);

}  // namespace game
