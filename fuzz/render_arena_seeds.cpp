#include "framed.h"
#include "seeds.h"
#include "testkit/arena_builders.h"

TARNEK_FUZZ_SEEDS(render_arena_fuzz) {
    // The renderer tests' lit arena (a projector-lit floor, two vertex-lit
    // pieces, the fighting surface, a sphere and a cone light) with the
    // splash images, and a piece with a stored octree under a moved parent.
    testkit::ArenaBuilder stored;
    const auto group = stored.actor("Group", testkit::moved(10, 0, 0));
    stored.piece("Slab", testkit::box_mesh(40, 5, 40), testkit::moved(0, 5, 0),
                 testkit::PieceOptions().mesh_flags(0x08).octree(true).parent(group));
    return {fuzz::join_frames({testkit::lit_arena(), testkit::core_images()}), fuzz::join_frames({stored.bytes()})};
}
