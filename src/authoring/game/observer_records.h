#pragma once
// A camera creature as the observer camera drives it: a command manager
// offering propulsion, mouse-axis aiming and teleports, a joystick and a
// mouse-axis controller, a "Camera" lens, and a weightless "Physics\Simple"
// body stepped every 20 ms. The lens sits on the creature itself, or, with
// an eye, on a child actor "Eye" at that placement in the creature's frame:
// the camera then sees from there (the creature's camera actor is the eye).
//
//   authoring::SampleData d;
//   auto arena = d.actor("Arena");
//   authoring::add_observer_creature(d, {.name = "Observer", .properties = {exec}}, arena);
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "authoring/game/game_data.h"
#include "assets/scene.h"

namespace authoring {

struct ObserverCreatureRecord {
    std::string name = "Observer";
    qb::Transform placement{};
    std::uint32_t rate = 0;  // creature ticks: none, the body steps on its own
    float interest = 0.0f;   // an observer is nothing to watch
    float field_of_view = 60.0f;
    bool body = true;
    // Without teleports the creature flies to every place the director
    // names (cuts still put it there at once).
    bool teleports = true;
    // Where the lens looks from, in the creature's frame; none: from the creature.
    std::optional<qb::Transform> eye{};
    // Further properties of the creature (an executor property that runs its script).
    std::vector<Ref> properties{};
};

// A camera lens: version 4, an empty block, the field of view, near and far.
Bytes camera_lens_contents(float field_of_view, float near = 10.0f, float far = 100000.0f);

SampleData::Object add_observer_creature(SampleData& data, const ObserverCreatureRecord& record,
                                         std::optional<SampleData::Object> parent = {});

}  // namespace authoring
