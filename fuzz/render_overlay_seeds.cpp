#include "seeds.h"
#include "testkit/overlay_fonts.h"

TARNEK_FUZZ_SEEDS(render_overlay_fuzz) {
    // Both bitmap fonts of the overlay tests, and one alone.
    return {testkit::core_meshes(), testkit::core_meshes({.ariel = false})};
}
