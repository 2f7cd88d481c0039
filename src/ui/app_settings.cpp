// The menus' door to the settings map: single settings, the keys bound to
// the game actions, the renderer options, and what start-up pushes into the
// world and the front end (volumes, renderer switches, AI difficulty).
#include <climits>
#include <cstdlib>
#include <string>

#include "data/float_int.h"
#include "game/world/game_object.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace game::ui {

namespace {

const char* const kRenderKey = "Preferences\\Renderer\\";

// atoi's reading (blanks, a sign, leading digits; 0 without digits),
// saturating where atoi would be undefined.
std::int32_t integer(const std::string& text, std::int32_t fallback) {
    if (text.empty()) return fallback;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return std::int32_t(v);
}

// atof's reading, as a 32-bit float.
float decimal(const std::string& text, float fallback) {
    return text.empty() ? fallback : float(std::atof(text.c_str()));
}

// The ten options with their keys, in stored order.
template <class Options>
auto fields(Options& o) {
    using Int = decltype(&o.lighting);
    return std::array<std::pair<const char*, Int>, 10>{{
        {"Lighting Enabled", &o.lighting},
        {"Reflections Enabled", &o.reflections},
        {"Bump Mapping Enabled", &o.bump_mapping},
        {"Glow Enabled", &o.glow},
        {"High Quality Geometry Enabled", &o.high_quality_geometry},
        {"Shadow Type", &o.shadow_type},
        {"Texture Mip Map", &o.mip_map},
        {"Resolution X", &o.resolution_x},
        {"Resolution Y", &o.resolution_y},
        {"Bit Depth", &o.bit_depth},
    }};
}

void push_to_renderer(AppManager& m, const AppManager::RenderOptions& o) {
    AppManager::RendererFlags& r = m.renderer;
    r.glow = o.glow != 0;
    r.lighting = o.lighting != 0;
    r.reflections = o.reflections != 0;
    ++r.serial;
    m.world.set_high_detail(o.high_quality_geometry != 0);
    r.texture_detail = o.mip_map;
    r.shadow_type = o.shadow_type;
    r.bump_mapping = o.bump_mapping != 0;
}

}  // namespace

std::string AppManager::registry_string(const std::string& key) const {
    const auto it = world.settings.find(key);
    return it == world.settings.end() ? std::string() : it->second;
}

void AppManager::set_registry_string(const std::string& key, const std::string& value) { world.settings[key] = value; }

std::int32_t AppManager::binding(std::size_t action) const {
    const Action& a = actions().at(action);
    return integer(registry_string(std::string("Controls\\") + a.name), a.scancode);
}

void AppManager::set_binding(std::size_t action, std::int32_t scancode) {
    set_registry_string(std::string("Controls\\") + actions().at(action).name, std::to_string(scancode));
}

void AppManager::RenderOptions::from_registry(const AppManager& m) {
    const RenderOptions defaults;
    const auto stored = fields(defaults);
    const auto own = fields(*this);
    for (std::size_t i = 0; i < own.size(); ++i)
        *own[i].second = integer(m.registry_string(std::string(kRenderKey) + own[i].first), *stored[i].second);
}

void AppManager::RenderOptions::save(AppManager& m) const {
    for (const auto& [key, field] : fields(*this)) m.set_registry_string(std::string(kRenderKey) + key, std::to_string(*field));
}

void AppManager::apply_render(const RenderOptions& o) {
    // The screen mode is the front end's: resolution and depth stay.
    render.lighting = o.lighting;
    render.reflections = o.reflections;
    render.bump_mapping = o.bump_mapping;
    render.glow = o.glow;
    render.high_quality_geometry = o.high_quality_geometry;
    render.shadow_type = o.shadow_type;
    render.mip_map = o.mip_map;
    push_to_renderer(*this, o);
}

void AppManager::apply_settings() {
    music_volume = decimal(registry_string("Audio\\Music Volume"), 0.6f);
    sfx_volume = decimal(registry_string("Audio\\SFX Volume"), 1.0f);
    RenderOptions o;
    o.from_registry(*this);
    render = o;
    stored = o;
    push_to_renderer(*this, o);
    // A hand-edited NaN or huge value gives the most negative integer.
    world.ai_difficulty = qb::truncate_to_int32(decimal(registry_string("AI Difficulty"), 0.0f));
}

}  // namespace game::ui
