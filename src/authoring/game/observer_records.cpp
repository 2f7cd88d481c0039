/*
 * Puts together a camera creature as a small object tree: the creature, its command manager and
 * executors, two input controllers, a lens and, if wanted, a physics body. Parents are added
 * before their children, because each child needs its parent's handle. The property links come
 * last, when the body has an index to refer to.
 */
#include "authoring/game/observer_records.h"

#include "authoring/assets/asset_records.h"
#include "authoring/game/fighter_records.h"
#include "authoring/game/physics_records.h"
#include "data/contents.h"

namespace authoring {

Bytes camera_lens_contents(float field_of_view, float near, float far) {
    qb::ContentsWriter w;
    w.u32(0);
    w.f32(field_of_view);
    w.f32(near);
    w.f32(far);
    return chunk(4, w.data);
}

SampleData::Object add_observer_creature(SampleData& data, const ObserverCreatureRecord& record,
                                         std::optional<SampleData::Object> parent) {
    CreatureRecord creature;
    creature.actor = Actor{}.flags(0xE).transform(record.placement);
    creature.rate = record.rate;
    // Assigning a plain float always fills the optional, so the rate chunk carries the interest
    // even when it is 0.
    creature.interest = record.interest;
    auto observer = data.creature(record.name, creature, parent);

    auto manager = data.object("Commands", "UniqueActorProperty\\CommandManager", observer);
    data.object("Propulsion", "CommandExecutor\\DigitalOrientationPropulsion", manager);
    data.object("Aiming", "CommandExecutor\\MouseAxisNavigation", manager);
    if (record.teleports) data.object("Teleport", "CommandExecutor\\Teleport", manager);
    data.object("Joystick", "CreatureController\\JoystickInputManager", observer);
    data.object("Mouse", "CreatureController\\MouseAxis", observer);
    if (record.eye) {
        auto eye = data.object("Eye", "Actor", observer).contents(Actor{}.flags(0xE).transform(*record.eye).bytes());
        data.object("Lens", "Camera", eye).contents(camera_lens_contents(record.field_of_view));
    } else {
        data.object("Lens", "Camera", observer).contents(camera_lens_contents(record.field_of_view));
    }

    std::vector<Ref> properties = record.properties;
    if (record.body) {
        SimplePhysicsRecord body;
        body.period = 20;
        // The body is added without a parent; the creature reaches it through a local reference,
        // placed after the caller's own properties.
        auto physics = data.builder().add(record.name + " Body", "Physics\\Simple").contents(body.contents());
        properties.push_back(Ref::local(physics.index()));
    }
    observer.links(property_links(properties));
    return observer;
}

}  // namespace authoring
