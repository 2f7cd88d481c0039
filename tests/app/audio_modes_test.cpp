// The sound of one match heard two ways: a headless run and a screenshot run
// of the same seed record the same hits, knock-out and music, compared by
// their envelopes (the level of each 20 ms step) and the steps where sounds
// start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStep = 882;  // stereo frames of one 20 ms step at 44100 Hz

struct Heard {
    std::vector<double> level;   // per step: the root mean square
    std::vector<double> attack;  // per step: that of the first difference (noise and hits, not the music's low tone)
};

Heard listen(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples;
    float pair[2];
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) samples.push_back(0.5f * (pair[0] + pair[1]));
    Heard h;
    float previous = 0.0f;
    for (std::size_t i = 0; i + kStep <= samples.size(); i += kStep) {
        double plain = 0, high = 0;
        for (std::size_t k = i; k < i + kStep; ++k) {
            plain += double(samples[k]) * samples[k];
            const double d = samples[k] - previous;
            high += d * d;
            previous = samples[k];
        }
        h.level.push_back(std::sqrt(plain / kStep));
        h.attack.push_back(std::sqrt(high / kStep));
    }
    return h;
}

// The steps where a sound starts: the attack level jumps above 0.05 from
// below 0.02.
std::vector<std::size_t> onsets(const Heard& h) {
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < h.attack.size(); ++i)
        if (h.attack[i] > 0.05 && h.attack[i - 1] < 0.02) out.push_back(i);
    return out;
}

TEST(AudioModes, HeadlessAndScreenshotRunsRecordTheSameMatch) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
    constexpr int kFrames = 380;  // the knock-out comes at frame 331
    Heard heard[2];
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "screenshot run" : "headless run");
        const fs::path audio = dir.path() / (window ? "window.raw" : "headless.raw");
        const std::string mode = window ? " --screenshot " + testkit::shell_quote((dir.path() / "shot.png").string()) +
                                              " --frames " + std::to_string(kFrames)
                                        : " --headless " + std::to_string(kFrames);
        // The screenshot run's picture does not matter here: a small one
        // keeps its drawing cheap.
        const std::string small =
            window ? " 'TARNEK_SET=Preferences\\Renderer\\Resolution X=320;Preferences\\Renderer\\Resolution Y=240'"
                   : "";
        const std::string command = "env " + testkit::gl_program_environment() + small +
                                    " TARNEK_SEED=3 TARNEK_ALL_AI=1 TARNEK_RECORD_AUDIO=" +
                                    testkit::shell_quote(audio.string()) + " " + testkit::shell_quote(TARNEK_PROGRAM) +
                                    " " + testkit::shell_quote((dir.path() / "data").string()) + mode +
                                    " --launch 'Sample Duel' >/dev/null 2>" +
                                    testkit::shell_quote((dir.path() / "err").string());
        ASSERT_EQ(std::system(command.c_str()), 0)
            << testkit::capture("cat " + testkit::shell_quote((dir.path() / "err").string())).value_or("");
        heard[window] = listen(audio);
        ASSERT_EQ(heard[window].level.size(), std::size_t(kFrames));
    }
    const std::vector<std::size_t> starts = onsets(heard[0]);
    EXPECT_GE(starts.size(), 3u) << "hits and the knock-out";
    EXPECT_EQ(onsets(heard[1]), starts);
    double largest = 0, loudest = 0;
    for (std::size_t i = 0; i < heard[0].level.size(); ++i) {
        largest = std::max(largest, std::abs(heard[0].level[i] - heard[1].level[i]));
        loudest = std::max(loudest, heard[0].level[i]);
    }
    std::printf("onsets at steps");
    for (std::size_t s : starts) std::printf(" %zu", s);
    std::printf("; loudest step %.3f, largest envelope difference %.4f\n", loudest, largest);
    EXPECT_LT(largest, 0.02 * loudest + 1e-6);
}

}  // namespace
