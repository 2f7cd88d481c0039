#pragma once
// The script compiler's entry: a class object and the behaviors its links
// list, compiled from their p-code source into a class the machine loads.
#include <string>
#include <vector>

#include "data/scene.h"
#include "vm/compiler/compile_error.h"
#include "vm/vmcode.h"

namespace vm {

// Compiles the class that `object` (a class object) describes. On success
// the warnings of the compilation replace the content of *warnings when it is
// given. Throws pc::CompileError for faults in the source, and lets through
// the qb::FormatError of data that cannot be read.
VMClass compile_class(const qb::World& world, const qb::ObjectRef& object, std::vector<std::string>* warnings);

}  // namespace vm
