#pragma once
// What the sample game shows in window runs, all drawn here from code: the
// core files of fonts ("COREMeshes") and light-map ramps ("COREImages"), and
// the arena's look: a checker floor, a light over the fight, the ambient
// colour, and the camera the match frames its pictures with.
#include <string>

#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"

namespace authoring {

// "COREMeshes": the fonts "Font_Ariel" and "Font_Metalic".
Bytes core_meshes_file(std::uint32_t guid_base);
// "COREImages": "LightMap" and "ShadowAttenuation", 64 x 64 radial ramps.
Bytes core_images_file(std::uint32_t guid_base);

// "<robot>Model1": the robot's "FighterModel" (the first object of the
// file): a box robot of 17 boxes (204 triangles) whose body mesh is skinned
// to the bones "Body" (the upper boxes) and "Pelvis" (the lower ones) by its
// weight channels, painted through its "RGBMainHull" image.
// With striped, the robot's second model: the same boxes with the paint's
// first colour in bands, for the model chooser to show a difference.
Bytes robot_model_file(std::uint32_t guid_base, const std::string& robot, bool striped = false);

// Under the arena: the floor model (a 2000 x 2000 quad with a 64 x 64
// checker image), the fighting surface the arena renderer answers floor
// heights from, a sphere light high over the centre, and the camera actor
// "Camera" with its lens (60 degrees). `contents` is the arena's record;
// the ambient colour is appended to it as its last chunk.
void add_arena_art(SampleData& data, SampleData::Object arena, const Bytes& contents);

}  // namespace authoring
