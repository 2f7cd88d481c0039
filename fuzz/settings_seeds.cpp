/*
 * Two settings texts: one mixes ordinary values with negative, non-finite and oversized ones (1e40
 * exceeds a float), the other holds a lock record and menu keys.
 */
#include <string>

#include "seeds.h"

namespace {

// No terminating zero is added, so the seed holds just the text.
std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TARNEK_FUZZ_SEEDS(settings_fuzz) {
    return {
        text("Audio\\Music Volume=0.25\nAudio\\SFX Volume=1e40\nAI Difficulty=nan\n"
             "Preferences\\Renderer\\Resolution X=1024\nPreferences\\Renderer\\Resolution Y=-5\n"
             "Preferences\\Renderer\\Shadow Type=3\nPreferences\\Renderer\\Texture Mip Map=99\n"
             "Preferences\\Renderer\\Full Screen=1\nControls\\Jump=44\nControls\\Up=99999\n"),
        text("ObjectInfo\\{0a1b2c3d-0000-0000-0000-000000000001}\\DLock=1\nSinglePlayerPlayed=1\nMainMenu=Options\n"),
    };
}
