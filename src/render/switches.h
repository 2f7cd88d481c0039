#pragma once
// The renderer's trace and drawing switches in one value. The front end
// reads the environment once into its options and installs them here; a
// renderer that runs before anything was installed reads the environment
// itself, once. Tests install their own.
#include <cstddef>
#include <optional>
#include <string>

namespace render {

struct Switches {
    std::optional<std::string> dump_textures;  // TARNEK_DUMP_TEXTURES: folder of the texture dumps
    bool debug_textures = false;               // TARNEK_DEBUG_TEXTURES
    bool debug_avi = false;                    // TARNEK_DEBUG_AVI
    bool debug_materials = false;              // TARNEK_DEBUG_MATERIALS
    bool debug_lights = false;                 // TARNEK_DEBUG_LIGHTS
    bool debug_glow = false;                   // TARNEK_DEBUG_GLOW
    bool debug_projectors = false;             // TARNEK_DEBUG_PROJECTORS
    bool no_projectors = false;                // TARNEK_NO_PROJECTORS
    std::optional<std::string> skip_material;  // TARNEK_SKIP_MATERIAL
    std::optional<std::string> only_material;  // TARNEK_ONLY_MATERIAL
    bool stand_ins = false;                    // TARNEK_STAND_INS
    std::string cull;                          // TARNEK_CULL: "none", "flip" or anything else
    // The decoded pictures one video texture may keep; past it the video
    // holds its last decoded frame.
    std::size_t video_bytes = std::size_t(256) << 20;

    static Switches from_environment();
};

// The installed switches; the environment's at the first call when none were installed.
const Switches& switches();
void set_switches(const Switches& switches);

}  // namespace render
