// Gathering objects into arrays: every object of a class across the loaded
// files in their on-disk order, and the scene's actors with a property.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/natives/natives_script.h"
#include "script_natives_fixture.h"

namespace {

using game::GameObject;
using script_natives_test::ScriptNatives;
using Words = std::vector<std::uint32_t>;

const std::string kRef = "CObject::CSingleDimensionReferenceArray::";

// Each file holds one actor of the class path Actor\Creature, a folder beneath it and one decoy,
// so a gather of CActor or CCreature should find exactly one object per file.
testkit::Bytes file_with(const std::string& actor) {
    testkit::SampleData d;
    // Added first, so it is object 0 of the file, the index by which KeepsWhatTheArrayHeld looks
    // it up.
    const auto root = d.actor(actor, std::nullopt, "Actor\\Creature");
    d.object("Stuff", "Folder", root);
    d.object(actor + "Actorish", "Actorish");  // a prefix without the backslash is another class
    return d.bytes();
}

// The constructor lists "b" before "A", so the sorted order the tests expect cannot come from the
// order of insertion.
struct Gather : ScriptNatives {
    // "A" and "b" are files in the data folder; "Z" is loaded from memory
    // only, so no "Z.QBObjects" exists there.
    Gather() : ScriptNatives({{"b", file_with("InB")}, {"A", file_with("InA")}}) {
        w.data.add("Z", file_with("InZ"), false);
    }
    void gather(std::uint32_t array, const std::string& cls) {
        frame(kRef + "GatherAllObjectsDerivedFrom(classtype )").self(array).arg_u32(0, w.string(cls)).call();
    }
    // A handle that resolves to no object becomes "?", so a bad entry shows up as a mismatch in
    // the comparison instead of a null dereference.
    std::vector<std::string> names(std::uint32_t array) {
        std::vector<std::string> out;
        for (std::uint32_t h : v.elements(array)) out.push_back(w.object(h) ? w.object(h)->name : "?");
        return out;
    }
};

// The file order is Z, A, b: the memory-only file comes first, then the disk files by name. The
// gather walks it from the back, which gives InB, InA, InZ.
TEST_F(Gather, FilesOnDiskLastByUpperCasedNameAndVisitedBackwards) {
    const auto& order = game::gather_file_order(w);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], w.data.file("Z"));
    EXPECT_EQ(order[1], w.data.file("A"));
    EXPECT_EQ(order[2], w.data.file("b"));

    const std::uint32_t a = v.array();
    gather(a, "CActor");
    EXPECT_EQ(names(a), (std::vector<std::string>{"InB", "InA", "InZ"}));
    const Words first = v.elements(a);
    gather(a, "CActor");
    EXPECT_EQ(v.elements(a), first) << "a second gather adds nothing";
}

TEST_F(Gather, KeepsWhatTheArrayHeld) {
    GameObject* keep = make("Keep");
    const GameObject* in_a = w.global_object({w.data.file("A"), 0});
    const std::uint32_t a = v.array({keep->handle, in_a->handle});
    // The array already holds InA, so the backward walk over b, A, Z appends InB, skips InA and
    // appends InZ. Earlier entries keep their places at the front.
    gather(a, "CCreature");
    EXPECT_EQ(names(a), (std::vector<std::string>{"Keep", "InA", "InB", "InZ"}));
}

TEST_F(Gather, UnknownClassOrNoArrayDoesNothing) {
    const std::uint32_t a = v.array({7});
    gather(a, "CNoSuchClass");
    EXPECT_EQ(v.elements(a), (Words{7}));
    // A null array has nothing to inspect afterwards; the call only has to return without
    // throwing.
    gather(0, "CActor");
}

// The order is asked for once before the file is added, so a result kept from that call would
// still hold three files. With C it must hold four.
TEST_F(Gather, TheOrderFollowsNewlyLoadedFiles) {
    (void)game::gather_file_order(w);
    w.data.add("C", file_with("InC"), false);
    EXPECT_EQ(game::gather_file_order(w).size(), 4u);
}

struct GatherActors : ScriptNatives {
    void gather(std::uint32_t array, const GameObject* scene, const std::string& property) {
        frame(kRef + "GatherAllActorsWithProperty(class CScene,classtype )")
            .self(array).arg_u32(0, scene ? scene->handle : 0).arg_u32(1, w.string(property)).call();
    }
};

// A property is a child object of the given class, here a Folder asked for as CFolder. Bare has
// none and drops out, while G and U both have one and differ only in the gui flag. A null scene
// yields G, the GUI scene yields U.
TEST_F(GatherActors, ActorsOfTheSceneLayerWithTheProperty) {
    GameObject* game_actor = make("G");
    make("Prop", game_actor, "Folder");
    GameObject* bare = make("Bare");
    GameObject* gui_actor = make("U");
    gui_actor->gui = true;
    make("Prop", gui_actor, "Folder");
    // All three enter the scene, so only the property and the layer can tell them apart.
    for (GameObject* o : {game_actor, bare, gui_actor}) w.enter_scene(o);

    const std::uint32_t a = v.array();
    gather(a, nullptr, "CFolder");
    EXPECT_EQ(v.elements(a), (Words{game_actor->handle}));
    gather(a, nullptr, "CFolder");
    EXPECT_EQ(v.elements(a), (Words{game_actor->handle, game_actor->handle})) << "no duplicate check";

    const std::uint32_t b = v.array();
    gather(b, w.create("GUIScene", "Scene"), "CFolder");
    EXPECT_EQ(v.elements(b), (Words{gui_actor->handle}));
}

}  // namespace
