/*
 * Makes one objects file with three noises of differing version: one with links and 16-bit
 * samples, one with 8-bit samples, and one without links or sample data.
 */
#include "seeds.h"
#include "testkit/sound_builders.h"

TARNEK_FUZZ_SEEDS(sound_fuzz) {
    using testkit::Ref;
    testkit::ObjectsBuilder b;
    b.add("Boom", "Noise")
        .contents(testkit::Noise().volume(0.5f).bytes())
        .links(testkit::noise_links({Ref::local(1)}, {Ref::local(1), Ref::local(2)}))
        .ex("QbNoiseSampleExDataId", 0, testkit::pcm16_wave({1, -1, 300, -300}, 2));
    // The LIST chunk comes before the format and has an odd length of five bytes, so a reader must
    // step over it and its padding.
    b.add("Bang", "Noise")
        .contents(testkit::Noise().version(1).bytes())
        .ex("QbNoiseSampleExDataId", 0,
            testkit::riff_wave({{"LIST", {'I', 'N', 'F', 'O', 'x'}, {}},
                                {"fmt ", testkit::WaveFormat().bits(8).bytes(), {}},
                                {"data", {0, 128, 255}, {}}}));
    b.add("Crash", "Noise").contents(testkit::Noise().version(0).bytes());
    return {b.bytes()};
}
