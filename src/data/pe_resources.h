#pragma once
// The objects files embedded in the core module: the resources of the named
// type "QBOBJECTS" in a Windows DLL, found by reading the file's bytes (the
// DLL is never loaded, and no system service is used).
#include <cstdint>
#include <vector>

#include "data/contents.h"

namespace qb {

// The bytes of every resource data entry below a root entry named
// "QBOBJECTS" (normally one per resource name and language), in the order of
// a depth-first walk over the stored entry order. Never raises for malformed
// input: what cannot be read is skipped, and the walk is bounded in time and
// memory whatever the stored counts and links say.
std::vector<Bytes> pe_qbobjects_resources(ByteView image);

}  // namespace qb
