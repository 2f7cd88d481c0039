/*
 * Holds the renderer's one set of switches in a function-local static. switches() fills it from
 * the environment only while it is empty, so a value installed before the first call keeps the
 * environment from being read here.
 */
#include "render/switches.h"

#include "data/switches.h"

namespace render {

namespace {

using qb::Switch;

std::optional<std::string> text(Switch s) {
    const char* value = qb::switch_value(s);
    // A null value becomes nullopt, while an empty text still counts as set.
    if (!value) return std::nullopt;
    return std::string(value);
}

bool set(Switch s) { return qb::switch_on(s); }

std::optional<Switches>& installed() {
    static std::optional<Switches> switches;
    return switches;
}

}  // namespace

Switches Switches::from_environment() {
    Switches s;
    s.dump_textures = text(Switch::kDumpTextures);
    s.debug_textures = set(Switch::kDebugTextures);
    s.debug_avi = set(Switch::kDebugAvi);
    s.debug_materials = set(Switch::kDebugMaterials);
    s.debug_lights = set(Switch::kDebugLights);
    s.debug_glow = set(Switch::kDebugGlow);
    s.debug_projectors = set(Switch::kDebugProjectors);
    s.no_projectors = set(Switch::kNoProjectors);
    s.skip_material = text(Switch::kSkipMaterial);
    s.only_material = text(Switch::kOnlyMaterial);
    s.stand_ins = set(Switch::kStandIns);
    s.cull = text(Switch::kCull).value_or("");
    return s;
}

const Switches& switches() {
    std::optional<Switches>& s = installed();
    if (!s) s = Switches::from_environment();
    return *s;
}

// Assigns into the same storage, so references that switches() returned earlier show the new
// values.
void set_switches(const Switches& switches) { installed() = switches; }

}  // namespace render
