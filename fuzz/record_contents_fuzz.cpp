// Recording files from anywhere: the contents of a "SessionRecord" object,
// read as listing (without timelines) and as loading (with them) read them,
// and the same bytes taken as a whole objects file. Only the readers' own
// error may come out of the contents; a file yields records or none.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/file_bytes.h"
#include "data/objects_file.h"
#include "game/record/recording_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    for (const bool with_timelines : {false, true}) {
        game::SessionRecord record;
        qb::Contents in{bytes, 0};
        try {
            game::read_contents(record, in, with_timelines);
        } catch (const qb::FormatError&) {
        }
    }
    try {
        const qb::ObjectsFile file(qb::FileBytes::hold(bytes));
        // Listing reads the contents where they lie, loading copies them.
        (void)game::records_of(file, "fuzz", false);
        (void)game::records_of(file, "fuzz", true);
    } catch (const qb::FormatError&) {
    }
    return 0;
}
