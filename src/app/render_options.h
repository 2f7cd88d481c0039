#pragma once
// The renderer's options in the settings ("Preferences\\Renderer\\..."): ten
// numbers, and the switches in force that the game view reads every frame.
// The switches are presentation state, so the front end keeps them (the
// menus' application manager applies them); the world never sees them.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace game {
class World;
}

namespace app {

struct RenderOptions {
    std::int32_t lighting = 1;               // "Lighting Enabled"
    std::int32_t reflections = 1;            // "Reflections Enabled"
    std::int32_t bump_mapping = 1;           // "Bump Mapping Enabled"
    std::int32_t glow = 1;                   // "Glow Enabled"
    std::int32_t high_quality_geometry = 1;  // "High Quality Geometry Enabled"
    std::int32_t shadow_type = 0;            // "Shadow Type"
    std::int32_t mip_map = 1;                // "Texture Mip Map"
    std::int32_t resolution_x = 800;         // "Resolution X"
    std::int32_t resolution_y = 600;         // "Resolution Y"
    std::int32_t bit_depth = 1;              // "Bit Depth"

    // Each field from "Preferences\\Renderer\\" and its key; a missing or
    // empty value keeps the default, any other text is read with atoi.
    static RenderOptions from_settings(const std::map<std::string, std::string>& settings);
    // All ten as decimal text under the same keys.
    void save(std::map<std::string, std::string>& settings) const;
};

// The sizes the video options offer: the display's, the size the window
// runs at and the default size, ascending and each once. A display that
// reports only the window's size (a virtual one) still offers a way back.
std::vector<std::pair<int, int>> offered_sizes(const std::vector<std::pair<int, int>>& display,
                                               std::pair<int, int> running);

// The switches the renderers draw with: the first seven options as applied.
struct RenderSwitches {
    bool lighting = true;
    bool reflections = true;
    bool glow = true;
    std::int32_t shadow_type = 0;
    bool bump_mapping = true;
    std::int32_t texture_detail = 1;
    // Grows with every application, so the renderers can tell a change (the
    // lights keep it with each frame's gathering).
    std::uint32_t serial = 0;

    // Takes the first seven options (high-quality geometry sets the
    // world's detail level) and counts one change.
    void apply(const RenderOptions& options, game::World& world);
};

}  // namespace app
