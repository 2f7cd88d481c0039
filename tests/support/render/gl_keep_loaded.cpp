// Preloaded into the sanitized program's GL runs by the tests: SDL unloads
// Mesa's driver when the context goes, and LeakSanitizer then finds
// allocations whose code is gone and whose frames it cannot name, so no
// suppression can match them. Opening the drivers once more with
// RTLD_NODELETE keeps them in memory until the process ends. The test
// harness does the same inside the test binaries; the program itself
// carries nothing of this.
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void keep_mesa_loaded() {
    const char* libraries[] = {"libEGL_mesa.so.0", "libGLX_mesa.so.0", TARNEK_DRI_DIR "/swrast_dri.so"};
    for (const char* library : libraries) dlopen(library, RTLD_LAZY | RTLD_NODELETE);
}

}  // namespace
