// Hook lists called on real brains: a brain whose script has finished, or
// whose object is gone, is skipped but kept; hooks added during the calls
// wait for the next time.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/physics/forces.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

using game::NativeContext;

constexpr const char* kHooked = R"(class Hooked Actor
behavior Hook
state Main
  while (1) {
    exEndFrame();
  }
end
state Broken
  Fail();
end
function Hit exported
  param int x;
  Note(x);
end
)";

struct CallHooks : testing::Test {
    CallHooks() : world(files()), w(*world) {
        game::insert_native(w, "CObject::Note(int)", [this](const NativeContext& c) {
            const game::GameObject* o = c.owner();
            notes.push_back((o ? o->name : std::string("?")) + " " + std::to_string(c.arg<int>(0)));
            if (grow) grow->push_back(grow->front());
        });
        game::insert_native(w, "CObject::Fail()", [](const NativeContext&) { throw std::runtime_error("boom"); });
    }

    static testkit::WorldFiles files() {
        testkit::ObjectsBuilder b;
        std::vector<std::string> natives = testkit::registry_signatures();
        natives.push_back("CObject::Note(int)");
        natives.push_back("CObject::Fail()");
        testkit::add_registry_interface(b, natives);
        testkit::add_script_class(b, kHooked);
        return {{"Game", b.bytes()}};
    }

    game::Brain* brain(const char* name, const char* state) {
        game::Brain* b = w.attach_brain(w.create(name, "Thing"), w.data.find("Class", "Hooked"), state);
        w.start_brain(b);
        return b;
    }

    static std::uint32_t hit(const game::Brain* b) {
        for (const auto& m : b->cls.methods)
            if (m.name() == "Hook:Hit(int)") return m.handle;
        return 0;
    }

    static std::vector<unsigned char> arguments(std::uint32_t x) {
        std::vector<unsigned char> bytes(4);
        std::memcpy(bytes.data(), &x, 4);
        return bytes;
    }

    testkit::GameWorld world;
    game::World& w;
    std::vector<std::string> notes;
    game::HookList* grow = nullptr;
};

TEST_F(CallHooks, EndedBrainsAreSkippedAndKept) {
    game::Brain* live = brain("Live", "Main");
    game::Brain* ended = brain("Ended", "Broken");  // its script failed: ended
    ASSERT_FALSE(live->stopped());
    ASSERT_TRUE(ended->stopped());
    ASSERT_NE(hit(live), 0u);

    game::HookList hooks{{live, hit(live)}, {ended, hit(ended)}, {nullptr, 5}, {live, hit(live)}};
    game::call_hooks(w, hooks, arguments(7));
    EXPECT_EQ(notes, (std::vector<std::string>{"Live 7", "Live 7"}));  // once per entry
    EXPECT_EQ(hooks.size(), 4u);

    // Hooks added while the list is called are left for the next call.
    notes.clear();
    grow = &hooks;
    game::call_hooks(w, hooks, arguments(8));
    grow = nullptr;
    EXPECT_EQ(notes, (std::vector<std::string>{"Live 8", "Live 8"}));
    EXPECT_EQ(hooks.size(), 6u);

    // A brain whose object is destroyed has ended too.
    notes.clear();
    w.destroy(live->object);
    EXPECT_TRUE(live->stopped());
    game::call_hooks(w, hooks, arguments(9));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(w.script_errors, (std::vector<std::string>{"Ended: boom"}));
}

}  // namespace
