#include "data/switches.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace qb {

namespace {

constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(kSwitches); ++i)
        if (std::size_t(kSwitches[i].id) != i) return false;
    return true;
}
static_assert(rows_in_order(), "kSwitches lists the switches in the order of the enum");

}  // namespace

const char* switch_value(Switch s) {
    const SwitchInfo& info = switch_info(s);
    if (info.read == Read::kEveryUse) return std::getenv(info.variable);
    // Read-once values are kept for the whole process; only the main
    // thread reads switches.
    static std::array<std::optional<std::optional<std::string>>, std::size(kSwitches)> kept;
    auto& slot = kept[std::size_t(s)];
    if (!slot) {
        const char* value = std::getenv(info.variable);
        slot.emplace(value ? std::optional<std::string>(value) : std::nullopt);
    }
    return *slot ? (*slot)->c_str() : nullptr;
}

}  // namespace qb
