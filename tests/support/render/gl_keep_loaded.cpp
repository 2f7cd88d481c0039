// Preloaded into the sanitized program's GL runs by the tests, to keep the
// GL libraries loaded as the test harness does inside the test binaries
// (kept_libraries.h says why); the program itself carries nothing of this.
#include "kept_libraries.h"

namespace {

__attribute__((constructor)) void keep_mesa_loaded() { testkit::keep_gl_libraries_loaded(); }

}  // namespace
