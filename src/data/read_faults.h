#pragma once
// The one rule of the readers that skip what fails to read: a fault of the
// data is passed over, but running out of memory is no property of the data
// and goes on to the caller, as it would from a reader that raises.
#include <exception>
#include <new>

namespace qb {

// Called first in such a catch of std::exception: rethrows std::bad_alloc
// (and its kinds), returns for every other error.
inline void rethrow_out_of_memory(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) throw;
}

}  // namespace qb
