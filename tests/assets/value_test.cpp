// Animated values: curves, evaluation, and the readers of value objects and
// inline values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "assets/value.h"
#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"

namespace {

using testkit::Curve;
using testkit::Ref;

// Holds no callable. Values read from objects carry a source yet are evaluated with this too, so
// eval has to cope with an empty resolver and fall back to the value's own data.
const qb::ValueResolver kNoResolver;

// Sets nothing but the constant, so the node has no source and a resolver is not consulted for it.
// It returns a shared_ptr because operand and modulator slots share ownership of their nodes.
std::shared_ptr<qb::FloatValue> constant(float c) {
    auto v = std::make_shared<qb::FloatValue>();
    v->constant = c;
    return v;
}

// Goes through stored bytes instead of filling the struct, so a curve test covers the reader as
// well as eval. The world and its file end with this function, so callers may use the returned
// value's own data but must not follow its source, which still points at that file.
qb::FloatValue curve_value(const Curve& curve) {
    testkit::ObjectsBuilder b;
    b.add("v", "Value\\FLOAT\\Inter").contents(testkit::inter_value(curve));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    return qb::read_float_value(world, {&file, 0}, 0);
}

}  // namespace

// Unless a row sets from and to, its curve runs from 0 to 1, so the expected number is the curve
// position itself. The quarter circle rows use 10 and 20 to show the direction: t = 0 gives 20,
// the to end, and t = 1 gives 10.
TEST(Interpolation, Curves) {
    // Wrapping starts only when the rate is not 1: 0.75 * 2 = 1.5 wraps to 0.5, while t = 2 at
    // rate 1 clamps to the end. In the clamping spline the two inner points are 2, so the curve
    // passes above 1 there and is cut to 1. Gamma with parameter 0.25 gives 0.5^4 = 0.0625, and
    // smoothstep at 0.25 gives 3 * 0.0625 - 2 * 0.015625 = 0.15625. The split rows rise to 1 at t
    // = 0.5 and fall back, so 0.25 and 0.75 both give 0.5.
    const struct {
        const char* name;
        Curve curve;
        float t, expected;
    } cases[] = {
        {"lerp inside", Curve(), 0.25f, 0.25f},
        {"lerp before the start", Curve(), -1.0f, 0.0f},
        {"lerp after the end", Curve(), 2.0f, 1.0f},
        {"unknown name is lerp", Curve().name("Wobble Type"), 0.25f, 0.25f},
        {"rate 2 wraps", Curve().rate(2.0f), 0.75f, 0.5f},
        {"rate 0.5 wraps", Curve().rate(0.5f), 3.0f, 0.5f},
        {"quarter circle start", Curve().from(10).to(20).name("Quarter Circle Type"), 0.0f, 20.0f},
        {"quarter circle end", Curve().from(10).to(20).name("Quarter Circle Type"), 1.0f, 10.0f},
        {"spline of 3 points is lerp", Curve().name("Spline Type").points({0, 5, 9}), 0.25f, 0.25f},
        {"spline start", Curve().name("Spline Type").points({0, 0, 1, 1}), 0.0f, 0.0f},
        {"spline middle", Curve().name("Spline Type").points({0, 0, 1, 1}), 0.5f, 0.5f},
        {"spline end", Curve().name("Spline Type").points({0, 0, 1, 1}), 1.0f, 1.0f},
        {"spline clamps", Curve().name("Spline Type").points({0, 2, 2, 0}), 0.5f, 1.0f},
        {"gamma squares", Curve().name("Gamma Type"), 0.5f, 0.25f},
        {"gamma parameter", Curve().name("Gamma Type").parameter(0.25f), 0.5f, 0.0625f},
        {"bias 0.5 is lerp", Curve().name("Bias Type"), 0.3f, 0.3f},
        {"gain 0.5 is lerp", Curve().name("Gain Type"), 0.3f, 0.3f},
        {"gain 0.5 is lerp above half", Curve().name("Gain Type"), 0.8f, 0.8f},
        {"smoothstep", Curve().name("SmoothStep Type"), 0.25f, 0.15625f},
        {"sin", Curve().name("Sin Type"), 1.0f, 1.0f},
        {"coth ends", Curve().name("Coth Type"), 0.5f, 1.0f},
        {"split rises", Curve().split(true), 0.25f, 0.5f},
        {"split peaks", Curve().split(true), 0.5f, 1.0f},
        {"split falls", Curve().split(true), 0.75f, 0.5f},
        {"invert", Curve().invert(true), 0.25f, 0.75f},
        {"options of id 1 carry no invert", Curve().options(1).invert(true), 0.25f, 0.25f},
        {"version 3", Curve().version(3).rate(2.0f), 0.75f, 0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads a fresh value for each row, so no state can pass from one case to the next.
        const qb::FloatValue value = curve_value(c.curve);
        EXPECT_TRUE(value.animated);
        // Compares with an absolute tolerance, because several curves go through powers or
        // trigonometry and need not hit the decimal exactly.
        EXPECT_NEAR(value.eval(c.t, kNoResolver), c.expected, 1e-6f);
    }
}

TEST(Interpolation, UndefinedInputsStayDefined) {
    // The wrap of t * rate converts as x86 does: NaN and everything outside
    // the int range become INT_MIN, so the wrapped time is t * rate + 2^31.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The rate has to differ from 1, or the time would be clamped without passing through the
    // integer conversion under test.
    const qb::FloatValue wrapping = curve_value(Curve().rate(3.0f));
    // NaN * 3 + 2^31 is still NaN, and the clamp to the curve's range must let it through instead
    // of turning it into an end point.
    EXPECT_TRUE(std::isnan(wrapping.eval(nan, kNoResolver)));
    EXPECT_EQ(wrapping.eval(1e30f, kNoResolver), 1.0f);
    // -3e30 + 2^31 is still hugely negative, so the clamp gives the start of the curve. The
    // positive times on the lines around it end at 1 for the same reason.
    EXPECT_EQ(wrapping.eval(-1e30f, kNoResolver), 0.0f);
    EXPECT_EQ(wrapping.eval(inf, kNoResolver), 1.0f);
    // 2^31 is just out of range: INT_MIN, not INT_MAX, so the wrapped time is
    // 2^32 (the end of the curve), not 0.
    EXPECT_EQ(curve_value(Curve().rate(2.0f)).eval(1073741824.0f, kNoResolver), 1.0f);

    // A split point of 0 makes the curve position 1 at t = 0 and NaN at NaN;
    // the NaN point index becomes INT_MIN and is clamped to the first point.
    const qb::FloatValue spline = curve_value(Curve().name("Spline Type").points({0, 1, 2, 3, 4}).split(true).split_point(0));
    EXPECT_EQ(spline.eval(0.0f, kNoResolver), 1.0f);
    // Clamping the index only keeps the point lookup inside the array. The fraction between the
    // points is still NaN, and so is the result.
    EXPECT_TRUE(std::isnan(spline.eval(nan, kNoResolver)));
}

// Which fields are read depends on the version of the curve: version 1 gives no animation at all,
// and the rate is taken from version 4 but not from version 3.
TEST(Interpolation, CurveVersions) {
    // Without animation eval falls back to the constant, so the time of 0.5 has no effect and the
    // result is 0 instead of the 0.5 that the curve would give.
    const qb::FloatValue old = curve_value(Curve().version(1));
    EXPECT_FALSE(old.animated);
    EXPECT_EQ(old.eval(0.5f, kNoResolver), 0.0f);
    EXPECT_EQ(curve_value(Curve().version(4).rate(3.0f)).rate, 3.0f);
    EXPECT_EQ(curve_value(Curve().version(3).rate(3.0f)).rate, 1.0f);
    // The stored count only bounds the points; the chunk decides.
    EXPECT_EQ(curve_value(Curve().name("Spline Type").points({1, 2}).point_count(1000000)).interpolation.points.size(), 2u);
    // The smaller of the stored count and the points present wins: min(1, 3) keeps 1 point here,
    // as min(1000000, 2) keeps 2 above. A huge count therefore cannot make the reader expect more
    // than the chunk holds.
    EXPECT_EQ(curve_value(Curve().name("Spline Type").points({1, 2, 3}).point_count(1)).interpolation.points.size(), 1u);
}

// Pins the result of each function code, including the inputs with no natural answer: division by
// zero gives 1, an unknown code gives 0, and evaluating at a time without an operand gives 0.
TEST(FloatValue, Functions) {
    const struct {
        const char* name;
        std::int32_t function;
        std::vector<float> operands;  // NaN marks an empty slot
        float expected;
    } cases[] = {
        {"add", 0, {3, 4}, 7},
        {"subtract", 1, {3, 4}, -1},
        {"divide", 2, {3, 4}, 0.75f},
        {"divide by zero", 2, {3, 0}, 1},
        {"multiply", 3, {3, 4}, 12},
        {"product of three", 5, {2, 3, 4}, 24},
        {"product of none", 5, {}, 1},
        {"unknown function", 9, {3, 4}, 0},
        {"evaluate at without operand", 4, {}, 0},
        {"empty operand uses the constant", 0, {NAN, 4}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qb::FloatValue value;
        // Differs from the results that missing operands could otherwise give, so a fallback to
        // the constant shows up. Adding with an empty first slot gives 10 + 4 = 14, while the
        // product of no operands is 1 and not 10, so function 5 skips empty slots.
        value.constant = 10;
        value.function = c.function;
        // Slots past the end of the list stay null as well, so {3, 4} leaves the third one empty.
        // The product of 3 and 4 under function 3 must not pick up the constant 10 from it.
        for (std::size_t i = 0; i < c.operands.size(); ++i)
            if (!std::isnan(c.operands[i])) value.operands[i] = constant(c.operands[i]);
        EXPECT_FLOAT_EQ(value.eval(0.5f, kNoResolver), c.expected);
    }
}

// Function 4 evaluates its first operand at the time given by its second. The ramp from 0 to 10 is
// read at 0.3 and gives 3; using the outer time of 0.9 would give 9.
TEST(FloatValue, EvaluateAtTime) {
    auto ramp = std::make_shared<qb::FloatValue>(curve_value(Curve().from(0).to(10)));
    qb::FloatValue value;
    value.function = 4;
    value.operands = {ramp, constant(0.3f), nullptr};
    EXPECT_FLOAT_EQ(value.eval(0.9f, kNoResolver), 3.0f);
}

TEST(FloatValue, ResolverOverridesConstantsOfObjects) {
    testkit::ObjectsBuilder b;
    b.add("plain", "Value\\FLOAT").contents(testkit::float_value(2));
    b.add("ramp", "Value\\FLOAT\\Inter").contents(testkit::inter_value(Curve().from(0).to(10), 2));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    int calls = 0;
    // Answers for object 0 alone. The counter shows when eval asks at all, which the returned
    // numbers could not tell.
    const qb::ValueResolver resolver = [&](const qb::ObjectRef& ref) -> std::optional<float> {
        ++calls;
        if (ref.index == 0) return 42.0f;
        return std::nullopt;
    };
    // The override of 42 replaces the stored constant 2.
    EXPECT_EQ(qb::read_float_value(world, {&file, 0}, 0).eval(0, resolver), 42.0f);
    // An animated value does not use the override.
    EXPECT_EQ(qb::read_float_value(world, {&file, 1}, 0).eval(0.5f, resolver), 5.0f);
    // One question per evaluation so far: the plain value took its answer, and the ramp was asked
    // about too but gave 10 * 0.5 = 5 from its curve.
    EXPECT_EQ(calls, 2);
    // Inline values have no source, so nobody is asked.
    qb::FloatValue inline_value;
    inline_value.constant = 7;
    EXPECT_EQ(inline_value.eval(0, resolver), 7.0f);
    // The count must stay at 2, since a value without a source has no object that the resolver
    // could be asked about.
    EXPECT_EQ(calls, 2);
}

// Builds one object per reading rule in a single file. The operand links name objects by index
// within that file, so the builder handles are used instead of fixed numbers.
TEST(FloatValue, ReadsObjects) {
    testkit::ObjectsBuilder b;
    // A subclass name that the reader does not know still reads as a plain float, constant and
    // source included.
    auto plain = b.add("plain", "Value\\FLOAT\\Whatever").contents(testkit::float_value(2.5f));
    auto other = b.add("other", "Value\\RGBA").contents(testkit::color_value({1, 0, 0, 1}));
    auto sum = b.add("sum", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(0, 1));
    sum.links(testkit::operand_links({Ref::local(plain.index()), Ref::local(other.index())}));
    auto gap = b.add("gap", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(3, 4));
    // The three entries are a zero flag, a valid object and index 77, which names no object. The
    // first and the last both leave a null slot, but for different reasons.
    gap.links(testkit::operand_links({std::nullopt, Ref::local(plain.index()), Ref::local(77)}));
    auto cut = b.add("cut", "Value\\FLOAT").contents(testkit::chunk(1, {}));
    // The constant chunk does carry data after its header, so the 0 expected below comes from its
    // id and not from a missing payload.
    auto zero_id = b.add("zero", "Value\\FLOAT").contents(testkit::bytes({1, 0, 0, 4, 0, 0, 0x80, 0x3F}));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);

    const qb::FloatValue p = qb::read_float_value(world, {&file, plain.index()}, 0);
    EXPECT_EQ(p.constant, 2.5f);
    EXPECT_EQ(p.source, (qb::ObjectRef{&file, plain.index()}));
    // Another class gives the default, without a source.
    const qb::FloatValue o = qb::read_float_value(world, {&file, other.index()}, 0);
    EXPECT_FALSE(o.source);
    EXPECT_EQ(o.eval(0, kNoResolver), 0.0f);
    // A non-float operand reads as the default, 0.
    const qb::FloatValue s = qb::read_float_value(world, {&file, sum.index()}, 0);
    EXPECT_EQ(s.function, 0);
    // Adds 2.5 and the default 0 of the colour operand. If that slot had been left empty, the
    // constant 1 would have stepped in and given 3.5.
    EXPECT_EQ(s.eval(0, kNoResolver), 2.5f);
    // A zero flag leaves its slot empty and the next entry fills the next slot.
    const qb::FloatValue g = qb::read_float_value(world, {&file, gap.index()}, 0);
    EXPECT_FALSE(g.operands[0]);
    ASSERT_TRUE(g.operands[1]);
    EXPECT_FALSE(g.operands[2]);
    // Function 3 multiplies, and the empty first slot takes the node's own constant: 4 * 2.5 = 10.
    EXPECT_EQ(g.eval(0, kNoResolver), 10.0f);
    // Contents that end after the leading chunk: the default with its source.
    const qb::FloatValue c = qb::read_float_value(world, {&file, cut.index()}, 0);
    EXPECT_EQ(c.source, (qb::ObjectRef{&file, cut.index()}));
    EXPECT_EQ(c.constant, 0.0f);
    // A constant chunk of id 0 holds no constant.
    EXPECT_EQ(qb::read_float_value(world, {&file, zero_id.index()}, 0).constant, 0.0f);
    // A null reference is valid input and reads as the default value instead of raising an error.
    EXPECT_EQ(qb::read_float_value(world, {}, 0).eval(0, kNoResolver), 0.0f);
}

// A function value whose operands are itself: the depth bound ends it after
// 17 levels, and the reads are shared rather than repeated 2^16 times.
TEST(FloatValue, SelfReferenceIsBounded) {
    testkit::ObjectsBuilder b;
    auto twice = b.add("twice", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(0, 1));
    // Object 0 names itself in both slots. Levels at depths 0 to 16 are read, and the deepest one
    // gets empty operands.
    twice.links(testkit::operand_links({Ref::local(0), Ref::local(0)}));
    auto thrice = b.add("thrice", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(5, 1));
    // Object 1 is its own operand three times, so the walk below can compare the first and last
    // slots of each level.
    thrice.links(testkit::operand_links({Ref::local(1), Ref::local(1), Ref::local(1)}));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    // The deepest level adds its constant to itself, 1 + 1 = 2, and each level above doubles that,
    // so 17 levels give 2^17 = 131072.
    EXPECT_EQ(qb::read_float_value(world, {&file, 0}, 0).eval(0, kNoResolver), 131072.0f);
    // Starting at depth 15 leaves only depths 15 and 16, so the result is 2^2 = 4. This shows that
    // the last argument counts towards the bound.
    EXPECT_EQ(qb::read_float_value(world, {&file, 0}, 15).eval(0, kNoResolver), 4.0f);
    const qb::FloatValue deep = qb::read_float_value(world, {&file, 1}, 0);
    const qb::FloatValue* level = &deep;
    int levels = 1;
    while (level->operands[0]) {
        // Compares the pointers, not the values: equal numbers would also come from separate
        // copies, which would multiply at every level.
        EXPECT_EQ(level->operands[0], level->operands[2]);  // shared, not copied
        level = level->operands[0].get();
        ++levels;
    }
    EXPECT_EQ(levels, 17);
}

// The self-referring product evaluates each of its 17 shared levels once per
// call, where walking it as a tree would evaluate 3^16 leaves. The resolver is
// asked once per evaluated node that has a source, so it counts them.
TEST(FloatValue, SharedOperandsAreEvaluatedOncePerCall) {
    testkit::ObjectsBuilder b;
    b.add("cube", "Value\\FLOAT\\MathFunction").contents(testkit::math_value(5, 1))
        .links(testkit::operand_links({Ref::local(0), Ref::local(0), Ref::local(0)}));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    const qb::FloatValue cube = qb::read_float_value(world, {&file, 0}, 0);
    int evaluations = 0;
    const qb::ValueResolver counting = [&](const qb::ObjectRef&) -> std::optional<float> {
        ++evaluations;
        return std::nullopt;
    };
    // The deepest level is a product with no operands, which is 1, and cubing it stays 1 at every
    // level. The test therefore rests on the count, not on the result.
    EXPECT_EQ(cube.eval(0.5f, counting), 1.0f);
    EXPECT_EQ(evaluations, 17);
    // A second call, and a call at another time, evaluate afresh.
    EXPECT_EQ(cube.eval(0.5f, counting), 1.0f);
    EXPECT_EQ(cube.eval(0.25f, counting), 1.0f);
    // Three calls at 17 evaluations each. A count below 51 would mean that results outlive the
    // call that made them, which could return stale values once the time or the resolver's answers
    // change.
    EXPECT_EQ(evaluations, 51);
}

// A shared function node evaluated at two times within one call gives each
// time's own result.
TEST(FloatValue, SharedOperandAtTwoTimes) {
    auto ramp = std::make_shared<qb::FloatValue>(curve_value(Curve().from(0).to(10)));
    auto scaled = std::make_shared<qb::FloatValue>();
    // The shared node has to be a function node, here ramp * 1, because it is the reuse of
    // function results that must take the time into account.
    scaled->function = 3;
    scaled->operands = {ramp, constant(1), nullptr};
    // Wraps the same shared node, not a copy, in an evaluation at the given time. With copies the
    // two times could not collide and the test would prove nothing.
    auto at = [&](float time) {
        auto v = std::make_shared<qb::FloatValue>();
        v->function = 4;
        v->operands = {scaled, constant(time), nullptr};
        return v;
    };
    qb::FloatValue sum;
    sum.function = 0;
    sum.operands = {at(0.3f), at(0.6f), nullptr};
    // The ramp gives 3 at 0.3 and 6 at 0.6, so the sum is 9. A result reused without regard to its
    // time would give 3 + 3 = 6 or 6 + 6 = 12.
    EXPECT_FLOAT_EQ(sum.eval(0.0f, kNoResolver), 9.0f);
    // Each branch replaces the outer time with its own, so evaluating at 0.9 must not change the
    // sum.
    EXPECT_FLOAT_EQ(sum.eval(0.9f, kNoResolver), 9.0f);
    EXPECT_FLOAT_EQ(scaled->eval(0.5f, kNoResolver), 5.0f);
}

// Levels that each evaluate the next at two alternating times defeat a memo
// of one result per node: 2^40 evaluations as a tree. One call evaluates a
// bounded number of function nodes, and gives the same result every time.
TEST(FloatValue, EvaluationsPerCallAreBounded) {
    testkit::ObjectsBuilder b;
    b.add("v", "Value\\FLOAT");
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    // All function nodes built below share this source, so the resolver is called once for each
    // one evaluated. The innermost constant has no source and is not counted.
    const qb::ObjectRef counted{&file, 0};
    std::shared_ptr<qb::FloatValue> next = constant(1);
    for (int level = 0; level < 40; ++level) {
        auto level_value = std::make_shared<qb::FloatValue>();
        level_value->function = 0;
        level_value->source = counted;
        // The two slots evaluate the same next node at times 1 and 2. Its result at one time
        // cannot serve the other, so the work doubles with each of the 40 levels.
        for (std::size_t slot = 0; slot < 2; ++slot) {
            auto at = std::make_shared<qb::FloatValue>();
            at->function = 4;
            at->source = counted;
            at->operands = {next, constant(float(slot + 1)), nullptr};
            level_value->operands[slot] = at;
        }
        // The new level becomes the operand of the one above, so after the loop next is the
        // outermost node and owns the whole chain through its operands.
        next = level_value;
    }
    int evaluations = 0;
    const qb::ValueResolver counting = [&](const qb::ObjectRef&) -> std::optional<float> {
        ++evaluations;
        return std::nullopt;
    };
    const float first = next->eval(0, counting);
    EXPECT_LE(evaluations, 1 << 14);
    // The lower limit proves that the graph really drives the count up. If evaluation stopped
    // after a few nodes, the upper limit alone would pass without testing the bound.
    EXPECT_GT(evaluations, 1000);
    // The value itself is left open, because the bound may cut evaluation short. What must hold is
    // that the cut falls in the same place on every call.
    EXPECT_EQ(next->eval(0, counting), first);
}

TEST(ColorValue, Evaluation) {
    qb::ColorValue constant_colour;
    constant_colour.constant = {0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(constant_colour.eval(0, kNoResolver), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));

    qb::ColorValue modulated;
    modulated.base = std::make_shared<qb::ColorValue>(constant_colour);
    modulated.modulator = constant(0.5f);
    // The modulator scales alpha alone, 0.4 * 0.5 = 0.2, and the three colour channels pass
    // through from the base unchanged.
    EXPECT_EQ(modulated.eval(0, kNoResolver), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.2f}));

    auto image = std::make_shared<qb::Image>();
    image->width = 4;
    image->height = 1;
    // Planes are pairs of channel number and bytes, one byte per column. Plane 0 starts with 0, so
    // a white result at t = 0 can only mean that the colour planes were ignored.
    image->planes = {{0, {0, 51, 102, 255}}, {1, {255, 255, 255, 255}}, {3, {255, 0, 0, 0}}};
    qb::ColorValue mapped;
    mapped.image = image;
    // No blue plane: the colour is white, alpha from plane 3.
    EXPECT_EQ(mapped.eval(0.0f, kNoResolver), (std::array<float, 4>{1, 1, 1, 1}));
    // Column 4 * 0.5 = 2, where plane 3 holds 0, so alpha is 0 while the colour stays white.
    EXPECT_EQ(mapped.eval(0.5f, kNoResolver), (std::array<float, 4>{1, 1, 1, 0}));
    // The mapped value shares this image, so changing the planes here changes what it evaluates
    // to. Plane 2 is two bytes long in a row of four, which makes columns 2 and 3 fall past its
    // end.
    image->planes = {{0, {0, 51, 102, 255}}, {1, {255, 255, 255, 255}}, {2, {0, 0}}};
    // Column 1 gives red 51 / 255 = 0.2 and blue 0. There is no plane 3 now, so alpha is 1.
    EXPECT_EQ(mapped.eval(0.25f, kNoResolver), (std::array<float, 4>{0.2f, 1, 0, 1}));
    // Clamped to the row, and beyond a short plane the channel is 1.
    EXPECT_EQ(mapped.eval(7.0f, kNoResolver), (std::array<float, 4>{1, 1, 1, 1}));
    // Negative times clamp to column 0, where red and blue are both 0. That differs from the last
    // column, so the two ends cannot be confused.
    EXPECT_EQ(mapped.eval(-3.0f, kNoResolver), (std::array<float, 4>{0, 1, 0, 1}));
    // width * t converts as x86 does: NaN and huge times give INT_MIN, which
    // is clamped to the first column, even for a huge positive time.
    EXPECT_EQ(mapped.eval(std::numeric_limits<float>::quiet_NaN(), kNoResolver), (std::array<float, 4>{0, 1, 0, 1}));
    EXPECT_EQ(mapped.eval(1e30f, kNoResolver), (std::array<float, 4>{0, 1, 0, 1}));
    image->planes.clear();
    EXPECT_EQ(mapped.eval(0.25f, kNoResolver), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(ColorValue, ReadsObjects) {
    testkit::ObjectsBuilder b;
    auto red = b.add("red", "Value\\RGBA").contents(testkit::color_value({1, 0, 0, 0.5f}));
    auto half = b.add("half", "Value\\FLOAT").contents(testkit::float_value(0.5f));
    // Has no links, so both its base and its modulator come from the inline values: green with
    // alpha 1 * 0.25.
    auto inline_only = b.add("inline", "Value\\RGBA\\ModulatedRGBA").contents(testkit::modulated_value({0, 1, 0, 1}, 0.25f));
    auto replaced = b.add("replaced", "Value\\RGBA\\ModulatedRGBA").contents(testkit::modulated_value({0, 1, 0, 1}, 0.25f));
    replaced.links(testkit::modulated_links(Ref::local(red.index()), Ref::local(half.index())));
    auto partly = b.add("partly", "Value\\RGBA\\ModulatedRGBA").contents(testkit::modulated_value({0, 1, 0, 1}, 0.25f));
    partly.links(testkit::modulated_links(std::nullopt, Ref::local(half.index())));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);

    EXPECT_EQ(qb::read_color_value(world, {&file, red.index()}).eval(0, kNoResolver), (std::array<float, 4>{1, 0, 0, 0.5f}));
    EXPECT_EQ(qb::read_color_value(world, {&file, inline_only.index()}).eval(0, kNoResolver),
              (std::array<float, 4>{0, 1, 0, 0.25f}));
    // The linked colour has alpha 0.5 and the linked float is 0.5, which gives 0.25. Replacing
    // only the base would give 0.5 * 0.25 = 0.125, and replacing only the modulator would leave
    // the colour green.
    EXPECT_EQ(qb::read_color_value(world, {&file, replaced.index()}).eval(0, kNoResolver),
              (std::array<float, 4>{1, 0, 0, 0.25f}));
    // Base and modulator are replaced independently: the inline green stays, and the linked 0.5
    // takes the place of the inline 0.25.
    EXPECT_EQ(qb::read_color_value(world, {&file, partly.index()}).eval(0, kNoResolver),
              (std::array<float, 4>{0, 1, 0, 0.5f}));
    // A float object read as a colour gives the default, which is opaque white and not zero as it
    // is for floats.
    EXPECT_EQ(qb::read_color_value(world, {&file, half.index()}).eval(0, kNoResolver), (std::array<float, 4>{1, 1, 1, 1}));
}

// Two modulated colours that name each other as their base: the same bound
// as float operands ends the reading.
TEST(ColorValue, CycleOfColoursIsBounded) {
    testkit::ObjectsBuilder b;
    auto first = b.add("first", "Value\\RGBA\\ModulatedRGBA").contents(testkit::modulated_value({1, 1, 1, 1}, 0.5f));
    auto second = b.add("second", "Value\\RGBA\\ModulatedRGBA").contents(testkit::modulated_value({1, 1, 1, 1}, 0.5f));
    // Only the base is linked. The modulator stays inline at 0.5, so each level read adds one more
    // halving and the final alpha shows the depth reached.
    first.links(testkit::modulated_links(Ref::local(second.index()), std::nullopt));
    second.links(testkit::modulated_links(Ref::local(first.index()), std::nullopt));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    const qb::ColorValue colour = qb::read_color_value(world, {&file, 0});
    // 17 levels of halved alpha: each level's own modulator, and the last
    // level's inline base.
    EXPECT_FLOAT_EQ(colour.eval(0, kNoResolver)[3], std::pow(0.5f, 17.0f));
}

TEST(ColorValue, ImageMapTakesItsFirstPixel) {
    testkit::ObjectsBuilder b;
    auto picture = testkit::add_image(b, "ramp", testkit::ImageHeader().width(2).height(1),
                                      testkit::ImagePlanes().planes({{0, {255, 0}}, {1, {0, 255}}, {2, {51, 51}}}));
    // A header without planes stands for an image that has no pixels to sample.
    auto empty = b.add("empty", "Image\\Standard").contents(testkit::ImageHeader().bytes());
    b.add("map", "Value\\RGBA\\ImageMap").contents(testkit::color_value({0, 0, 0, 0})).links(testkit::image_map_links(Ref::local(picture.index())));
    b.add("blank", "Value\\RGBA\\ImageMap").contents(testkit::color_value({0, 0, 0, 0})).links(testkit::image_map_links(Ref::local(empty.index())));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);

    // The index follows the order of adding: the two images take 0 and 1, the map 2 and the blank
    // map 3. Adding an object before them shifts these numbers.
    const qb::ColorValue map = qb::read_color_value(world, {&file, 2});
    ASSERT_TRUE(map.image);
    // The first column replaces the stored zeros: 255 / 255 = 1, 0, 51 / 255 = 0.2, and alpha 1
    // because there is no plane 3.
    EXPECT_EQ(map.constant, (std::array<float, 4>{1, 0, 0.2f, 1}));
    // Column 2 * 0.75 = 1.5 is cut to 1, so red and green swap while blue is 51 in both columns.
    EXPECT_EQ(map.eval(0.75f, kNoResolver), (std::array<float, 4>{0, 1, 0.2f, 1}));
    const qb::ColorValue blank = qb::read_color_value(world, {&file, 3});
    EXPECT_FALSE(blank.image);
    // Without a usable image the constant stored in the object stands, here transparent black, and
    // not the white default.
    EXPECT_EQ(blank.constant, (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(InlineValues, ReadAndLeaveTheChunk) {
    testkit::Bytes data = testkit::embedded_float(3.5f);
    const testkit::Bytes colour = testkit::embedded_color({0.5f, 0.25f, 1, 0});
    data.insert(data.end(), colour.begin(), colour.end());
    // A marker after the two values. Reading it back below proves that both readers stop exactly
    // at the end of their own chunk, neither short of it nor past it.
    data.push_back(0xEE);
    qb::Contents in{data};
    const qb::FloatValue f = qb::read_embedded_float(in);
    EXPECT_EQ(f.constant, 3.5f);
    EXPECT_FALSE(f.source);
    EXPECT_EQ(qb::read_embedded_color(in).constant, (std::array<float, 4>{0.5f, 0.25f, 1, 0}));
    EXPECT_EQ(in.u8(), 0xEE);

    // Another id, or an empty chunk, leaves the default.
    qb::Contents other{testkit::chunk(2, testkit::embedded_float(3.5f))};
    EXPECT_EQ(qb::read_embedded_float(other).constant, 0.0f);
    // A chunk that is not understood must still be consumed, or the next field would be read from
    // its inside.
    EXPECT_TRUE(other.at_end());
    qb::Contents empty{testkit::chunk(1, {})};
    EXPECT_EQ(qb::read_embedded_color(empty).constant, (std::array<float, 4>{1, 1, 1, 1}));

    // The chunk claims 10 bytes but only one follows. The error is expected at position 3, where
    // the data ends, so it comes from the read that runs out.
    qb::Contents cut{testkit::bytes({1, 10, 0})};
    testkit::expect_error<qb::FormatError>([&] { qb::read_embedded_float(cut); },
                                           "Contents: read of 1 bytes at 3 exceeds size 3");
}

TEST(InlineValues, AdvancedReference) {
    testkit::ObjectsBuilder b;
    // The file holds this single object, so local reference 0 resolves and 5 does not.
    b.add("target", "Value\\FLOAT");
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    const struct {
        const char* name;
        testkit::Bytes bytes;
        bool resolves;
    } cases[] = {
        {"local reference", testkit::advanced_reference(Ref::local(0)), true},
        {"zero flag", testkit::advanced_reference(std::nullopt), false},
        {"unresolved", testkit::advanced_reference(Ref::local(5)), false},
        {"id 2", testkit::chunk(2, testkit::bytes({1, 50})), false},
        {"empty chunk", testkit::chunk(1, {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Bytes data = c.bytes;
        data.push_back(0xEE);
        qb::Contents in{data};
        EXPECT_EQ(bool(qb::read_advanced_reference(world, file, in)), c.resolves);
        // The marker must come next in the rows that yield no reference too, since callers go on
        // reading the same contents after a missing one.
        EXPECT_EQ(in.u8(), 0xEE);
    }
}

TEST(ChildValues, FloatAndBool) {
    testkit::ObjectsBuilder b;
    // Three children share the name Strength. The search has to pass over the one of class BOOL
    // and then take the first float, so both class and order decide.
    auto owner = b.add("owner", "Actor");
    auto wrong_class = b.add("Strength", "Value\\BOOL").contents(testkit::bool_value(true));
    auto strength = b.add("Strength", "Value\\FLOAT\\Inter").contents(testkit::inter_value(Curve().from(4).to(8)));
    auto later = b.add("Strength", "Value\\FLOAT").contents(testkit::float_value(99));
    auto flag = b.add("On", "Value\\BOOL").contents(testkit::bool_value(true));
    auto off = b.add("Off", "Value\\BOOL").contents(testkit::bool_value(false));
    auto broken = b.add("Broken", "Value\\BOOL").contents(testkit::bytes({1, 0}));
    // The last child index names no object and is passed over.
    owner.child_refs({Ref::local(wrong_class.index()), Ref::local(strength.index()), Ref::local(later.index()),
                      Ref::local(flag.index()), Ref::local(off.index()), Ref::local(broken.index()), Ref::local(200)});
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    const qb::ObjectRef ref{&file, owner.index()};

    // The curve runs from 4 to 8 and its start value is returned. The later child of the same name
    // would have given 99.
    EXPECT_EQ(qb::child_float(world, ref, "Strength"), 4.0f);
    EXPECT_EQ(qb::child_float(world, ref, "Missing"), std::nullopt);
    EXPECT_EQ(qb::child_float(world, {}, "Strength"), std::nullopt);
    EXPECT_TRUE(qb::child_bool(ref, "On"));
    EXPECT_FALSE(qb::child_bool(ref, "Off"));
    // Holds only a leading chunk and so no stored flag, which reads as false. Unlike child_float,
    // child_bool cannot tell a missing value from a false one.
    EXPECT_FALSE(qb::child_bool(ref, "Broken"));
    // Each looks only at children of its own class.
    EXPECT_TRUE(qb::child_bool(ref, "Strength"));
    EXPECT_FALSE(qb::child_bool({}, "On"));
}

// ---- stored layouts, spelled field by field -----------------------------------

namespace {

using testkit::FieldWriter;
using Body = std::function<void(FieldWriter&)>;

// Contents of a value object: the leading chunk, the constant chunk and, when
// given, a third chunk.
testkit::Bytes value_contents(const Body& constant, std::optional<std::uint8_t> third_id = std::nullopt,
                              const Body& third = {}) {
    FieldWriter w;
    // The leading chunk is given a payload on purpose: readers have to skip it by its size, and
    // not assume that it is empty.
    w.chunk(1, [](FieldWriter& w) { w.block("lead"); });
    w.chunk(1, constant);
    // The third body defaults to an empty function, so a caller that passes an id has to pass a
    // body as well.
    if (third_id) w.chunk(*third_id, third);
    return w.take();
}

}  // namespace

// The id of the third chunk is the version of the curve, and it decides which of the following
// fields exist. Each body writes the fields by hand, so a mistake shared by the testkit builder
// and the reader cannot hide.
TEST(FloatValue, CurvesFieldByField) {
    const struct {
        const char* name;
        std::uint8_t version;
        Body body;
        std::function<void(const qb::FloatValue&)> check;
    } cases[] = {
        {"version 2: options of id 2", 2,
         [](FieldWriter& w) {
             // The explicit length of 9 keeps the terminating zero in the block. Built from the
             // literal alone, the string would stop before it. The name is expected back without
             // that zero.
             w.f32(3).f32(7).block(std::string("Sin Type\0", 9));
             // Both flag bytes are 1, yet only invert is expected to be set: split stays false
             // with options of id 2.
             w.chunk(2, [](FieldWriter& w) { w.u8(1).u8(1).f32(0.25f); });
         },
         [](const qb::FloatValue& v) {
             EXPECT_EQ(v.from, 3.0f);
             EXPECT_EQ(v.to, 7.0f);
             EXPECT_EQ(v.interpolation.name, "Sin Type");
             EXPECT_TRUE(v.interpolation.invert);
             EXPECT_FALSE(v.interpolation.split);
             EXPECT_EQ(v.rate, 1.0f);
         }},
        {"version 3: options of id 3, one byte more", 3,
         [](FieldWriter& w) {
             w.f32(3).f32(7).block(std::string("Gamma Type\0", 11));
             w.chunk(3, [](FieldWriter& w) { w.u8(0).u8(1).f32(0.25f); });
             // The parameter has a chunk of its own after the options.
             w.chunk(1, [](FieldWriter& w) { w.f32(2.5f); });
             // One byte past the fields of version 3. It must be ignored, and in particular not be
             // taken for the start of a rate, which stays 1.
             w.u8(9);
         },
         [](const qb::FloatValue& v) {
             EXPECT_FALSE(v.interpolation.invert);
             EXPECT_TRUE(v.interpolation.split);
             EXPECT_EQ(v.interpolation.split_point, 0.25f);
             EXPECT_EQ(v.interpolation.parameter, 2.5f);
             EXPECT_EQ(v.rate, 1.0f);
         }},
        {"version 4: spline points and the rate", 4,
         [](FieldWriter& w) {
             w.f32(3).f32(7).block(std::string("Spline Type\0", 12));
             // An empty parameter chunk keeps its place, because the spline points are expected in
             // the chunk after it.
             w.chunk(1, [](FieldWriter&) {});
             w.chunk(1, [](FieldWriter& w) { w.u32(3).floats({0.5f, 1.5f, 2.5f}); });
             // The rate follows the points chunk directly, so a reader that failed to leave that
             // chunk at its end would get a wrong number here.
             w.f32(4.5f);
         },
         [](const qb::FloatValue& v) {
             EXPECT_EQ(v.interpolation.points, (std::vector<float>{0.5f, 1.5f, 2.5f}));
             EXPECT_EQ(v.rate, 4.5f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ObjectsBuilder b;
        b.add("v", "Value\\FLOAT\\Inter").contents(value_contents([](FieldWriter& w) { w.f32(1.5f); }, c.version, c.body));
        testkit::DataWorld world;
        const qb::ObjectsFile& file = world.add("values", b);
        const qb::FloatValue value = qb::read_float_value(world, {&file, 0}, 0);
        EXPECT_TRUE(value.animated);
        EXPECT_EQ(value.constant, 1.5f);
        c.check(value);
    }
}

TEST(FloatValue, FunctionFieldByField) {
    testkit::ObjectsBuilder b;
    b.add("two", "Value\\FLOAT").contents(value_contents([](FieldWriter& w) { w.f32(2); }));
    b.add("five", "Value\\FLOAT").contents(value_contents([](FieldWriter& w) { w.f32(5); }));
    FieldWriter links;
    // A reference in the first chunk that is not an operand. If the reader took it for one, slot 0
    // would hold the 2 of object 0 and not the 5 of object 1.
    links.chunk(0, [](FieldWriter& w) { w.u8(1).bytes(Ref::local(0).bytes); });
    // The entries are flag and reference, a bare zero flag, then flag and reference. A zero flag
    // has no reference bytes after it, so reading some there would misplace the third entry.
    links.chunk(1, [](FieldWriter& w) { w.u8(1).bytes(Ref::local(1).bytes).u8(0).u8(1).bytes(Ref::local(0).bytes); });
    b.add("f", "Value\\FLOAT\\MathFunction")
        .contents(value_contents([](FieldWriter& w) { w.f32(10); }, 1, [](FieldWriter& w) { w.u32(1); }))
        .links(links.take());
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    const qb::FloatValue value = qb::read_float_value(world, {&file, 2}, 0);
    EXPECT_EQ(value.function, 1);
    ASSERT_TRUE(value.operands[0]);
    EXPECT_EQ(value.operands[0]->constant, 5.0f);
    EXPECT_FALSE(value.operands[1]);
    ASSERT_TRUE(value.operands[2]);
    EXPECT_EQ(value.operands[2]->constant, 2.0f);
    // Function 1 subtracts, and the empty second slot takes the constant 10. The third operand, 2,
    // is read but plays no part in the result.
    EXPECT_EQ(value.eval(0, kNoResolver), 5.0f - 10.0f);
}

TEST(ColorValue, StoredFieldByField) {
    testkit::ObjectsBuilder b;
    const auto colour = [](FieldWriter& w) { w.floats({0.125f, 0.25f, 0.5f, 0.75f}); };
    b.add("plain", "Value\\RGBA").contents(value_contents(colour));
    b.add("half", "Value\\FLOAT").contents(value_contents([](FieldWriter& w) { w.f32(0.5f); }));
    // Inline colour and inline float: a chunk of id 1 around a leading chunk
    // and a constant chunk.
    const auto inline_colour = [](FieldWriter& w) {
        w.chunk(1, [](FieldWriter& w) {
            w.chunk(1, [](FieldWriter&) {});
            w.chunk(1, [](FieldWriter& w) { w.floats({0, 1, 0, 1}); });
        });
    };
    const auto inline_float = [](FieldWriter& w) {
        w.chunk(1, [](FieldWriter& w) {
            w.chunk(1, [](FieldWriter&) {});
            w.chunk(1, [](FieldWriter& w) { w.f32(0.25f); });
        });
    };
    b.add("inline", "Value\\RGBA\\ModulatedRGBA")
        .contents(value_contents(colour, 1, [&](FieldWriter& w) {
            inline_colour(w);
            inline_float(w);
        }));
    FieldWriter links;
    links.chunk(0, [](FieldWriter&) {});
    links.chunk(1, [](FieldWriter& w) {
        // The colour reference is absent but its chunk is still written, since the float reference
        // is found by its place after it.
        w.chunk(1, [](FieldWriter& w) { w.u8(0); });
        w.chunk(1, [](FieldWriter& w) { w.u8(1).bytes(Ref::local(1).bytes); });
    });
    b.add("linked", "Value\\RGBA\\ModulatedRGBA")
        .contents(value_contents(colour, 1, [&](FieldWriter& w) {
            inline_colour(w);
            inline_float(w);
        }))
        .links(links.take());
    b.add("flag", "Value\\BOOL").contents(value_contents([](FieldWriter& w) { w.u8(2); }));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);

    EXPECT_EQ(qb::read_color_value(world, {&file, 0}).constant, (std::array<float, 4>{0.125f, 0.25f, 0.5f, 0.75f}));
    // The object's own constant chunk holds another colour, so green here proves that the inline
    // base inside the third chunk is used for evaluation.
    EXPECT_EQ(qb::read_color_value(world, {&file, 2}).eval(0, kNoResolver), (std::array<float, 4>{0, 1, 0, 0.25f}));
    // The link replaces the inline 0.25 with the 0.5 of object 1, while the base without a link
    // stays the inline green.
    EXPECT_EQ(qb::read_color_value(world, {&file, 3}).eval(0, kNoResolver), (std::array<float, 4>{0, 1, 0, 0.5f}));

    testkit::ObjectsBuilder owner;
    auto parent = owner.add("owner", "Actor");
    // The stored byte is 2 and must read as true, so the flag may not be compared with 1.
    auto flag = owner.add("Flag", "Value\\BOOL").contents(value_contents([](FieldWriter& w) { w.u8(2); }));
    parent.child_refs({Ref::local(flag.index())});
    // Adds a second file to the same world. The reference to the first one is used again below, so
    // adding must not move or replace files already there.
    const qb::ObjectsFile& owners = world.add("owners", owner);
    EXPECT_TRUE(qb::child_bool({&owners, parent.index()}, "Flag"));

    // A stored reference chunk: id 1, a flag, a reference.
    testkit::Bytes stored = FieldWriter().chunk(1, [](FieldWriter& w) { w.u8(1).bytes(Ref::local(1).bytes); }).take();
    qb::Contents in{stored};
    EXPECT_EQ(qb::read_advanced_reference(world, file, in), (qb::ObjectRef{&file, 1}));
}

// An image map's last links chunk: id 1, a flag and the image's reference.
TEST(ColorValue, ImageMapLinksFieldByField) {
    testkit::ObjectsBuilder b;
    auto picture = testkit::add_image(b, "ramp", testkit::ImageHeader().width(2).height(1),
                                      testkit::ImagePlanes().planes({{0, {255, 0}}, {1, {0, 255}}, {2, {51, 51}}}));
    FieldWriter links;
    // An earlier chunk of the same id with a zero flag. The reader has to go on to the last chunk,
    // because stopping here would leave the map without an image.
    links.chunk(1, [](FieldWriter& w) { w.u8(0); });
    links.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(Ref::local(picture.index()).bytes); });
    auto map = b.add("map", "Value\\RGBA\\ImageMap").contents(value_contents([](FieldWriter& w) { w.floats({0, 0, 0, 0}); }))
                   .links(links.take());
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("values", b);
    const qb::ColorValue colour = qb::read_color_value(world, {&file, map.index()});
    ASSERT_TRUE(colour.image);
    // The stored constant is all zeros, so these channels can only come from the first column of
    // the linked picture.
    EXPECT_EQ(colour.constant, (std::array<float, 4>{1, 0, 0.2f, 1}));
}
