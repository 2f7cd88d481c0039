/*
 * Seeds the exact reader's target with the testkit's sample objects files.
 */
#include "seeds.h"
#include "testkit/objects_builder.h"

TARNEK_FUZZ_SEEDS(objects_model_fuzz) { return testkit::sample_objects_files(); }
