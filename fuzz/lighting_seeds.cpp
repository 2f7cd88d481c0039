/*
 * Builds one objects file in which lights hang under affectors in an actor tree, beside an
 * environment and a cube map. Links are stored as indices into the same file, so a linked object
 * is added before the one that names it. The tree is joined afterwards through the kept handles.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"
#include "testkit/lighting_builders.h"

TARNEK_FUZZ_SEEDS(lighting_fuzz) {
    testkit::ObjectsBuilder b;
    using testkit::Ref;
    const auto tint = b.add("tint", "Value\\RGBA").contents(testkit::color_value({0.5f, 0.5f, 1, 1}));
    const auto picture = b.add("picture", "Image\\Standard");
    auto root = b.add("root", "Actor").contents(testkit::Actor().dynamic(0).bytes());
    auto cone = b.add("cone", "Actor\\Affector\\Cone").contents(testkit::affector_contents(testkit::Actor().bytes(), {1, 2, 3, 4, 5, 6}));
    auto sphere = b.add("sphere", "Actor\\Affector\\Sphere").contents(testkit::affector_contents(testkit::Actor().bytes(), {10, 50}));
    // This lamp links both a colour and a picture, while the bulb below has neither.
    const auto lamp = b.add("lamp", "Light")
                          .contents(testkit::Light().kind(2).blend(1).bytes())
                          .links(testkit::light_links(3, Ref::local(tint.index()), Ref::local(picture.index())));
    const auto bulb = b.add("bulb", "Light").contents(testkit::Light().version(3).bytes());
    root.children({cone, sphere});
    cone.children({lamp});
    sphere.children({bulb});
    b.add("env", "Actor\\Creature\\Environment").contents(testkit::environment_contents({0.5f, 0.5f, 0.5f, 1}, 2));
    const auto specular = b.add("HighRangeSpecular", "Image\\CubeEnvironment");
    // The last cube link is left empty, and the specular cube is attached as a child instead of a
    // link.
    b.add("sky", "Image\\CubeEnvironment")
        .links(testkit::cube_links({Ref::local(picture.index()), Ref::local(picture.index()), std::nullopt}))
        .children({specular});
    return {b.bytes()};
}
