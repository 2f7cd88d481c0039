#pragma once
// The renderer's options, kept in the settings under "Preferences\\Renderer\\":
// ten numbers. The front end holds the set in force, which the game view
// and the renderers read every frame and the menus change; the world never
// sees them.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace render {

struct RenderOptions {
    std::int32_t lighting = 1;  // "Lighting Enabled"
    std::int32_t reflections = 1;  // "Reflections Enabled"
    std::int32_t bump_mapping = 1;  // "Bump Mapping Enabled"
    std::int32_t glow = 1;  // "Glow Enabled"
    std::int32_t high_quality_geometry = 1;  // "High Quality Geometry Enabled"
    std::int32_t shadow_type = 0;  // "Shadow Type"
    std::int32_t mip_map = 1;  // "Texture Mip Map": the texture detail
    std::int32_t resolution_x = 800;  // "Resolution X"
    std::int32_t resolution_y = 600;  // "Resolution Y"
    std::int32_t bit_depth = 1;  // "Bit Depth"
    // Grows with every application, so the renderers can tell a change (the
    // lights keep it with each frame's gathering). Not a setting.
    std::uint32_t serial = 0;

    // Each field from "Preferences\\Renderer\\" and its key; a missing or
    // empty value keeps the default, any other text is read as atoi reads
    // it (saturating where atoi is undefined).
    static RenderOptions from_settings(const std::map<std::string, std::string>& settings);
    // All ten as decimal text under the same keys.
    void save(std::map<std::string, std::string>& settings) const;
    // The option of a key ("Lighting Enabled", ...); null for another key.
    const std::int32_t* option(std::string_view key) const;

    // The run's first options: all ten from the settings, as one change.
    void start(const std::map<std::string, std::string>& settings);
    // Puts the chosen options in force but the screen mode (resolution and
    // depth stay as the run started) and counts one change. High-quality
    // geometry is the world's detail level too, which its holder sets.
    void apply(const RenderOptions& chosen);
};

}  // namespace render
