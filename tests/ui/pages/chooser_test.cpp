/*
 * Checks choosing a fighter together with one of its models, and the biography and card shown for
 * a pilot. The tests build a selector page, show it through PageDriver and read the outcome from
 * the page's widgets and from the names its on_choose callback records. From the selector, View
 * leads to the model picker, which works on the same selector's model_index. Page changes take
 * effect during updates, so the tests run a few frames before they look at the new page.
 */
#include <gtest/gtest.h>

#include "game/world/descriptions.h"
#include "game/world/world.h"
#include "page_driver.h"
#include "ui/list.h"
#include "ui/pages/model_picker.h"
#include "ui/text_blocks.h"

namespace {

using game::ui::DescriptionSelector;
using game::ui::ModelPicker;
using pages_test::Lines;
using testkit::MasterSetup;

// Tank has three models with the second marked as default, and Wasp has one, so the tests can tell
// a default choice from a first choice. Tank Gold has no mesh, which covers a preview without a
// model. Ace's last rating exceeds 100 to test the limit of the bars.
testkit::MenuSetup robots() {
    testkit::MenuSetup s;
    s.load_scene = true;
    authoring::PilotRecord ace;
    ace.ratings = {80, 20, 100, 150};
    ace.colors = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    s.descriptions = {
        {.name = "Tank", .class_path = "Description\\Creature\\Fighter"},
        {.name = "Wasp", .class_path = "Description\\Creature\\Fighter"},
        {.name = "Tank Red", .model_of = "Tank", .with_mesh = true},
        {.name = "Tank Blue", .is_default = true, .model_of = "Tank", .with_mesh = true},
        {.name = "Tank Gold", .model_of = "Tank"},
        {.name = "Wasp Green", .model_of = "Wasp", .with_mesh = true},
        {.name = "Ace", .pilot = ace},
        {.name = "Rookie", .description = "", .pilot = authoring::PilotRecord{}},
    };
    return s;
}

class ChooserModels : public pages_test::PageDriver, public ::testing::Test {
protected:
    // The main menu is shown first, so the page under test is pushed on top of an existing one.
    ChooserModels() : PageDriver(robots()) { show(apps.main_menu()); }

    // Only builds the page; the test has to show() it afterwards. The callback captures the
    // fixture and records "Fighter/Model", or just the fighter's name when no model is chosen.
    std::shared_ptr<DescriptionSelector> chooser(std::vector<std::string> names, bool with_models) {
        auto page = apps.factory->selector("Choose Fighter", "ChooserListNextBack");
        for (const std::string& n : names) page->candidates.push_back(m.object(n));
        page->with_models = with_models;
        page->on_choose = [this](game::ui::AppManager&, DescriptionSelector& p) {
            chosen.push_back(p.chosen.info().name + (p.chosen_model ? "/" + p.chosen_model.info().name : ""));
        };
        return page;
    }
    // Null whenever another page is current, so a test can use it to see whether the switch to the
    // picker has happened. The pointer is not owning.
    ModelPicker* picker() const { return dynamic_cast<ModelPicker*>(apps.current.get()); }

    std::vector<std::string> chosen;
};

TEST_F(ChooserModels, ModelsOfTheSelectedFighterWithTheDefaultFirstChosen) {
    auto page = chooser({"Wasp", "Tank"}, true);
    show(page);
    // Entry 0 is Tank although Wasp was added first: an index refers to the page's own order, not
    // to that of the candidates.
    EXPECT_EQ(page->show_entry(apps, 0), "Tank");
    Lines names;
    for (const auto& model : page->models) names.push_back(model.info().name);
    EXPECT_EQ(names, (Lines{"Tank Red", "Tank Blue", "Tank Gold"}));
    EXPECT_EQ(page->model_index, 1);
    ASSERT_NE(value_of<game::ui::Combo>("Model"), nullptr);
    EXPECT_EQ(value_of<game::ui::Combo>("Model")->items, names);
    page->show_entry(apps, 1);
    EXPECT_EQ(page->models.size(), 1u);
    EXPECT_EQ(value_of<game::ui::Combo>("Model")->items, (Lines{"Wasp Green"}));
    click("Next");
    EXPECT_EQ(chosen, (Lines{"Wasp/Wasp Green"}));
}

TEST_F(ChooserModels, ThePickerStepsThroughTheModelsAndNextChoosesWithIt) {
    auto page = chooser({"Wasp", "Tank"}, true);
    show(page);
    page->show_entry(apps, 0);
    // Calls the widget directly, unlike click("Next"), which sends mouse events to a control of
    // the page.
    button("View")->click();
    update(3);
    ModelPicker* p = picker();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(page->child(), p);
    ASSERT_NE(p->camera(*m), nullptr);
    ASSERT_NE(p->pedestal(*m), nullptr);
    EXPECT_EQ(p->name_label->label, "Tank Blue");
    game::GameObject* first = p->preview(*m);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent, p->pedestal(*m));
    ASSERT_NE(ModelPicker::robot_model(first), nullptr);
    EXPECT_EQ(ModelPicker::robot_model(first)->name, "Tank Blue Mesh");
    EXPECT_TRUE(p->fresh);
    // Cleared so that the first press below has to set it again.
    p->fresh = false;

    // The arrows wrap and each press replaces the preview.
    const struct {
        // Starting from Tank Blue at index 1 of 3, next gives 2 (Gold), next wraps to 0 (Red), and
        // previous wraps back to 2 (Gold).
        const char* arrow;
        const char* shown;
    } presses[] = {{"next", "Tank Gold"}, {"next", "Tank Red"}, {"previous", "Tank Gold"}};
    for (const auto& press : presses) {
        // The arrows have no label to search by, so they are recognised by icon or height. Their
        // order in the widget tree tells them apart: previous comes first, next second.
        std::vector<game::ui::Button*> arrows;
        for (auto* b : all<game::ui::Button>())
            if (b->icon || (b->label.empty() && b != p->name_label && b->anchor[1] == 0.35f)) arrows.push_back(b);
        ASSERT_EQ(arrows.size(), 2u);
        // Handles are compared rather than pointers, since a new object could be allocated at the
        // old one's address.
        const std::uint32_t before = p->preview(*m)->handle;
        (std::string(press.arrow) == "next" ? arrows[1] : arrows[0])->click();
        EXPECT_EQ(p->name_label->label, press.shown);
        EXPECT_NE(p->preview(*m)->handle, before);
        EXPECT_TRUE(p->fresh);
    }
    EXPECT_EQ(ModelPicker::robot_model(p->preview(*m)), nullptr) << "Tank Gold refers to no mesh";
    apps.key(13, 40);
    update(4);
    EXPECT_EQ(chosen, (Lines{"Tank/Tank Gold"})) << "chosen on return, without showing the chooser";
    EXPECT_EQ(p->environment(*m), nullptr) << "the scene goes with the visit";
}

TEST_F(ChooserModels, BackFromThePickerShowsTheChooserAgainAtItsFirstEntry) {
    auto page = chooser({"Wasp", "Tank"}, true);
    show(page);
    page->show_entry(apps, 1);
    button("View")->click();
    update(3);
    ASSERT_NE(picker(), nullptr);
    // Wasp has a single model, so model() has to bring 7 down to index 0 rather than read past the
    // end.
    picker()->selector->model_index = 7;
    EXPECT_EQ(picker()->model().info().name, "Wasp Green") << "clamped";
    apps.key(27, 41);
    update(4);
    EXPECT_EQ(apps.current, page);
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(page->selected, 0);
    EXPECT_EQ(page->model_index, 1) << "the first entry's default model";
}

TEST_F(ChooserModels, APilotShowsItsBiographyAndCard) {
    auto page = chooser({"Ace", "Rookie"}, false);
    // Unlocks the 22 ids from 100 to 121 for Ace; the recon part of the biography depends on them.
    // This happens before the page is shown, so the text is built with them in place.
    for (std::uint32_t id = 100; id < 122; ++id) game::unlock_description(*m, m.object("Ace"), id);
    show(page);
    page->show_entry(apps, 0);
    auto texts = all<game::ui::TextDisplay>();
    ASSERT_FALSE(texts.empty());
    const std::string bio = texts.front()->text;
    EXPECT_EQ(bio.rfind("BIO UNNAVAILABLE\n\nRECON DATA\n\nObserved Preferences:\n\nLight Attacks: ", 0), 0u) << bio;
    EXPECT_NE(bio.find("Defend Objective: "), std::string::npos);
    // Drawing only collects items in a list, so the card can be examined without a renderer.
    std::vector<game::ui::DrawItem> items;
    page->draw(apps, items);
    const auto has_text = [&](const std::string& t) {
        return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.text == t; });
    };
    EXPECT_TRUE(has_text("Ace"));
    EXPECT_TRUE(has_text("Power"));
    EXPECT_TRUE(has_text("Colors"));
    // The bars: the fourth rating (150) fills its bar, no more.
    std::vector<const game::ui::DrawItem*> bars;
    for (const auto& i : items)
        if (i.kind == game::ui::DrawItem::kRect && i.colour == game::ui::Rgba{0.5f, 1, 1, 1}) bars.push_back(&i);
    ASSERT_EQ(bars.size(), 4u);
    const auto width = [](const game::ui::DrawItem* i) { return i->rect[2] - i->rect[0]; };
    // The bars follow the order of the ratings: 80 gives 80 percent of the width, and 150 is cut
    // to 100, so the ratio is 0.8.
    EXPECT_FLOAT_EQ(width(bars[0]) / width(bars[3]), 0.8f);
    EXPECT_TRUE(std::any_of(items.begin(), items.end(),
                            [](const auto& i) { return i.colour == game::ui::Rgba{1, 0, 0, 1}; }));
}

TEST_F(ChooserModels, LockedPreferencesLeaveTheBiographyAlone) {
    auto page = chooser({"Ace", "Rookie"}, false);
    show(page);
    // Entry 1 is Rookie, for whom nothing was unlocked.
    page->show_entry(apps, 1);
    EXPECT_EQ(all<game::ui::TextDisplay>().front()->text.find("RECON DATA"), std::string::npos);
}

class SameNamedModels : public pages_test::PageDriver, public ::testing::Test {
protected:
    SameNamedModels()
        : PageDriver([] {
              testkit::MenuSetup s;
              s.descriptions = {{.name = "Tank", .class_path = "Description\\Creature\\Fighter"},
                                {.name = "Tank Red", .model_of = "Tank"},
                                {.name = "Tank Red", .model_of = "Tank"},
                                {.name = "Tank Blue", .model_of = "Tank"}};
              return s;
          }()) {}
};

TEST_F(SameNamedModels, AppearOnceInTheChoice) {
    auto page = apps.factory->selector("Choose Fighter", "ChooserListNextBack");
    // The same fighter is listed twice, yet its models are collected once: three entries, not six.
    // Of these, the two called Tank Red share one line in the combo, so combo positions and
    // positions in models need not agree.
    page->candidates = {m.object("Tank"), m.object("Tank")};
    page->with_models = true;
    show(page);
    EXPECT_EQ(page->models.size(), 3u);
    ASSERT_NE(value_of<game::ui::Combo>("Model"), nullptr);
    EXPECT_EQ(value_of<game::ui::Combo>("Model")->items, (Lines{"Tank Red", "Tank Blue"}));
}

}  // namespace
