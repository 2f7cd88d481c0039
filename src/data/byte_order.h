#pragma once

// Loads and stores of fixed-width integers at any alignment, with the byte
// order in the name. The data files are little-endian; Cinepak frames are
// big-endian. The host is little-endian, so the little-endian forms are a
// plain move.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qb {

static_assert(std::endian::native == std::endian::little, "tarnek runs on little-endian hosts");

template <class T>
inline T load_le(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store_le(void* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t load_le16(const void* p) { return load_le<std::uint16_t>(p); }
inline std::uint32_t load_le32(const void* p) { return load_le<std::uint32_t>(p); }
inline std::uint64_t load_le64(const void* p) { return load_le<std::uint64_t>(p); }

inline std::uint16_t load_be16(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

inline std::uint32_t load_be24(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
}

inline std::uint32_t load_be32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

inline void store_le16(void* p, std::uint16_t v) { store_le(p, v); }
inline void store_le32(void* p, std::uint32_t v) { store_le(p, v); }
inline void store_le64(void* p, std::uint64_t v) { store_le(p, v); }

}  // namespace qb
