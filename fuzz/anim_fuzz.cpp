// Animation banks, skins and paths of every object of a fuzzed objects file.
#include "assets/anim.h"
#include "world_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_world(data, size, "anim", [](const qb::World&, const qb::ObjectsFile& file) {
        for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
            const qb::ObjectInfo& info = file.objects[i];
            // Every object is tried as a bank, a skin and a path whatever its class, and a
            // rejection by one reader leaves the next to run.
            try {
                const qb::AnimBank bank = qb::read_anim_bank(file, info);
                for (const auto& sequence : bank.sequences) {
                    (void)bank.pose(sequence, 5, false);
                    qb::Transform out;
                    (void)bank.local(sequence, 1, 5, out);
                }
            } catch (const qb::FormatError&) {
            }
            try {
                (void)qb::read_skin(file, info, file, i + 1);
            } catch (const qb::FormatError&) {
            }
            try {
                // The queries below use constants, a negative one among them, whatever the parsed
                // path holds.
                const qb::AnimPath path = qb::read_anim_path(file, info);
                std::array<float, 3> position;
                std::array<float, 4> rotation;
                (void)path.position(2, position, nullptr);
                (void)path.rotation(2, rotation);
                (void)path.time_for_distance(-10, 3);
            } catch (const qb::FormatError&) {
            }
        }
    });
    return 0;
}
