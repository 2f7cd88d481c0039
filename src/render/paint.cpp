/*
 * Paints a mask by table lookup, so the mixing loop needs only integer work. paint_image builds
 * one table per paint colour and writes the mixed planes into a copy of the mask; add_overlay then
 * adds each overlay of the same width and height onto that copy. The mixing has to come first,
 * because overlays add to the bytes it wrote.
 */
#include "render/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace render {

namespace {

using MixTable = std::array<std::array<std::int32_t, 3>, 256>;

// T[v][ch] = v * colour[ch] * 256, clamped to 0..65280 and truncated; a NaN
// colour mixes as 0.
MixTable mix_table(const Rgb& colour) {
    MixTable table{};
    for (int v = 0; v < 256; ++v)
        for (int ch = 0; ch < 3; ++ch) {
            // The factor 256 keeps eight fraction bits: v = 255 with colour 0.5 gives 32640, which
            // paint_image shifts down to 127.
            const float x = float(v) * colour[std::size_t(ch)] * 256.0f;
            table[std::size_t(v)][std::size_t(ch)] = x > 0.0f ? std::int32_t(std::min(x, 65280.0f)) : 0;
        }
    return table;
}

// (x * 0.5 + 0.5) made unit length; a length not above 0 counts as 1e-6.
Rgb lifted(const Rgb& x) {
    Rgb y;
    for (std::size_t i = 0; i < 3; ++i) y[i] = x[i] * 0.5f + 0.5f;
    float length = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    if (!(length > 0.0f)) length = 0.000001f;
    for (float& c : y) c /= length;
    return y;
}

float luminance(const Rgb& x) { return 0.7f * x[0] + 0.8f * x[1] + 0.5f * x[2]; }

// Black paint gives 0.3 and white paint, with luminance 2 per colour, about 1; the clamp handles
// colours outside 0 to 1.
float brightness(const Paint& paint) {
    const float b =
        0.7f * (0.35f * luminance(paint[0]) + 0.1f * luminance(paint[1]) + 0.05f * luminance(paint[2])) + 0.3f;
    return b > 0.0f ? std::min(b, 1.0f) : 0.0f;
}

std::size_t picture_size(const qb::Image& image) {
    if (image.width <= 0 || image.height <= 0) return 0;
    return std::size_t(image.width) * std::size_t(image.height);
}

void add_overlay(qb::Image& result, const qb::Image& overlay, std::size_t pixels, std::size_t mask_size, float scale) {
    for (std::int32_t ch = 0; ch < 3; ++ch) {
        const auto plane = overlay.planes.find(ch);
        // Stops at the first absent or short plane; channels already added stay in the result.
        if (plane == overlay.planes.end() || plane->second.size() < mask_size) return;
        std::vector<std::uint8_t>& out = result.planes[ch];
        for (std::size_t i = 0; i < pixels; ++i) {
            const int added = int(float(plane->second[i]) * scale);
            out[i] = std::uint8_t(std::min(255, int(out[i]) + added));
        }
    }
}

}  // namespace

qb::Image paint_image(const qb::Image& mask, const Paint& paint, bool reflection_mask,
                      const std::vector<qb::Image>& overlays) {
    Paint mixed = paint;
    if (reflection_mask)
        for (Rgb& colour : mixed) colour = lifted(colour);
    const MixTable t1 = mix_table(mixed[0]), t2 = mix_table(mixed[1]), t3 = mix_table(mixed[2]);

    qb::Image result = mask;
    // The iterators point into mask, not result: each output channel reads all three source
    // planes, so mixing in place would spoil the next channel.
    const auto r = mask.planes.find(0), g = mask.planes.find(1), b = mask.planes.find(2);
    if (r == mask.planes.end() || g == mask.planes.end() || b == mask.planes.end()) return result;

    // Every plane read and written holds at least this many bytes.
    const std::size_t pixels =
        std::min({r->second.size(), g->second.size(), b->second.size(), picture_size(mask)});
    for (std::int32_t ch = 0; ch < 3; ++ch) {
        std::vector<std::uint8_t>& out = result.planes[ch];
        const auto c = std::size_t(ch);
        for (std::size_t i = 0; i < pixels; ++i) {
            // Adding before the shift keeps the fractions: 65280 + 32640 = 97920 shifts to 382 and
            // is capped at 255.
            const std::int32_t sum = t1[r->second[i]][c] + t2[g->second[i]][c] + t3[b->second[i]][c];
            out[i] = std::uint8_t(std::min(255, sum >> 8));
        }
    }

    // Taken from the paint as passed in, so lifting the colours leaves the overlay scale alone.
    const float scale = brightness(paint);
    for (const qb::Image& overlay : overlays) {
        if (overlay.width != mask.width || overlay.height != mask.height) continue;
        add_overlay(result, overlay, pixels, r->second.size(), scale);
    }
    return result;
}

}  // namespace render
