/*
 * Checks how a tree of control creator objects is read into nested ControlLayout values. Each test
 * builds objects in a SampleData, wires them together by index through link chunks, loads them as
 * file "L" of a world, and calls read_control_creator on a root object. The cases cover style
 * passed from panel to child, values that cannot be read in full, layouts that list themselves,
 * and shared layouts whose expansion would grow exponentially.
 */
#include "game/world/control_layouts.h"

#include <gtest/gtest.h>

#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using authoring::ControlCreatorRecord;
using game::ControlLayout;
using testkit::Ref;

// The caller declares the folder before the world, so the folder is destroyed after it.
std::unique_ptr<game::World> world_of(const testkit::SampleData& d, testkit::GameFolder& folder) {
    folder.add("L", d);
    return testkit::make_world(folder);
}

TEST(ControlLayouts, ChildrenTakeTheStyleOfTheirPanel) {
    testkit::SampleData d;
    auto text = d.object("Words", "Value\\String").contents(authoring::string_value("Hello"));
    auto picture = d.object("Picture", "Image\\Standard");
    auto inner = d.object("Inner", "ControlCreator")
                     .contents(ControlCreatorRecord{.arrangement = 1, .alignment = 2, .text_size = 40, .image_scale = 3}.bytes());
    auto other = d.object("Other", "Actor");
    auto outer = d.object("Outer", "ControlCreator")
                     .contents(ControlCreatorRecord{.arrangement = 2, .alignment = 0, .text_size = 24, .image_scale = 0.5f}.bytes());
    // The two entries that must be dropped sit between good ones, so the test also shows that the
    // remaining children close up in order: Inner is listed fifth and lands at children[2].
    outer.links(authoring::control_creator_links(
        {Ref::local(text.index()), Ref::local(picture.index()), Ref::local(other.index()), Ref::local(9999),
         Ref::local(inner.index())}));
    inner.links(authoring::control_creator_links({Ref::local(text.index())}));
    testkit::GameFolder folder;
    auto w = world_of(d, folder);
    const qb::ObjectsFile* f = w->data.file("L");
    const ControlLayout l = game::read_control_creator(w->data, {f, outer.index()});
    EXPECT_EQ(l.kind, ControlLayout::kPanel);
    EXPECT_EQ(l.arrangement, 2u);
    ASSERT_EQ(l.children.size(), 3u) << "the actor and the dangling reference make no child";
    EXPECT_EQ(l.children[0].kind, ControlLayout::kText);
    EXPECT_EQ(l.children[0].text, "Hello");
    EXPECT_EQ(l.children[0].alignment, 0u);
    EXPECT_EQ(l.children[0].text_size, 24u);
    EXPECT_EQ(l.children[1].kind, ControlLayout::kImage);
    EXPECT_EQ(l.children[1].image, (qb::ObjectRef{f, picture.index()}));
    EXPECT_EQ(l.children[1].image_scale, 0.5f);
    const ControlLayout& nested = l.children[2];
    EXPECT_EQ(nested.kind, ControlLayout::kPanel);
    EXPECT_EQ(nested.arrangement, 1u);
    EXPECT_EQ(nested.text_size, 40u);
    ASSERT_EQ(nested.children.size(), 1u);
    // The same text object measured 24 under Outer and measures 40 here, so the style comes from
    // the panel that lists the text and not from the text itself.
    EXPECT_EQ(nested.children[0].text_size, 40u);
}

TEST(ControlLayouts, OtherHeaderTagsAndBrokenValuesKeepTheDefaults) {
    testkit::SampleData d;
    auto broken = d.object("Broken", "Value\\String").contents(testkit::Bytes{1, 0, 1});
    // With this tag the stored arrangement of 3 is not taken and reads back as 0, yet the links
    // are still followed, so the layout keeps its one child.
    auto layout = d.object("Tagged", "ControlCreator").contents(ControlCreatorRecord{.tag = 2, .arrangement = 3}.bytes());
    layout.links(authoring::control_creator_links({Ref::local(broken.index())}));
    d.object("Short", "ControlCreator").contents(testkit::Bytes{1, 8, 0, 0, 0, 0, 3, 0, 0, 0});
    d.object("Childless", "ControlCreator").contents(ControlCreatorRecord{}.bytes()).links(testkit::chunk(1, {}));
    testkit::GameFolder folder;
    auto w = world_of(d, folder);
    const qb::ObjectsFile* f = w->data.file("L");
    // The literal indices follow creation order: Broken is 0, Tagged 1, Short 2 and Childless 3.
    // An object added ahead of them would shift these numbers.
    const ControlLayout tagged = game::read_control_creator(w->data, {f, 1});
    EXPECT_EQ(tagged.arrangement, 0u);
    EXPECT_EQ(tagged.alignment, 2u);
    EXPECT_EQ(tagged.text_size, 16u);
    EXPECT_EQ(tagged.image_scale, 1.0f);
    ASSERT_EQ(tagged.children.size(), 1u);
    EXPECT_EQ(tagged.children[0].text, "") << "a malformed text value is an empty text";
    // Truncated values: what was read stays.
    EXPECT_EQ(game::read_control_creator(w->data, {f, 2}).arrangement, 3u);
    EXPECT_TRUE(game::read_control_creator(w->data, {f, 3}).children.empty());
    // An empty reference gives a panel without children, so callers get a usable layout even when
    // there is no object to read.
    const ControlLayout none = game::read_control_creator(w->data, {});
    EXPECT_EQ(none.kind, ControlLayout::kPanel);
    EXPECT_TRUE(none.children.empty());
}

TEST(ControlLayouts, ALayoutThatListsItselfReturns) {
    testkit::SampleData d;
    auto text = d.object("Words", "Value\\String").contents(authoring::string_value("x"));
    auto a = d.object("A", "ControlCreator").contents(ControlCreatorRecord{}.bytes());
    auto b = d.object("B", "ControlCreator").contents(ControlCreatorRecord{}.bytes());
    // Only a layout already open on the current path is skipped. A lists A, B and Words, which
    // leaves B and Words; B lists A and Words, which leaves Words. Words appears under both, so a
    // mere repeat is kept.
    a.links(authoring::control_creator_links({Ref::local(a.index()), Ref::local(b.index()), Ref::local(text.index())}));
    b.links(authoring::control_creator_links({Ref::local(a.index()), Ref::local(text.index())}));
    testkit::GameFolder folder;
    auto w = world_of(d, folder);
    const ControlLayout l = game::read_control_creator(w->data, {w->data.file("L"), a.index()});
    ASSERT_EQ(l.children.size(), 2u) << "A inside A is not read again";
    EXPECT_EQ(l.children[0].kind, ControlLayout::kPanel);
    ASSERT_EQ(l.children[0].children.size(), 1u) << "nor A inside B inside A";
    EXPECT_EQ(l.children[0].children[0].text, "x");
}

TEST(ControlLayouts, SharedLayoutsListedOverAndOverStayBounded) {
    // Twenty layouts each listing the next twice: a million leaves if read
    // whole.
    testkit::SampleData d;
    auto text = d.object("Words", "Value\\String").contents(authoring::string_value("x"));
    std::vector<testkit::SampleData::Object> chain;
    // All twenty objects are made before any links, because each one needs the index of the one
    // after it.
    for (int i = 0; i < 20; ++i) chain.push_back(d.object("C" + std::to_string(i), "ControlCreator").contents(ControlCreatorRecord{}.bytes()));
    for (int i = 0; i < 20; ++i) {
        const Ref next = i + 1 < 20 ? Ref::local(chain[std::size_t(i) + 1].index()) : Ref::local(text.index());
        chain[std::size_t(i)].links(authoring::control_creator_links({next, next}));
    }
    testkit::GameFolder folder;
    auto w = world_of(d, folder);
    const ControlLayout l = game::read_control_creator(w->data, {w->data.file("L"), chain[0].index()});
    std::size_t nodes = 0;
    // The pointers lead into child vectors owned by l, which stays unchanged during the walk, so
    // they remain valid.
    std::vector<const ControlLayout*> todo{&l};
    while (!todo.empty()) {
        const ControlLayout* n = todo.back();
        todo.pop_back();
        ++nodes;
        for (const ControlLayout& c : n->children) todo.push_back(&c);
    }
    // This is a ceiling and not the exact count, so the reader's own limit can change below it
    // without breaking the test.
    EXPECT_LE(nodes, 5000u);
    // The first path is read whole, down to the text.
    const ControlLayout* n = &l;
    // Step 19 reaches C19 and step 20 the text. A reader that spent its limit level by level would
    // fail here: twelve full levels already take 4095 nodes and a thirteenth would make 8191.
    for (int depth = 0; depth < 20; ++depth) {
        // The assertion ends the test before front() is called on an empty vector, which would be
        // undefined.
        ASSERT_FALSE(n->children.empty()) << depth;
        n = &n->children.front();
    }
    EXPECT_EQ(n->text, "x");
}

}  // namespace
