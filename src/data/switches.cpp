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

// Values read, with the change of the environment they were read after.
struct Kept {
    std::optional<std::optional<std::string>> value;
    std::uint64_t changes = 0;
};
std::array<Kept, std::size(kSwitches)> g_kept;
std::uint64_t g_changes = 0;

}  // namespace

const char* switch_value(Switch s) {
    const SwitchInfo& info = switch_info(s);
    // Read-once values are kept for the whole process, the others until
    // the environment changes; only the main thread reads switches.
    Kept& slot = g_kept[std::size_t(s)];
    if (!slot.value || (info.read == Read::kEveryUse && slot.changes != g_changes)) {
        const char* value = std::getenv(info.variable);
        slot.value.emplace(value ? std::optional<std::string>(value) : std::nullopt);
        slot.changes = g_changes;
    }
    return *slot.value ? (*slot.value)->c_str() : nullptr;
}

void environment_changed() { ++g_changes; }

}  // namespace qb
