#pragma once
// Several frames in one fuzz input: each frame is a little-endian u16 length
// and that many bytes (cut short at the end of the input). Used by the video
// decoder targets, which keep state from frame to frame, and by their seeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

inline std::vector<std::span<const std::uint8_t>> split_frames(const std::uint8_t* data, std::size_t size) {
    std::vector<std::span<const std::uint8_t>> frames;
    std::size_t pos = 0;
    while (size - pos >= 2) {
        const std::size_t n = std::min<std::size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
        frames.emplace_back(data + pos + 2, n);
        pos += 2 + n;
    }
    return frames;
}

inline std::vector<std::uint8_t> join_frames(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) {
        const std::size_t n = std::min<std::size_t>(f.size(), 0xFFFF);
        out.push_back(std::uint8_t(n));
        out.push_back(std::uint8_t(n >> 8));
        out.insert(out.end(), f.begin(), f.begin() + std::ptrdiff_t(n));
    }
    return out;
}

}  // namespace fuzz
