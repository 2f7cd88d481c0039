#include "render/switches.h"

#include <cstdlib>

namespace render {

namespace {

std::optional<std::string> text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool set(const char* name) { return std::getenv(name) != nullptr; }

std::optional<Switches>& installed() {
    static std::optional<Switches> switches;
    return switches;
}

}  // namespace

Switches Switches::from_environment() {
    Switches s;
    s.dump_textures = text("TARNEK_DUMP_TEXTURES");
    s.debug_textures = set("TARNEK_DEBUG_TEXTURES");
    s.debug_avi = set("TARNEK_DEBUG_AVI");
    s.debug_materials = set("TARNEK_DEBUG_MATERIALS");
    s.debug_lights = set("TARNEK_DEBUG_LIGHTS");
    s.debug_glow = set("TARNEK_DEBUG_GLOW");
    s.debug_projectors = set("TARNEK_DEBUG_PROJECTORS");
    s.skip_material = text("TARNEK_SKIP_MATERIAL");
    s.only_material = text("TARNEK_ONLY_MATERIAL");
    s.stand_ins = set("TARNEK_STAND_INS");
    s.cull = text("TARNEK_CULL").value_or("");
    return s;
}

const Switches& switches() {
    std::optional<Switches>& s = installed();
    if (!s) s = Switches::from_environment();
    return *s;
}

void set_switches(const Switches& switches) { installed() = switches; }

}  // namespace render
