/*
 * Builds one seed laid out as world_fuzz cuts its input: three objects files behind their lengths,
 * then a module that holds two more as resources.
 */
#include "seeds.h"
#include "testkit/objects_builder.h"
#include "testkit/pe_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The length goes low byte first in two bytes, so 300 bytes are written as 44, 1; a file must stay
// below 65,536 bytes to be cut out whole.
void put_file(Bytes& out, const Bytes& file) {
    out.push_back(std::uint8_t(file.size()));
    out.push_back(std::uint8_t(file.size() >> 8));
    out.insert(out.end(), file.begin(), file.end());
}

Bytes objects_file(std::uint32_t guid_base, const char* agent) {
    testkit::ObjectsBuilder b(guid_base);
    b.agent(agent);
    auto a = b.add("Alpha", "Thing");
    b.add("Beta", "Thing\\More").children({a}).link_chunk(2, {testkit::Ref::pool(b.pool(testkit::guid(7)))});
    b.add("Gamma", "Thing").guid(testkit::guid(7));
    return b.bytes();
}

}  // namespace

TARNEK_FUZZ_SEEDS(world_fuzz) {
    fuzz::Seeds out;
    Bytes seed;
    put_file(seed, objects_file(0x100, "A"));
    put_file(seed, objects_file(0x200, "B"));
    put_file(seed, objects_file(0x100, "b"));
    testkit::PeBuilder pe;
    pe.resource("QBOBJECTS", "CORE", 1033, objects_file(0x300, "Core"));
    pe.resource("QBOBJECTS", "AGAIN", 1033, objects_file(0x400, "A"));
    const Bytes dll = pe.bytes();
    // The module has no length in front: the target takes all the bytes left over for it.
    seed.insert(seed.end(), dll.begin(), dll.end());
    out.push_back(seed);
    return out;
}
