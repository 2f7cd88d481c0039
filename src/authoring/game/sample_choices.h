#pragma once
// What the sample's masters can ask the player to choose before a match:
// session modifiers, each a member of a cast that a master requires, and
// the fighter models that a robot's chooser offers.
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"

namespace authoring {

// A session modifier of the cast: a "SessionModifier" object that is a
// member of it (so that a session counts the cast as provided) and its
// description ("Description\SessionModifier", in the cast) that refers to
// it, with a "Description" text child. Returns the description.
SampleData::Object add_choice_modifier(SampleData& file, const std::string& name, const SampleData::Object& cast,
                                       float order, bool is_default, const std::string& text);

// A master's links: the casts it is a member of, then the casts its match
// requires (the third links chunk).
Bytes master_links_requiring(const std::vector<Ref>& casts, const std::vector<Ref>& required);

// The pictures the menus' widgets ask for by name: "CheckMark" (a ticked
// check box), "Circle" (a chosen radio button), "VCRFastBackward" and
// "VCRFastForward" (the model picker's arrows and the replay transport's),
// "VCRPause", "VCRPlay" and "VCRAdvanceFrame"; 16 x 16, white on clear.
void add_menu_pictures(SampleData& gui);

// "LoadScene": the model picker's stage. "ChooseFighterModelPickerEnvironment"
// holds the pedestal "RobotPedistal" at the origin and the camera
// "EnvironmentCamera" (a 60-degree lens) in front of it, looking back level
// with a robot's knees, so that the robot stands above the picker's buttons;
// "FighterTemplate" is the actor a previewed robot copies.
Bytes picker_scene_file(std::uint32_t guid_base);

// A "Value\String" child named name under the object.
void add_text_value(SampleData& file, const SampleData::Object& parent, const std::string& name,
                    const std::string& text);

}  // namespace authoring
