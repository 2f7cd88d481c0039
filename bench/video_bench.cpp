// Decoding whole videos with decode_avi, against ffmpeg decoding the same
// file in the same run (one thread, output discarded). The counter
// ratio_vs_ffmpeg is our CPU time per decode (user and system: the pictures
// are fresh memory each time) over ffmpeg's user time. The per-frame
// benchmarks take ffmpeg's start-up out: they compare the cost of one more
// frame, with every picture kept (decode_avi) or one picture reused
// (AviReader, as a player reads; ffmpeg also reuses its pictures).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "assets/avi.h"
#include "testkit/avi_writer.h"
#include "testkit/ffmpeg.h"
#include "testkit/indeo_writer.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::Bytes;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ffmpeg's best time of three runs: user time, or user and system time.
double ffmpeg_seconds(const Bytes& avi, bool with_system) {
    testkit::TempDir dir;
    const std::string path = dir.write("clip.avi", avi).string();
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const testkit::ProcessResult r =
            testkit::run_process({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-"});
        if (r.exit_code == 0) best = std::min(best, r.user_seconds + (with_system ? r.system_seconds : 0));
    }
    return best;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A 320 x 240 Cinepak clip of `groups` x 30 frames: ffmpeg's encoder is slow
// (a quarter second a frame), so it encodes one 30-frame group of pictures, a
// key frame and inter frames, which the clip repeats.
Bytes cinepak_clip(int groups) {
    static const std::vector<Bytes> frames = [] {
        const Bytes group = testkit::ffmpeg_encode("testsrc=size=320x240:rate=30", 30, {"-c:v", "cinepak", "-g", "30"});
        return testkit::avi_frame_chunks(group);
    }();
    std::vector<Bytes> all;
    for (int i = 0; i < groups; ++i) all.insert(all.end(), frames.begin(), frames.end());
    return testkit::make_avi({320, 240, testkit::fourcc("cvid"), 24, {}}, all);
}

const Bytes& cinepak_clip() {
    static const Bytes clip = cinepak_clip(10);
    return clip;
}

// A 320 x 240, 60-frame Indeo 5 clip from the test kit's writer.
const Bytes& indeo5_clip() {
    static const Bytes clip = [] {
        testkit::indeo::SequenceOptions o;
        o.indeo4 = false;
        o.width = 320;
        o.height = 240;
        o.tile = 64;
        o.frames = 60;
        return testkit::make_avi({320, 240, testkit::indeo::fourcc(false), 24, {}}, testkit::indeo::random_sequence(o));
    }();
    return clip;
}

void decode_against_ffmpeg(benchmark::State& state, const Bytes& clip) {
    const double peer = ffmpeg_seconds(clip, false);
    std::size_t pictures = 0;
    const double start = cpu_seconds();
    for (auto _ : state) {
        const qb::AviVideo video = qb::decode_avi(clip);
        pictures = video.frames.size();
        benchmark::DoNotOptimize(video.frames.front().data());
    }
    const double ours = (cpu_seconds() - start) / double(state.iterations());
    state.counters["pictures"] = double(pictures);
    state.counters["ffmpeg_user_ms"] = peer * 1e3;
    state.counters["ours_cpu_ms"] = ours * 1e3;
    state.counters["ratio_vs_ffmpeg"] = ours / peer;
}

void BM_CinepakClip(benchmark::State& state) { decode_against_ffmpeg(state, cinepak_clip()); }

// Every picture of the clip kept (decode_avi), or one picture reused
// (AviReader, as a player reads).
enum class Keep { kAll, kOne };

void decode_clip(const Bytes& clip, Keep keep) {
    if (keep == Keep::kAll) {
        const qb::AviVideo video = qb::decode_avi(clip);
        benchmark::DoNotOptimize(video.frames.back().data());
        return;
    }
    qb::AviReader reader(clip);
    while (reader.next() != qb::AviReader::Frame::kEnd) benchmark::DoNotOptimize(reader.picture().data());
}

// The cost of a frame over 1,200 frames: the 1,200-frame clip less the
// 30-frame one, over the 1,170 frames between, ours and ffmpeg's (CPU time,
// user and system) measured alike. Also the page faults each frame costs us.
void cinepak_per_frame(benchmark::State& state, Keep keep) {
    constexpr int kLongGroups = 40, kShortGroups = 1;
    constexpr double kFrames = 30.0 * (kLongGroups - kShortGroups);
    const Bytes long_clip = cinepak_clip(kLongGroups), short_clip = cinepak_clip(kShortGroups);
    const double peer = (ffmpeg_seconds(long_clip, true) - ffmpeg_seconds(short_clip, true)) / kFrames;
    double long_seconds = 0, short_seconds = 0;
    long long_faults = 0, short_faults = 0;
    for (auto _ : state) {
        for (const bool is_long : {false, true}) {
            const double start = cpu_seconds();
            const long faults = minor_faults();
            decode_clip(is_long ? long_clip : short_clip, keep);
            (is_long ? long_seconds : short_seconds) += cpu_seconds() - start;
            (is_long ? long_faults : short_faults) += minor_faults() - faults;
        }
    }
    const double runs = double(state.iterations());
    const double ours = (long_seconds - short_seconds) / runs / kFrames;
    state.counters["ffmpeg_us_per_frame"] = peer * 1e6;
    state.counters["ours_us_per_frame"] = ours * 1e6;
    state.counters["faults_per_frame"] = double(long_faults - short_faults) / runs / kFrames;
    state.counters["ratio_vs_ffmpeg"] = ours / peer;
}

void BM_CinepakPerFrameKeepingAll(benchmark::State& state) { cinepak_per_frame(state, Keep::kAll); }
void BM_CinepakPerFrameReusingOne(benchmark::State& state) { cinepak_per_frame(state, Keep::kOne); }
void BM_Indeo5Clip(benchmark::State& state) { decode_against_ffmpeg(state, indeo5_clip()); }

BENCHMARK(BM_CinepakClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CinepakPerFrameKeepingAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CinepakPerFrameReusingOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Indeo5Clip)->Unit(benchmark::kMillisecond);

}  // namespace
