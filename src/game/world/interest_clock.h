#pragma once
// The clock a fighter's global interest is kept by: scene time passed
// through a float (24 significant bits). An interest worked out holds for
// 300 ms of it, either way, before it is worked out again.
#include <cstdint>

#include "data/float_int.h"

namespace game {

inline std::uint32_t interest_clock(std::uint32_t scene_ms) {
    return std::uint32_t(qb::truncate_to_int64(double(float(scene_ms))));
}

// Whether an interest worked out at `worked` is to be worked out again at t.
inline bool interest_stale(std::uint32_t t, std::uint32_t worked) { return (t >= worked ? t - worked : worked - t) > 300; }

}  // namespace game
