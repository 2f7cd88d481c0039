#pragma once
// Lights of the scenes: light objects ("Light") under sphere and cone
// affectors, the ambient colour of a scene file, and cube-map faces.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "assets/scene.h"
#include "assets/value.h"
#include "data/objects_file.h"
#include "data/scene.h"

namespace qb {

struct LightInfo {
    ColorValue colour;
    float intensity = 0;
    std::uint32_t kind = 0;
    std::uint32_t blend = 0;  // projector blend code
    ObjectRef image;          // thrown by a cone light as a projector

    // Light-mask bits by kind: 2 counts towards shadow directions; 4, 8 and 16
    // are drawn as projector splashes.
    std::int32_t mask() const;
};

// The projector blend mode of a light, from its blend code or else its kind.
std::int32_t projector_blend(const LightInfo& light);

// Reads a "Light" object; nothing for another class or unreadable data.
std::optional<LightInfo> read_light(const World& world, const ObjectRef& light);

// The ambient colour of a scene file from its environment object; grey
// (0.3, 0.3, 0.3) when it has none or it cannot be read.
std::array<float, 3> read_ambient(const World& world, const ObjectsFile& file);

// The six face images of a cube-map image in stored order; null for faces not
// given or not read.
std::array<ObjectRef, 6> read_cube_faces(const World& world, const ObjectRef& cube);

// The child "HighRangeSpecular" of class "Image\CubeEnvironment" of an image,
// or null. Raises the reader's FormatError.
ObjectRef specular_cube(const ObjectRef& image);

struct PlacedLight {
    LightInfo light;
    Transform placement;  // the affector's, under its Actor ancestors
    bool cone = false;    // false: a sphere affector
    std::array<float, 2> range{0, 0};  // sphere: inner and outer radius; cone: values 1 and 2 (2: length)
    std::array<float, 2> angle{0, 0};  // cone: values 5 and 6 (6: half-angle in degrees)
    std::array<float, 2> near{0, 0};   // cone: values 3 and 4 (4: near distance)
    bool dynamic = false;
};

// Every light of a file that hangs directly under a sphere or cone affector,
// in object-table order. Raises what the file's parent scan raises.
std::vector<PlacedLight> read_scene_lights(const World& world, const ObjectsFile& file);

}  // namespace qb
