// The loading reader: parse, then read every object's data, children,
// extended-data payloads and the parents table.
#include <cstdint>

#include "data/objects_file.h"

namespace {

// The inner handler drops one unreadable payload so that the entries after it are still read. The
// outer one gives up on this object alone, so the caller's loop goes on with the next.
void read_object(const qb::ObjectsFile& file, const qb::ObjectInfo& info) {
    try {
        const auto& data = file.object_data(info);
        for (const auto& entry : data.ex) {
            try {
                (void)file.ex_payload(entry);
            } catch (const qb::FormatError&) {
            }
        }
        (void)file.ex_payload(data, "VMC2");
        (void)qb::ObjectsFile::children(data);
    } catch (const qb::FormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        // If the parse itself throws, neither the objects nor the parents table are read.
        const qb::ObjectsFile file(qb::Bytes(data, data + size));
        for (const auto& info : file.objects) read_object(file, info);
        (void)file.parents();
    } catch (const qb::FormatError&) {
    }
    return 0;
}
