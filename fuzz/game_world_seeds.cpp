/*
 * Builds two objects files in memory for the world target and returns their bytes. The first is a
 * plain tree of actors with a folder, a fighter and a pilot. The second adds references by guid
 * and a script class attached to an actor through an executor property.
 */
#include "seeds.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

// The loop has no exit, so exEndFrame() on each pass is what hands control back between frames.
constexpr const char* kCounter = R"(class Counter Actor
behavior Count
members
  int n;
end
state Main
  while (1) {
    n++;
    exEndFrame();
  }
end
)";

}  // namespace

TARNEK_FUZZ_SEEDS(game_world_fuzz) {
    fuzz::Seeds out;

    testkit::SampleData scene;
    auto r = scene.actor("R");
    auto folder = scene.object("A", "Folder", r);
    scene.actor("B", folder);
    auto c = scene.actor("C", r);
    scene.fighter("Fighter", {}, c);
    scene.pilot("Pilot", {}, r);
    out.push_back(scene.bytes());

    testkit::SampleData scripted;
    auto actor = scripted.actor("Walker");
    scripted.actor("Leg", actor);
    auto prop = scripted.actor("Prop");
    testkit::ReferenceRecord reference;
    reference.target = prop.guid();
    scripted.object("Ref", "Actor\\PassiveReference", actor).contents(reference.bytes());
    testkit::ObjectReferenceRecord object_reference;
    object_reference.target = prop.guid();
    scripted.object("Placeholder", "PassiveObjectReference", actor).contents(object_reference.bytes());
    testkit::add_registry_interface(scripted.builder());
    auto cls = testkit::add_script_class(scripted.builder(), kCounter);
    testkit::ExecutorRecord desc;
    desc.entry = "Main";
    desc.rate = 20;
    auto exec = testkit::add_executor_property(scripted.builder(), "Exec", cls, desc);
    // The link holds the executor's index in this file, so the executor must be added first.
    actor.links(testkit::property_links({testkit::Ref::local(exec.index())}));
    out.push_back(scripted.bytes());
    return out;
}
