/*
 * Moves the renderer's options between the settings map and RenderOptions, and from there into the
 * switches in force. One table pairs each key with its field, and both loading and saving walk it,
 * so the two cannot disagree on a key. The list of window sizes is worked out apart from the
 * settings, from the display, the running size and the defaults.
 */
#include "app/render_options.h"

#include <algorithm>

#include "app/run_config.h"
#include "game/world/world.h"

namespace app {

namespace {

constexpr const char* kPrefix = "Preferences\\Renderer\\";

// The fields in their stored order, by key.
struct Field {
    const char* key;
    // A pointer to member, so one loop can reach the field in whichever RenderOptions it is given.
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
    // Writes defaults too, and leaves the map's other keys as they are.
    for (const Field& f : kFields) settings[std::string(kPrefix) + f.key] = std::to_string(this->*f.member);
}

void RenderSwitches::apply(const RenderOptions& o, game::World& world) {
    glow = o.glow != 0;
    lighting = o.lighting != 0;
    reflections = o.reflections != 0;
    // Counts even when the options are the same as before.
    ++serial;
    world.set_high_detail(o.high_quality_geometry != 0);
    texture_detail = o.mip_map;
    shadow_type = o.shadow_type;
    bump_mapping = o.bump_mapping != 0;
}

std::vector<std::pair<int, int>> offered_sizes(const std::vector<std::pair<int, int>>& display,
                                               std::pair<int, int> running) {
    const RenderOptions defaults;
    std::vector<std::pair<int, int>> sizes;
    for (const auto& size : display)
        if (size.first > 0 && size.second > 0) sizes.push_back(size);
    sizes.push_back({defaults.resolution_x, defaults.resolution_y});
    if (running.first > 0 && running.second > 0) sizes.push_back(running);
    // unique drops only neighbouring duplicates, so the sort must come first. A display of 1024 x
    // 768 alone, with the window at that size, gives 800 x 600 and 1024 x 768.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace app
