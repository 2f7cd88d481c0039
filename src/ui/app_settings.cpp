// The menus' door to the settings map: single settings, the keys bound to
// the game actions, the renderer options as stored, and what start-up
// pushes into the world and the front end (volumes, AI difficulty).
#include <climits>
#include <cstdlib>
#include <string>

#include "data/float_int.h"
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

std::int32_t AppManager::stored_render_option(std::string_view key) const {
    const std::int32_t in_force = render_option ? render_option(key) : 0;
    return integer(registry_string(std::string(kRenderKey) + std::string(key)), in_force);
}

void AppManager::apply_settings() {
    music_volume = decimal(registry_string("Audio\\Music Volume"), 0.6f);
    sfx_volume = decimal(registry_string("Audio\\SFX Volume"), 1.0f);
    // A hand-edited NaN or huge value gives the most negative integer.
    world.ai_difficulty = qb::truncate_to_int32(decimal(registry_string("AI Difficulty"), 0.0f));
}

}  // namespace game::ui
