#include "framed.h"
#include "seeds.h"
#include "testkit/fighter_models.h"

TARNEK_FUZZ_SEEDS(render_fighter_fuzz) {
    // The renderer tests' fighter: a skinned base and torso, the paint mask,
    // a bank with sequences and the deform record; and the same without
    // its fighter file.
    testkit::FighterFiles files;
    testkit::build_standard_fighter(files);
    const auto model = files.model.bytes();
    const auto fighter = files.fighter.bytes();
    return {fuzz::join_frames({model, fighter}), fuzz::join_frames({model})};
}
