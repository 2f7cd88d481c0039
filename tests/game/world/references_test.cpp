/*
 * Builds small data files with testkit, loads them into a world, and checks how references stored
 * in the data are read and then turned into objects. The first two tests parse references straight
 * from rows of a file; the later ones create objects and resolve placeholders in the tree, where a
 * target is copied and the copy is put in place. Rows are addressed by number, in the order the
 * objects were added to the sample data, so inserting an object earlier shifts each literal row
 * after it. Sample data has to be complete before the world is made from its folder.
 */
#include "game/world/references.h"

#include <gtest/gtest.h>

#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;
using testkit::Ref;

// Names make a failed comparison of child lists readable, and their order is compared too. A null
// entry becomes "(null)" instead of being dereferenced.
std::vector<std::string> names(const std::vector<GameObject*>& list) {
    std::vector<std::string> out;
    for (const GameObject* o : list) out.push_back(o ? o->name : "(null)");
    return out;
}

TEST(ReferenceLists, GroupsEndAtZeroBytes) {
    testkit::SampleData d;
    auto a = d.object("A", "Thing");
    auto b = d.object("B", "Thing");
    // [1, A, 0, 1, B] as one chunk.
    const testkit::Bytes ref_a = Ref::local(a.index()).bytes, ref_b = Ref::local(b.index()).bytes;
    testkit::Bytes body{1};
    body.insert(body.end(), ref_a.begin(), ref_a.end());
    body.push_back(0);
    body.push_back(1);
    body.insert(body.end(), ref_b.begin(), ref_b.end());
    // The body has no closing zero byte, so the second group is ended by the end of the chunk. The
    // expected result is one list with two groups, [A] and [B].
    d.object("Two", "Thing").links(testkit::chunk(1, body));
    // A lone zero byte closes a group that never got a reference. That counts as one list holding
    // one empty group, which differs from the list with no groups at all in row 5.
    d.object("Empty", "Thing").links(testkit::chunk(1, testkit::Bytes{0}));
    d.object("NoChunks", "Thing");
    d.object("Lists", "Thing").links(testkit::reference_lists_links({{}, {{Ref::local(a.index()), Ref::pool(7)}}}));
    d.object("PastTheEnd", "Thing").links(testkit::Bytes{1, 200, 1});
    testkit::GameFolder folder;
    folder.add("R", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("R");
    // Rows follow the order of creation: A 0, B 1, Two 2, Empty 3, NoChunks 4, Lists 5, PastTheEnd
    // 6.
    const qb::ObjectRef ra{f, 0}, rb{f, 1};

    auto lists = game::reference_lists(w->data, {f, 2});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], (game::ReferenceList{{ra}, {rb}}));

    lists = game::reference_lists(w->data, {f, 3});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], (game::ReferenceList{{}}));

    // An object without chunks and a reference without a file both give no lists, rather than one
    // empty list.
    EXPECT_TRUE(game::reference_lists(w->data, {f, 4}).empty());
    EXPECT_TRUE(game::reference_lists(w->data, {}).empty());

    lists = game::reference_lists(w->data, {f, 5});
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[0].empty());
    // An unresolvable reference keeps its place with no file.
    EXPECT_EQ(lists[1], (game::ReferenceList{{ra, qb::ObjectRef{}}}));
    // The properties come from the second list, with the unresolvable entry kept. Row 2 has
    // references too, but only in a first list, so it yields none.
    EXPECT_EQ(w->actor_properties({f, 5}), (std::vector<qb::ObjectRef>{ra, qb::ObjectRef{}}));
    EXPECT_TRUE(w->actor_properties({f, 2}).empty());

    EXPECT_TRUE(game::reference_lists(w->data, {f, 6}).empty());
}

TEST(PassiveReferences, TheScanNeedsThirtyFourBytes) {
    testkit::SampleData d;
    auto target = d.object("Target", "Thing");
    const testkit::Bytes entry = testkit::passive_scan_entry(target.guid());
    // One byte less than a whole entry, to pin the lower limit of the scan: row 2 must give
    // nothing although the missing byte is only the last.
    testkit::Bytes short_entry(entry.begin(), entry.end() - 1);
    testkit::Bytes two = entry;
    two.insert(two.end(), entry.begin(), entry.end());
    // A guid that matches no object is passed over without leaving a gap, and the scan still finds
    // the whole entry after it. Row 4 therefore gives one reference, not two.
    testkit::Bytes unknown = testkit::passive_scan_entry(testkit::guid(0xDEAD));
    unknown.insert(unknown.end(), entry.begin(), entry.end());
    d.object("One", "Thing").contents(entry);
    d.object("Short", "Thing").contents(short_entry);
    d.object("Two", "Thing").contents(two);
    d.object("Unknown", "Thing").contents(unknown);
    testkit::GameFolder folder;
    folder.add("P", d);
    auto w = testkit::make_world(folder);
    const qb::ObjectsFile* f = w->data.file("P");
    const qb::ObjectRef t{f, 0};
    EXPECT_EQ(game::passive_references(w->data, {f, 1}), std::vector<qb::ObjectRef>{t});
    EXPECT_TRUE(game::passive_references(w->data, {f, 2}).empty());
    // Repeated entries are not merged: two entries for the same target give it twice.
    EXPECT_EQ(game::passive_references(w->data, {f, 3}), (std::vector<qb::ObjectRef>{t, t}));
    EXPECT_EQ(game::passive_references(w->data, {f, 4}), std::vector<qb::ObjectRef>{t});
}

class References : public ::testing::Test {
protected:
    // Scene "S": root Arena with children Before, Ref (a passive reference
    // to the tree Prop/Part, with a child Kept of its own) and After.
    References() {
        auto prop = d.actor("Prop");
        d.actor("Part", prop);
        auto arena = d.actor("Arena");
        d.actor("Before", arena);
        record.target = prop.guid();
        auto ref = d.object("Ref", "Actor\\PassiveReference", arena);
        ref_index = ref.index();
        d.actor("Kept", ref);
        d.actor("After", arena);
    }

    // Built on the first call, so a test can change record beforehand. Later changes to record or
    // d have no effect, because the bytes are written into the data here and the same world is
    // returned from then on.
    game::World& world() {
        if (!world_) {
            d.builder().object(ref_index).contents(record.bytes());
            folder.add("S", d);
            world_ = testkit::make_world(folder);
        }
        return *world_;
    }

    testkit::SampleData d;
    testkit::ReferenceRecord record;
    std::uint32_t ref_index = 0;
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world_;
};

TEST_F(References, ALocalReferenceTakesItsPlaceAndChildren) {
    game::World& w = world();
    const qb::ObjectsFile* f = w.data.file("S");
    GameObject* arena = w.global_object({f, 2});
    GameObject* x = w.object_for(f, ref_index);
    ASSERT_EQ(names(arena->children), (std::vector<std::string>{"Before", "Ref", "After"}));

    // The copy of Prop takes the index Ref had between Before and After. Ref's own child Kept is
    // moved behind the copied Part, and its parent pointer must follow. Ref is marked destroyed
    // but can still be inspected through x, while looking up its row now leads to the copy.
    GameObject* t = w.resolve_passive_reference(x);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "Prop");
    EXPECT_TRUE(t->is_copy);
    EXPECT_EQ(names(arena->children), (std::vector<std::string>{"Before", "Prop", "After"}));
    EXPECT_EQ(t->parent, arena);
    EXPECT_EQ(names(t->children), (std::vector<std::string>{"Part", "Kept"}));
    EXPECT_EQ(t->children[1]->parent, t);
    EXPECT_NE(x->destroyed, 0u);
    EXPECT_EQ(x->parent, nullptr);
    EXPECT_TRUE(x->children.empty());
    EXPECT_EQ(w.object_for(f, ref_index), t);
}

TEST_F(References, RenamingAndPlacing) {
    record.rename = true;
    record.placement = 1;
    game::World& w = world();
    const qb::ObjectsFile* f = w.data.file("S");
    GameObject* arena = w.global_object({f, 2});
    arena->local.m[9] = 5.0f;
    GameObject* x = w.object_for(f, ref_index);
    EXPECT_EQ(w.resolve_passive_reference(x), nullptr);  // world placement: no result
    EXPECT_EQ(names(arena->children), (std::vector<std::string>{"Before", "After"}));
    // With no result returned, the copy is reached through the list of copies kept for its source
    // object; the newest is last.
    const GameObject* t = w.copies.at(w.object_for(f, 0)).back();
    EXPECT_EQ(t->name, "Ref");
    // The copy has no parent, so Arena's offset of 5 has to show up in its own local placement.
    EXPECT_EQ(t->local.m[9], 5.0f);
    EXPECT_EQ(t->parent, nullptr);
    EXPECT_EQ(w.scene_roots, std::vector<GameObject*>{});  // not added
}

TEST_F(References, AbsentRecordsLeaveTheObjectInPlace) {
    struct Case {
        const char* name;
        std::uint8_t version, present, tag;
        std::uint32_t mode;
        bool trailing_chunk;
    };
    // Each case departs from a usable record (7, 1, 32, 2, nothing after it) in a single point, so
    // a failure names the one condition that was not checked.
    const Case cases[] = {
        {"not present", 7, 0, 32, 2, false}, {"wrong tag", 7, 1, 33, 2, false},
        {"wrong version", 6, 1, 32, 2, false}, {"mode 1", 7, 1, 32, 1, false},
        {"a chunk after it", 7, 1, 32, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::SampleData data;
        data.actor("Prop");
        testkit::ReferenceRecord r;
        r.version = c.version;
        r.present = c.present;
        r.tag = c.tag;
        r.mode = c.mode;
        // The target does exist, so the reference cannot fail merely because nothing was found.
        r.target = data.builder().object(0).guid();
        testkit::Bytes contents = r.bytes();
        if (c.trailing_chunk) {
            const testkit::Bytes more = testkit::chunk(1, testkit::Bytes{9, 9});
            contents.insert(contents.end(), more.begin(), more.end());
        }
        data.object("Ref", "Actor\\PassiveReference").contents(contents);
        testkit::GameFolder f;
        f.add("A", data);
        auto w = testkit::make_world(f);
        GameObject* x = w->global_object({w->data.file("A"), 1});
        EXPECT_EQ(w->resolve_passive_reference(x), nullptr);
        EXPECT_EQ(x->destroyed, 0u);
        // Only Ref itself was created; a rejected record must not instantiate Prop on the way.
        EXPECT_EQ(w->objects.size(), 1u);
    }
}

TEST_F(References, ReferentsMapDataObjectsToTheRightCopy) {
    game::World& w = world();
    const qb::ObjectsFile* f = w.data.file("S");
    GameObject* prop = w.global_object({f, 0});
    GameObject* part = prop->children[0];
    GameObject* arena = w.global_object({f, 2});
    const qb::ObjectRef part_row{f, 1}, prop_row{f, 0};

    // Inside one copy, a reference to the same tree means that copy's object.
    GameObject* copy = w.copy_tree(*prop, false);
    EXPECT_EQ(w.referent(copy, part_row), copy->children[0]);
    EXPECT_EQ(w.referent(part, part_row), part);
    EXPECT_EQ(w.referent(copy, {}), nullptr);

    // From a copy-root copy, an outside object means its newest earlier copy
    // that was not destroyed before the copy was made.
    GameObject* older = w.copy_tree(*prop, false);
    GameObject* newer = w.copy_tree(*prop, false);
    // The order of these copies is what is tested. When arena_copy is made, copy, older and newer
    // exist, so newer is the latest earlier one; later comes too late to count.
    GameObject* arena_copy = w.copy_tree(*arena, true);
    GameObject* later = w.copy_tree(*prop, false);
    EXPECT_EQ(w.referent(arena_copy, prop_row), newer);
    w.destroy(newer);
    EXPECT_EQ(w.referent(arena_copy, prop_row), nullptr);  // destroyed after the copy: chosen, not live
    // Made after newer was destroyed, so that one is no longer a candidate and later is now the
    // newest earlier copy.
    GameObject* arena_copy_2 = w.copy_tree(*arena, true);
    EXPECT_EQ(w.referent(arena_copy_2, prop_row), later);
    (void)older;

    // Replacements lead on to the live end.
    GameObject* stand_in = w.create_child(nullptr, "StandIn", "Actor");
    w.replace_references(later, stand_in);
    EXPECT_EQ(w.referent(arena_copy_2, prop_row), stand_in);
}

TEST(SelfReferences, ATargetHoldingAReferenceToItselfExpandsOnce) {
    // Prop holds a reference to Prop, and a placeholder asking for Prop.
    testkit::SampleData d;
    auto holder = d.actor("Holder");
    auto prop = d.actor("Prop");
    testkit::ReferenceRecord r;
    r.target = prop.guid();
    d.object("Ref", "Actor\\PassiveReference", holder).contents(r.bytes());
    d.object("Inner", "Actor\\PassiveReference", prop).contents(r.bytes());
    testkit::ObjectReferenceRecord o;
    o.target = prop.guid();
    d.object("Again", "PassiveObjectReference", prop).contents(o.bytes());
    testkit::GameFolder folder;
    folder.add("S", d);
    auto w = testkit::make_world(folder);
    GameObject* root = w->copy_tree(*w->instantiate_file("S"), true);
    w->enter_scene(root);
    ASSERT_EQ(root->children.size(), 1u);
    // Ref was the only child of the holder, so this is the copy that took its place.
    GameObject* placed = root->children[0];
    EXPECT_EQ(placed->name, "Prop");
    // Inside the copy made for Prop, references to Prop are absent.
    EXPECT_EQ(names(placed->children), (std::vector<std::string>{"Inner", "Again"}));
    EXPECT_EQ(placed->children[0]->destroyed, 0u);
    // A loose bound against runaway expansion: each further copy of Prop would bring another Inner
    // and Again, and the count would keep growing. The exact number does not matter.
    EXPECT_LT(w->objects.size(), 20u);
}

TEST_F(References, ObjectReferencesCreateOneCopyUnderTheParent) {
    testkit::SampleData data;
    auto prop = data.actor("Prop");
    auto holder = data.actor("Holder");
    testkit::ObjectReferenceRecord r;
    r.target = prop.guid();
    r.skipped = {1, 2, 3};
    data.object("Placeholder", "PassiveObjectReference", holder).contents(r.bytes());
    testkit::ObjectReferenceRecord broken = r;
    data.object("Broken", "PassiveObjectReference", holder).contents(testkit::Bytes{1, 40, 200, 0, 0, 0});
    testkit::GameFolder f;
    f.add("O", data);
    auto w = testkit::make_world(f);
    GameObject* h = w->global_object({w->data.file("O"), 1});
    // The copy goes under the placeholder's parent, not under the placeholder itself.
    GameObject* made = w->create_object_reference(h->children[0]);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "Prop");
    EXPECT_TRUE(made->unlisted_copy);
    EXPECT_EQ(made->parent, h);
    // Broken must still be at index 1 here, so making the first copy may not shift the children
    // before it. Its unreadable contents give no object and one script error, which starts with
    // the name of the object.
    EXPECT_EQ(w->create_object_reference(h->children[1]), nullptr);
    ASSERT_EQ(w->script_errors.size(), 1u);
    EXPECT_EQ(w->script_errors[0].rfind("Broken: ", 0), 0u);
}

}  // namespace
