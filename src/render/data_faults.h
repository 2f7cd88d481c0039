#pragma once
// Data the renderers draw on without: a mesh, an image or a font that fails
// to read costs what it would have drawn, never the frame, and says so once.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "data/objects_file.h"
#include "data/read_faults.h"
#include "data/scene.h"
#include "render/textures.h"

namespace render {

// One "error:" line through the data world (qb::World::read_error, which
// counts it): the file, `what` (the object, or the renderer's own words
// naming it) and the reader's message. The world is the renderers' current
// one when none is given. Running out of memory is no fault of the data and
// goes on to the caller.
inline void read_fault(const qb::World* world, const qb::ObjectsFile& file, std::string_view what,
                       const std::exception& e) {
    qb::rethrow_out_of_memory(e);
    const std::string text = qb::error_in_file(file, what, e.what());
    if (world)
        world->read_error(text);
    else
        std::fprintf(stderr, "error: %s\n", text.c_str());
}

inline void read_fault(const qb::World* world, const qb::ObjectRef& object, const std::exception& e) {
    read_fault(world, *object.file, object.index < object.file->objects.size() ? object.info().name : "", e);
}

}  // namespace render
