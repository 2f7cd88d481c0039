// Float and colour value objects, read and evaluated, over one objects file.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "asset_world.h"
#include "assets/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto world = fuzz::world_of(data, size);
    if (!world) return 0;
    const qb::ObjectsFile& file = *world->file("fuzz");
    const qb::ValueResolver resolver = [](const qb::ObjectRef& ref) -> std::optional<float> {
        // Odd indices resolve to their own number and even ones to nothing, so one file takes
        // evaluation through both outcomes.
        if (ref.index % 2) return float(ref.index);
        return std::nullopt;
    };
    for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
        const qb::ObjectRef ref{&file, i};
        const qb::FloatValue value = qb::read_float_value(*world, ref, 0);
        const qb::ColorValue colour = qb::read_color_value(*world, ref);
        // Beyond the ends and inside of 0 to 1, these try a negative time, one too large for a
        // 64-bit integer, and NaN, which fails every ordered comparison.
        for (float t : {0.0f, 0.37f, 1.0f, -2.5f, 1e20f, std::numeric_limits<float>::quiet_NaN()}) {
            (void)value.eval(t, resolver);
            (void)colour.eval(t, resolver);
        }
        // Each look-up has its own handler, so a FormatError from the first does not skip the
        // second.
        try { (void)qb::child_float(*world, ref, "Value"); } catch (const qb::FormatError&) {}
        try { (void)qb::child_bool(ref, "Flag"); } catch (const qb::FormatError&) {}
    }
    return 0;
}
