#pragma once
// What the sample game shows in window runs, all drawn here from code: the
// core files of fonts ("COREMeshes") and light-map ramps ("COREImages"), and
// the arena's look: a checker floor, a light over the fight, the ambient
// colour, and the camera the match frames its pictures with.
#include <functional>
#include <string>

#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"

namespace authoring {

// "COREMeshes": the fonts "Font_Ariel" and "Font_Metalic".
Bytes core_meshes_file(std::uint32_t guid_base);
// "COREImages": "LightMap", a 64 x 64 radial ramp, and "ShadowAttenuation", full
// over the first three quarters of its rows and falling to 0 in the last.
Bytes core_images_file(std::uint32_t guid_base);

// "<robot>Model1": the robot's two "FighterModel"s, the standard one first
// (the model a fighter without a chosen model is drawn with): a box robot of
// 17 boxes (204 triangles) whose body mesh is skinned to the bones "Body"
// (the upper boxes) and "Pelvis" (the lower ones) by its weight channels,
// painted through its "RGBMainHull" image; then the striped one, the same
// boxes with the paint's first colour in bands, which the model chooser
// offers. Both live in the file the game view draws a robot's model from.
struct RobotModels {
    Bytes bytes;
    qb::Guid standard;
    qb::Guid striped;
};
RobotModels robot_model_file(std::uint32_t guid_base, const std::string& robot);

// What poses and shadows a robot, added to its fighter's file: the bones
// "Body" (the model's root) and "Pelvis" (the hip, parent of the legs) with
// their bind placements ("ActorDeformInfo"), the animation bank whose first
// sequence "Stride" swings the pelvis (returned: the fighter's script
// activates its first sequence through it), and "ShadowSphere", a sphere
// render affector round the robot that makes it cast a shadow.
SampleData::Object add_robot_rig(SampleData& data, SampleData::Object fighter);

// The menus' 3D scene in the GUI objects file (one unit wide and 0.75
// high, y up, seen from z = 0.866): the file's ambient colour (a root
// environment object of its own, never made into the world), a warm light
// in "V.Environment" over the top of the screen, a backdrop in
// "V.Backdrop" (dark blue, brighter under the light, behind everything) and
// a bronze bar along the top and the bottom of the screen in "V.MainFrame",
// both lit by the light through a render affector of their own.
void add_menu_art(SampleData& gui, SampleData::Object environment, SampleData::Object backdrop,
                  SampleData::Object frame);
// The picture of the menus' panels: dark slate with a lighter rim.
ObjectsBuilder::Object add_menu_panel_image(SampleData& gui);
// An unlit panel of that picture over a rectangle of the screen (window
// fractions, y down) a little behind the GUI scene's plane, under `parent`
// (a page's visual): what a page's controls stand on, readable over any
// picture.
void add_menu_panel(SampleData& gui, SampleData::Object parent, Ref image, float left, float top, float width,
                    float height);
// The glow a main-menu button lights while the mouse is over it: an
// unrendered child "Highlight" of `visual` whose unlit quad of warm bronze
// covers the button's rectangle (window fractions, y down) a little wider,
// between the panel and the button's name.
void add_menu_highlight(SampleData& gui, SampleData::Object visual, float left, float top, float width, float height);
// A line of text on the panels' slate over a rectangle of the screen (as
// add_menu_panel, a little in front of a panel): a page's question or
// heading, which its controls do not show.
void add_menu_caption(SampleData& gui, SampleData::Object parent, const std::string& text, float left, float top,
                      float width, float height);

// Under the arena: the floor model (a 2 half x 2 half square, 2000 x 2000 by
// default, in squares of about 125 units, with a 64 x 64 checker image
// repeated once a square, its squares the same size whatever the floor's),
// the fighting surface the arena renderer answers floor heights from (the
// same square in two triangles), a sphere light high over the centre that lights the meshes
// (it throws no splash), a cone light ("Spot") that throws the light map on
// the floor left of the centre, the render affector "Lit Area" through which
// the lights reach the arena, and the camera actor "Camera" with its lens
// (60 degrees). `contents` is the arena's record;
// the ambient colour is appended to it as its last chunk. `edit_floor_mesh`,
// when given, edits the floor mesh's record before it is stored.
void add_arena_art(SampleData& data, SampleData::Object arena, const Bytes& contents,
                   const std::function<void(Bytes&)>& edit_floor_mesh = {}, float half = 1000.0f);

}  // namespace authoring
