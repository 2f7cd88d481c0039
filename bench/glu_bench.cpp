// The GL utility layer's CPU half. The PNG writer on a 1024 x 768 frame
// against zlib's compress2 alone on the same filtered rows (the writer's
// floor: "ratio" is the writer's time over compress2's); the matrix
// functions and the game view's camera step, which must not allocate.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "render/camera.h"
#include "render/matrix.h"
#include "render/png.h"
#include "testkit/counting_alloc.h"

namespace {

// The PNG benchmarks share one synthetic RGBA frame of this size, so the writer and compress2 work
// on the same pixels. That half times the encoder with and without the file and sets it against a
// bare compress2. The matrix and camera half runs its calls through without_allocation, which
// reports the heap allocations made over the whole loop.
constexpr int kWidth = 1024, kHeight = 768;

// A frame shaped like the game's: a smooth backdrop above, a lit checker floor
// below, and a textured robot in the middle (noise of a few levels).
std::vector<std::uint8_t> frame() {
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 4);
    // A fixed seed gives the same bytes in every run, so compressed sizes and times can be
    // compared between runs.
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &out[(std::size_t(y) * kWidth + std::size_t(x)) * 4];
            int r, g, b;
            if (y < 320) {
                r = 158 - y / 8, g = 140 - y / 10, b = 115 + y / 6;
            } else {
                // Light runs from 28 (x = 0, y = 320) to 209 (x = 512, y = 767), so the cast to a
                // byte below never wraps.
                const int light = 60 + (y - 320) / 3 - std::abs(x - 512) / 16;
                // Integer division makes the cells. At y = 320, x = 300 gives 6000 / 4096 = 1, odd
                // and so dark, while x = 512 gives 10240 / 4096 = 2, a light cell.
                const bool dark = ((x * (y - 300) / 4096) + (y - 320) / 24) % 2;
                r = g = b = dark ? light / 2 : light;
            }
            if (x > 400 && x < 624 && y > 200 && y < 560) {
                // The generator steps only on robot pixels and relies on unsigned wrap-around;
                // three of its upper bits give a grain of 0 to 7.
                seed = seed * 214013 + 2531011;
                const int grain = int((seed >> 16) & 7);
                r = 150 + grain + (x - 400) / 8, g = 40 + grain, b = 35 + grain;
            }
            p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = 255;
        }
    return out;
}

// Built on the first call and kept until the process ends, so the reference stays valid for every
// caller.
const std::vector<std::uint8_t>& pixels() {
    static const std::vector<std::uint8_t> p = frame();
    return p;
}

// Lays the rows out as PNG's compressed stream holds them: a filter byte of 0 (none) before each
// row, the last stored row first. The result is 768 * (1 + 4096) = 3,146,496 bytes.
std::vector<std::uint8_t> filtered(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out;
    const std::size_t row = kWidth * 4;
    for (int y = kHeight - 1; y >= 0; --y) {
        out.push_back(0);
        out.insert(out.end(), rgba.begin() + std::ptrdiff_t(std::size_t(y) * row),
                   rgba.begin() + std::ptrdiff_t(std::size_t(y + 1) * row));
    }
    return out;
}

// Returns the compressed length and leaves packed at its full size, so one buffer serves every
// iteration. It must hold at least compressBound of the input, or compress2 may run out of room
// and this throws.
std::size_t compress_level6(const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& packed) {
    // In and out: the buffer's capacity going in, the bytes written coming back.
    uLongf size = uLongf(packed.size());
    if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    return size;
}

// The process id keeps two benchmark runs at the same time from writing to one file.
std::string temp_png() {
    return (std::filesystem::temp_directory_path() / ("glu_bench_" + std::to_string(getpid()) + ".png")).string();
}

void BM_WritePng(benchmark::State& state) {
    const std::string path = temp_png();
    for (auto _ : state) glu::write_png(path, kWidth, kHeight, pixels().data(), true);
    std::filesystem::remove(path);
    // Encoded once more after the loop, so finding the size adds nothing to the measured time.
    state.counters["bytes"] = double(glu::encode_png(kWidth, kHeight, pixels().data(), true).size());
}
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond);

// The same without the file: what the file system adds.
void BM_EncodePng(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(glu::encode_png(kWidth, kHeight, pixels().data(), true));
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_Compress2Level6(benchmark::State& state) {
    const std::vector<std::uint8_t> raw = filtered(pixels());
    std::vector<std::uint8_t> packed(compressBound(uLong(raw.size())));
    for (auto _ : state) benchmark::DoNotOptimize(compress_level6(raw, packed));
}
BENCHMARK(BM_Compress2Level6)->Unit(benchmark::kMillisecond);

// Both in each iteration, so the ratio compares like with like.
void BM_WritePngVsCompress2(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::string path = temp_png();
    // The rows and the buffer are prepared outside the loop, so compress2's share is compression
    // alone, while the writer's share holds all its own work and the file.
    const std::vector<std::uint8_t> raw = filtered(pixels());
    std::vector<std::uint8_t> packed(compressBound(uLong(raw.size())));
    clock::duration ours{}, zlib{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        glu::write_png(path, kWidth, kHeight, pixels().data(), true);
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(compress_level6(raw, packed));
        const auto t2 = clock::now();
        ours += t1 - t0;
        zlib += t2 - t1;
    }
    std::filesystem::remove(path);
    const double n = double(state.iterations());
    state.counters["write_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["compress2_ms"] = std::chrono::duration<double, std::milli>(zlib).count() / n;
    // With 60 ms for the writer and 50 ms for compress2 this gives 1.2.
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(zlib).count();
}
BENCHMARK(BM_WritePngVsCompress2)->Unit(benchmark::kMillisecond);

// Reports the total over all iterations rather than a mean, so even a single stray allocation
// shows up as 1. It only reports: a count above zero does not fail the run.
template <class F>
void without_allocation(benchmark::State& state, F&& f) {
    const std::uint64_t before = testkit::allocations();
    for (auto _ : state) f();
    // The right side is evaluated before counters adds its entry, so that entry's own allocation
    // is not counted.
    state.counters["allocations"] = double(testkit::allocations() - before);
}

void BM_Mul(benchmark::State& state) {
    float a[16], b[16], out[16];
    for (int i = 0; i < 16; ++i) a[i] = float(i) * 0.25f, b[i] = 1.0f / float(i + 1);
    without_allocation(state, [&] {
        // Makes the compiler treat the input as changed each time; otherwise it could compute the
        // product once and move it out of the loop.
        benchmark::DoNotOptimize(a);
        glu::mul(out, a, b);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_Mul);

void BM_LookView(benchmark::State& state) {
    float eye[3] = {10, 200, -300}, direction[3] = {-0.1f, -0.5f, 1}, up[3] = {0, 1, 0}, out[16];
    without_allocation(state, [&] {
        benchmark::DoNotOptimize(eye);
        benchmark::DoNotOptimize(glu::look_view(out, eye, direction, up));
    });
}
BENCHMARK(BM_LookView);

void BM_Perspective(benchmark::State& state) {
    // f is a variable, not a constant in the call, so that DoNotOptimize can hide its value and
    // the matrix is not worked out at compile time.
    float out[16], f = render::kOrbitScale;
    without_allocation(state, [&] {
        benchmark::DoNotOptimize(f);
        glu::perspective(out, f, 4.0f / 3.0f, render::kOrbitNear, render::kOrbitFar);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_Perspective);

// The orbit view, the one every frame computes, and the screen projection.
void BM_CameraStep(benchmark::State& state) {
    render::GameCamera camera;
    std::function<game::Vec3(const game::Vec3&)> hook;
    // Calling an empty std::function throws, so this step must come before the loop's use of hook;
    // it also keeps the cost of the first fill out of the count.
    camera.step({}, hook);  // fills the hook once
    without_allocation(state, [&] {
        benchmark::DoNotOptimize(camera.step({}, hook));
        benchmark::DoNotOptimize(hook({1, 2, 3}));
    });
}
BENCHMARK(BM_CameraStep);

}  // namespace
