// Decoding whole videos with decode_avi, against ffmpeg decoding the same
// file in the same run (one thread, output discarded). The counter
// ratio_vs_ffmpeg is our CPU time per decode (user and system: the pictures
// are fresh memory each time) over ffmpeg's user time.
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

// ffmpeg's best user time of three runs.
double ffmpeg_user_seconds(const Bytes& avi) {
    testkit::TempDir dir;
    const std::string path = dir.write("clip.avi", avi).string();
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const testkit::ProcessResult r =
            testkit::run_process({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-"});
        if (r.exit_code == 0) best = std::min(best, r.user_seconds);
    }
    return best;
}

// A 320 x 240, 300-frame Cinepak clip: ffmpeg's encoder is slow (a quarter
// second a frame), so it encodes one 30-frame group of pictures, a key frame
// and inter frames, which the clip repeats ten times.
const Bytes& cinepak_clip() {
    static const Bytes clip = [] {
        const Bytes group = testkit::ffmpeg_encode("testsrc=size=320x240:rate=30", 30, {"-c:v", "cinepak", "-g", "30"});
        const std::vector<Bytes> frames = testkit::avi_frame_chunks(group);
        std::vector<Bytes> all;
        for (int i = 0; i < 10; ++i) all.insert(all.end(), frames.begin(), frames.end());
        return testkit::make_avi({320, 240, testkit::fourcc("cvid"), 24, {}}, all);
    }();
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
    const double peer = ffmpeg_user_seconds(clip);
    std::size_t pictures = 0;
    const double start = cpu_seconds();
    for (auto _ : state) {
        const qb::AviVideo video = qb::decode_avi(clip);
        pictures = video.frames.size();
        benchmark::DoNotOptimize(video.frames.data());
    }
    const double ours = (cpu_seconds() - start) / double(state.iterations());
    state.counters["pictures"] = double(pictures);
    state.counters["ffmpeg_user_ms"] = peer * 1e3;
    state.counters["ours_cpu_ms"] = ours * 1e3;
    state.counters["ratio_vs_ffmpeg"] = ours / peer;
}

void BM_CinepakClip(benchmark::State& state) { decode_against_ffmpeg(state, cinepak_clip()); }
void BM_Indeo5Clip(benchmark::State& state) { decode_against_ffmpeg(state, indeo5_clip()); }

BENCHMARK(BM_CinepakClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Indeo5Clip)->Unit(benchmark::kMillisecond);

}  // namespace
