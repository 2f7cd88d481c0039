// The GL libraries that the sanitized GL runs in tests keep loaded: SDL
// unloads them when its context goes. Mesa's driver, unloaded, leaves
// allocations whose code is gone and whose frames LeakSanitizer cannot
// name, so no suppression can match them; GLVND's dispatch libraries hold
// thread-local data, and once unloaded leave a dynamic-TLS slot that
// LeakSanitizer's tracer reads at exit and crashes on. Opening each once
// more with RTLD_NODELETE keeps it until the process ends; a library
// missing on this machine is simply not kept.
#pragma once

#include <dlfcn.h>

namespace testkit {

inline void keep_gl_libraries_loaded() {
    const char* libraries[] = {"libGLdispatch.so.0", "libGL.so.1",       "libGLX.so.0",
                               "libEGL.so.1",        "libOpenGL.so.0",   "libEGL_mesa.so.0",
                               "libGLX_mesa.so.0",   TARNEK_DRI_DIR "/swrast_dri.so"};
    for (const char* library : libraries) dlopen(library, RTLD_LAZY | RTLD_NODELETE);
}

}  // namespace testkit
