// Seeds of the script parser: script source as authors write it.
#include "seeds.h"
#include "testkit/expect.h"
#include "testkit/script_samples.h"

TARNEK_FUZZ_SEEDS(pcode_parser_fuzz) {
    fuzz::Seeds seeds;
    for (const auto& sample : testkit::script_samples()) seeds.push_back(testkit::bytes(sample.text));
    seeds.push_back(testkit::bytes(testkit::generated_script(4000)));
    return seeds;
}
