#pragma once
// A binary that links testkit_counting_alloc has every global operator new
// and delete replaced by ones that count each allocation of the process
// (array, nothrow and aligned forms included) and take the memory from
// malloc. Link it only to the benchmarks and test binaries that count: the
// replacement is the whole executable's, and it must be defined once there.
#include <cstdint>

namespace testkit {

// How many allocations the process has made through operator new so far,
// on every thread. A count over a stretch of code is the difference of two
// readings.
std::uint64_t allocations();

// How many bytes the allocations live now hold, as the C library sizes them
// (its usable size, so a block counts what it really takes).
std::int64_t bytes_in_use();

}  // namespace testkit
