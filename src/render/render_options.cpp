/*
 * Ties the renderer's options to the string settings through one table of keys and member
 * pointers, so loading, saving and lookup by key all walk the same list. Starting a run reads a
 * full set, takes the screen mode from it directly and passes the rest through the same step that
 * later menu changes use. That step raises the serial, by which readers notice a change.
 */
#include "render/render_options.h"

#include <climits>
#include <cstdlib>


namespace render {

namespace {

constexpr const char* kPrefix = "Preferences\\Renderer\\";

// The fields in their stored order, by key.
struct Field {
    const char* key;
    std::int32_t RenderOptions::*member;
};
constexpr Field kFields[] = {
    {"Lighting Enabled", &RenderOptions::lighting},
    {"Reflections Enabled", &RenderOptions::reflections},
    {"Bump Mapping Enabled", &RenderOptions::bump_mapping},
    {"Glow Enabled", &RenderOptions::glow},
    {"High Quality Geometry Enabled", &RenderOptions::high_quality_geometry},
    {"Shadow Type", &RenderOptions::shadow_type},
    {"Texture Mip Map", &RenderOptions::mip_map},
    {"Resolution X", &RenderOptions::resolution_x},
    {"Resolution Y", &RenderOptions::resolution_y},
    {"Bit Depth", &RenderOptions::bit_depth},
};

// Text with no leading number gives 0, not the field's default. The clamps matter where long is
// wider than 32 bits: 3000000000 becomes 2147483647 there instead of wrapping.
std::int32_t atoi32(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return std::int32_t(value);
}

}  // namespace

RenderOptions RenderOptions::from_settings(const std::map<std::string, std::string>& settings) {
    RenderOptions options;
    for (const Field& f : kFields) {
        auto it = settings.find(std::string(kPrefix) + f.key);
        if (it != settings.end() && !it->second.empty()) options.*f.member = atoi32(it->second.c_str());
    }
    return options;
}

void RenderOptions::save(std::map<std::string, std::string>& settings) const {
    for (const Field& f : kFields) settings[std::string(kPrefix) + f.key] = std::to_string(this->*f.member);
}

// The pointer leads into this object, so it shows later changes and must not outlive it.
const std::int32_t* RenderOptions::option(std::string_view key) const {
    for (const Field& f : kFields)
        if (key == f.key) return &(this->*f.member);
    return nullptr;
}

void RenderOptions::start(const std::map<std::string, std::string>& settings) {
    const RenderOptions read = from_settings(settings);
    // Copied here because apply leaves the screen mode alone.
    resolution_x = read.resolution_x;
    resolution_y = read.resolution_y;
    bit_depth = read.bit_depth;
    apply(read);
}

void RenderOptions::apply(const RenderOptions& chosen) {
    lighting = chosen.lighting;
    reflections = chosen.reflections;
    bump_mapping = chosen.bump_mapping;
    glow = chosen.glow;
    high_quality_geometry = chosen.high_quality_geometry;
    shadow_type = chosen.shadow_type;
    mip_map = chosen.mip_map;
    // Counted even when the chosen values equal the present ones.
    ++serial;
}

}  // namespace render
