/*
 * Builds fighter models and runs setup_creature_model on them to check what ends up on the
 * creature. The call gathers objects into model_objects, copies the instantiated parts in as
 * children, and ties the painted image to the creature's image filter. The first test takes its
 * model from a data file, so images can be keyed by file and index; the second makes it in the
 * world, where no such key exists. Calls add up on the same creature, so each expected size
 * depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "game/world/world.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

// A null entry becomes the text "null", so a list with a hole fails by comparison instead of
// crashing the test.
std::vector<std::string> names(const std::vector<GameObject*>& list) {
    std::vector<std::string> out;
    for (const GameObject* o : list) out.push_back(o ? o->name : "null");
    return out;
}

TEST(CreatureModel, WiresObjectsAndPaintImages) {
    testkit::SampleData d;
    auto gun = d.actor("Gun");
    auto shield = d.actor("Shield");
    auto model = testkit::add_fighter_model(
        d, "Model",
        {.images = {"RGBMainBody", "Decal"},
         .instantiate = {testkit::Ref::local(gun.index())},
         .collect = {testkit::Ref::local(shield.index())}});
    // These images hang below a folder inside the model, so they are found only if the search goes
    // deeper than the model's direct children. "Note" is a Text and must not turn up in the list.
    auto folder = d.object("Parts", "Folder", model);
    d.object("RGBScaledArm", "Image", folder);
    d.object("ReflectionMaskA", "Image", folder);
    d.object("Note", "Text", folder);
    testkit::GameFolder data;
    data.add("M", d);
    auto world = testkit::make_world(data);
    game::World& w = *world;
    w.instantiate_file("M");
    const qb::ObjectsFile* file = w.data.file("M");
    GameObject* m = w.object_for(file, model.index());
    ASSERT_TRUE(m);

    GameObject* creature = w.create_child(nullptr, "Res", "Actor\\Creature\\QRV2Fighter");
    GameObject* other = w.create_child(creature, "Paint", "Thing");
    GameObject* f1 = w.create_child(creature, "Filter1", "ImageFilter\\QRV2Fighter");
    GameObject* f2 = w.create_child(creature, "Filter2", "ImageFilter\\QRV2Fighter");
    GameObject* extra = w.create_child(nullptr, "Extra", "Thing");

    w.setup_creature_model(m, creature, {extra});
    // The order matters: the extras passed in, then the collected objects, then the model's own
    // images, then those in the folder.
    EXPECT_EQ(names(creature->model_objects),
              (std::vector<std::string>{"Extra", "Shield", "RGBMainBody", "Decal", "RGBScaledArm", "ReflectionMaskA"}));
    ASSERT_EQ(creature->children.size(), 4u);
    // Paint, Filter1 and Filter2 take places 0 to 2, so the instantiated Gun comes last. It is a
    // copy: the file's own Gun stays a different object.
    EXPECT_EQ(creature->children[3]->name, "Gun");
    EXPECT_EQ(creature->children[3]->parent, creature);
    EXPECT_NE(creature->children[3], w.object_for(file, gun.index()));
    (void)other;

    // Counts on the builder placing the first image right after the model; the name check below
    // stops the test if it does not.
    GameObject* main = w.object_for(file, model.index() + 1);
    ASSERT_EQ(main->name, "RGBMainBody");
    EXPECT_EQ(main->image_filter, f1);
    EXPECT_EQ(w.image_filters.at({file, main->index}), f1);
    EXPECT_EQ(w.changed_images.count({file, main->index}), 1u);
    ASSERT_EQ(f1->filtered_images.size(), 1u);
    // RGBMainBody is paired with the folder's first child, RGBScaledArm. Only the first of the two
    // filters gets the pair.
    EXPECT_EQ(f1->filtered_images[0].second, w.object_for(file, folder.index())->children[0]->index);
    EXPECT_TRUE(f2->filtered_images.empty());

    // Again: the same objects are appended again.
    w.setup_creature_model(m, creature, {});
    // The second call passes no extra, so it adds five: Shield and the four images.
    EXPECT_EQ(creature->model_objects.size(), 6u + 5u);
    EXPECT_EQ(f1->filtered_images.size(), 2u);
}

TEST(CreatureModel, ImagesWithoutDataSourceAndNoFilter) {
    testkit::GameFolder data;
    auto world = testkit::make_world(data);
    game::World& w = *world;
    GameObject* model = w.create_child(nullptr, "Model", "FighterModel");
    GameObject* scaled = w.create_child(model, "RGBScaledX", "Image");
    GameObject* creature = w.create_child(nullptr, "Res", "Actor\\Creature");
    w.setup_creature_model(model, creature, {});
    EXPECT_TRUE(creature->model_objects.empty());  // no filter: images are not gathered
    GameObject* filter = w.create_child(creature, "Filter", "ImageFilter\\QRV2Fighter");
    w.setup_creature_model(model, creature, {});
    EXPECT_EQ(creature->model_objects, (std::vector<GameObject*>{scaled}));
    // The filter now lets the scaled image be gathered, but without an RGBMainBody there is
    // nothing to pair it with.
    EXPECT_TRUE(filter->filtered_images.empty());
    // A null model or a null creature makes the call do nothing: even the extra passed along is
    // not appended, so the size stays 1.
    w.setup_creature_model(nullptr, creature, {scaled});
    w.setup_creature_model(model, nullptr, {scaled});
    EXPECT_EQ(creature->model_objects.size(), 1u);
}

}  // namespace
