#pragma once
// Data for the recording tests: a compiled class whose replicated lists name
// a variable of every kind (our compiler leaves those lists empty), and the
// records of state managers and creature flags (src/authoring).
//
//   testkit::SampleData d;
//   auto bot = d.creature("Bot", testkit::CreatureRecord{.state_flags = testkit::CreatureStateFlags{}});
//   testkit::add_state_manager(d, bot);
//   testkit::add_replicated_class(d.builder(), "Keeper");
//   ...
//   game::Brain* b = w.attach_brain(bot_object, w.data.find("Behavior", "Keeper"), "Main");
#include <cstdint>
#include <string_view>
#include <vector>

#include "authoring/game/state_records.h"
#include "testkit/game_builders.h"
#include "vm/vmcode.h"

namespace testkit {

using authoring::CreatureStateFlags;
using authoring::StateManagerNetwork;
using authoring::StateManagerRecord;

// Where replicated_class() keeps each member (bytes from the instance's
// members) and the class-table index of each script-object type.
namespace replicated {
inline constexpr std::uint32_t kRaw4 = 0;  // kind 0, 4 bytes
inline constexpr std::uint32_t kRaw3 = 4;  // kind 0, 3 bytes
inline constexpr std::uint32_t kText = 8;  // kind 2, "CText"
inline constexpr std::uint32_t kData = 12;  // kind 2, "CObject::CData"
inline constexpr std::uint32_t kGuid = 16;  // kind 2, "CGUID"
inline constexpr std::uint32_t kGuidPool = 20;  // kind 2, "CGUIDPool"
inline constexpr std::uint32_t kVector = 24;  // kind 2, "CVector"
inline constexpr std::uint32_t kCoords = 28;  // kind 2, "CCoordinateSystem"
inline constexpr std::uint32_t kArray = 32;  // kind 2, "CSingleDimensionPrimitiveArray"
inline constexpr std::uint32_t kColour = 36;  // kind 2, "CObject::CColorRGBA": no value kind
inline constexpr std::uint32_t kElementSlot = 0;  // kind 3: the instance's slot 0
inline constexpr std::uint32_t kElementSlot2 = 2;  // kind 4: slot 2
inline constexpr std::uint32_t kCounter = 56;  // kind 0, 4 bytes: looping_class's loop count
inline constexpr std::uint32_t kMemberSize = 64;
// looping_class's imports.
inline constexpr std::uint32_t kNoteNative = 0;  // "CObject::Note(int)": the test registers it
inline constexpr std::uint32_t kCaptureNative = 1;  // "CCreature::RegisterStandardState()"
}  // namespace replicated

// Behavior 0 (named name + "Behavior"; its Main() a state that sleeps) lists, in order: raw 4,
// raw 3, the eight script-object variables above, an element of slot 0, an
// element of slot 2, an entry of kind 9 (carries nothing) and a raw entry of
// 0 bytes. Main's frame lists a raw 4 at 8 and an element of saved value 0.
vm::VMClass replicated_class(std::string_view name);

// The class object `name` and its behavior object, in the builder; the class object.
ObjectsBuilder::Object add_replicated_class(ObjectsBuilder& b, std::string_view name);

// The same members (and kCounter) with a loop of nested calls and a wait:
//   Main() (state): loop { ++counter; ++frame 8; Nested(); }
//   Nested():       ++frame 8; Noted();                  (a CVector instance at 12)
//   Noted():        this.RegisterStandardState(); Note(counter); ++frame 8; Sleep(2);
// Method indices 0, 1, 2; each frame's replicated list is a raw 4 at 8.
vm::VMClass looping_class(std::string_view name);
ObjectsBuilder::Object add_looping_class(ObjectsBuilder& b, std::string_view name);

// A "StateManager" child of `parent` with the record's contents.
ObjectsBuilder::Object add_state_manager(SampleData& d, ObjectsBuilder::Object parent,
                                         const StateManagerRecord& record = {});

// A v4 creature record with these identity flags (and the default rate).
CreatureRecord creature_with_identity(std::uint32_t identity);

}  // namespace testkit
