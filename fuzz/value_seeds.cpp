/*
 * Builds three objects files for the value target: a varied one whose values link to each other,
 * and two small ones whose links run in circles. In the first, a link takes its index from the
 * handle that add returned, so an object must be added before the ones that name it. The other two
 * write indices as plain numbers, so there the order of the add calls decides what each link
 * means.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"

TARNEK_FUZZ_SEEDS(value_fuzz) {
    using testkit::Curve;
    using testkit::Ref;
    testkit::ObjectsBuilder b;
    auto plain = b.add("Value", "Value\\FLOAT").contents(testkit::float_value(2));
    auto spline = b.add("spline", "Value\\FLOAT\\Inter")
                      .contents(testkit::inter_value(Curve().name("Spline Type").points({0, 0.2f, 0.9f, 1, 0.5f}).rate(2)));
    b.add("gain", "Value\\FLOAT\\Inter").contents(testkit::inter_value(Curve().name("Gain Type").parameter(0.3f).split(true)));
    b.add("sum", "Value\\FLOAT\\MathFunction")
        .contents(testkit::math_value(4, 1))
        .links(testkit::operand_links({Ref::local(spline.index()), Ref::local(plain.index())}));
    auto red = b.add("red", "Value\\RGBA").contents(testkit::color_value({1, 0, 0, 1}));
    b.add("mod", "Value\\RGBA\\ModulatedRGBA")
        .contents(testkit::modulated_value({0, 1, 0, 1}, 0.5f))
        .links(testkit::modulated_links(Ref::local(red.index()), Ref::local(spline.index())));
    // Each plane carries one byte per pixel, 2 x 1 = 2, to agree with the header.
    auto picture = testkit::add_image(b, "ramp", testkit::ImageHeader().width(2).height(1),
                                      testkit::ImagePlanes().planes({{0, {255, 0}}, {1, {0, 255}}, {2, {9, 9}}}));
    b.add("map", "Value\\RGBA\\ImageMap").contents(testkit::color_value({0, 0, 0, 0})).links(testkit::image_map_links(Ref::local(picture.index())));
    auto flag = b.add("Flag", "Value\\BOOL").contents(testkit::bool_value(true));
    // Attached last because the flag did not exist when the value was added. "Flag" is the child
    // name that value_fuzz asks child_bool for.
    plain.children({flag});

    // A product whose three operands name itself: 17 shared levels, 3^16
    // leaves when walked as a tree.
    testkit::ObjectsBuilder cube;
    // Index 0 is this object, the only one in its file. Each level below the first triples the
    // visits, so the 17th has 3^16 = 43,046,721.
    cube.add("cube", "Value\\FLOAT\\MathFunction")
        .contents(testkit::math_value(5, 1))
        .links(testkit::operand_links({Ref::local(0), Ref::local(0), Ref::local(0)}));
    // A sum of the value itself evaluated at two other times: a memo of one
    // result per node misses at every level.
    testkit::ObjectsBuilder times;
    // The indices follow the order of adding: sum 0, at one 1, at two 2, one 3, two 4. Both
    // operands of the sum link back to 0, which closes the circle.
    times.add("sum", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(0)).links(testkit::operand_links({Ref::local(1), Ref::local(2)}));
    times.add("at one", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(4)).links(testkit::operand_links({Ref::local(0), Ref::local(3)}));
    times.add("at two", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(4)).links(testkit::operand_links({Ref::local(0), Ref::local(4)}));
    times.add("one", "Value\\FLOAT").contents(testkit::float_value(1));
    times.add("two", "Value\\FLOAT").contents(testkit::float_value(2));
    return {b.bytes(), cube.bytes(), times.bytes()};
}
