// Evaluating animated values, as the particle system does every step: a
// spline curve and a two-operand function, 10 million times each. Target:
// under 0.5 s for both on one core, and no allocation. The peer is the same
// curve written out by hand, to show what the value layer costs.
#include <benchmark/benchmark.h>

#include "assets/value.h"
#include "testkit/asset_builders.h"
#include "testkit/counting_alloc.h"

namespace {

constexpr long kEvaluations = 10'000'000;

// The file and its world are built once in the constructor. Members are destroyed in reverse
// order, so both values go before the world they were read from.
struct Values {
    testkit::DataWorld world;
    qb::FloatValue spline;
    qb::FloatValue function;

    Values() {
        using testkit::Ref;
        testkit::ObjectsBuilder b;
        auto curve = b.add("spline", "Value\\FLOAT\\Inter")
                         .contents(testkit::inter_value(
                             testkit::Curve().name("Spline Type").points({0, 0.1f, 0.5f, 0.7f, 1, 0.8f}).rate(1.5f)));
        auto scale = b.add("scale", "Value\\FLOAT").contents(testkit::float_value(2));
        b.add("product", "Value\\FLOAT\\MathFunction")
            .contents(testkit::math_value(3))
            .links(testkit::operand_links({Ref::local(curve.index()), Ref::local(scale.index())}));
        const qb::ObjectsFile& file = world.add("values", b);
        // The second number is the object's place in the order of the add calls: 0 is the spline,
        // 1 the scale, 2 the product, whose operands link to the other two.
        spline = qb::read_float_value(world, {&file, 0}, 0);
        function = qb::read_float_value(world, {&file, 2}, 0);
    }
};

const Values& values() {
    // Built on first use, while evaluate's argument is being formed, so the set-up is neither
    // timed nor counted as allocations.
    static const Values v;
    return v;
}

void evaluate(benchmark::State& state, const qb::FloatValue& value) {
    const qb::ValueResolver no_resolver;
    const std::uint64_t before = testkit::allocations();
    for (auto _ : state) {
        float sum = 0;
        float t = 0;
        for (long i = 0; i < kEvaluations; ++i) {
            sum += value.eval(t, no_resolver);
            // The float sum climbs from 0 to roughly 1, so at rate 1.5 the curve wraps once, near
            // t = 0.667.
            t += 1e-7f;
        }
        benchmark::DoNotOptimize(sum);
    }
    // A total over all iterations, not a figure for each one.
    state.counters["allocations"] = double(testkit::allocations() - before);
    state.counters["evals_per_s"] = benchmark::Counter(double(kEvaluations) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_SplineValue(benchmark::State& state) { evaluate(state, values().spline); }
void BM_FunctionValue(benchmark::State& state) { evaluate(state, values().function); }

// The peer: the same Catmull-Rom curve and wrap written inline.
void BM_HandWrittenSpline(benchmark::State& state) {
    const float p[] = {0, 0.1f, 0.5f, 0.7f, 1, 0.8f};
    for (auto _ : state) {
        float sum = 0;
        float t = 0;
        for (long i = 0; i < kEvaluations; ++i) {
            float f = t * 1.5f;
            // Keeps the fraction: t = 0.8 gives 1.2, then f = 0.2.
            f -= float(int(f));
            f = f < 0 ? 0 : f > 1 ? 1 : f;
            const float l = 3 * f;
            int m = int(l);
            // At f = 1, m would be 3 and p[m + 3] would read past the six points.
            if (m > 2) m = 2;
            const float s = l - float(m);
            const float k3 = 1.5f * p[m + 1] + 0.5f * p[m + 3] - 1.5f * p[m + 2] - 0.5f * p[m];
            const float k2 = p[m] - 2.5f * p[m + 1] + 2.0f * p[m + 2] - 0.5f * p[m + 3];
            const float k1 = 0.5f * p[m + 2] - 0.5f * p[m];
            // With f = 0.2, m = 0 and s = 0.6, which gives 0.34. Each segment runs from p[m + 1]
            // to p[m + 2].
            sum += ((k3 * s + k2) * s + k1) * s + p[m + 1];
            t += 1e-7f;
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

// An iteration is ten million evaluations, so 100 ms means 10 ns each.
BENCHMARK(BM_SplineValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenSpline)->Unit(benchmark::kMillisecond);
