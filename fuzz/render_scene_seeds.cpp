#include "seeds.h"
#include "testkit/arena_builders.h"
#include "testkit/camera_builders.h"
#include "testkit/objects_builder.h"

TARNEK_FUZZ_SEEDS(render_scene_fuzz) {
    // The lit test arena (a sphere and a cone light under their affectors),
    // and cameras with lenses of each record version.
    testkit::ObjectsBuilder cameras;
    for (std::uint8_t version : {2, 3, 4}) {
        const auto lens = cameras.add("Lens", "Camera")
                              .contents(testkit::CameraLensRecord{.version = version, .block = {1, 2}}.bytes());
        cameras.add("Camera " + std::to_string(version), "Actor").children({lens});
    }
    return {testkit::lit_arena(), cameras.bytes()};
}
