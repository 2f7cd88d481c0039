/*
 * Looks up GL entry points by name through SDL.
 */
#include "testkit/context_platform.h"

#include "testkit/gl_context.h"

namespace testkit {

void* ContextPlatform::gl_proc(const char* name) const { return sdl_gl_lookup()(name); }

}  // namespace testkit
