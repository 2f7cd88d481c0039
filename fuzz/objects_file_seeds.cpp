#include "seeds.h"
#include "testkit/objects_builder.h"

// Every row of the table names one packed record (64 KiB that packs into
// a few KiB): reading each object once must not unpack it once per row.
testkit::Bytes one_record_file() {
    testkit::ObjectsBuilder b;
    b.add("O", "C").packed_stream(testkit::pack_lzrw3a(testkit::Bytes(65536, 'x')));
    for (int i = 1; i < 200; ++i) b.add("O", "C").packed();
    testkit::Bytes file = b.bytes();
    testkit::name_one_record(file);
    return file;
}

TARNEK_FUZZ_SEEDS(objects_file_fuzz) {
    std::vector<testkit::Bytes> seeds = testkit::sample_objects_files();
    seeds.push_back(one_record_file());
    return seeds;
}
