#pragma once
// A world over optional data files, a ScriptFrame per call and the script
// values of the test kit: what every script-native test starts from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/script_native_builders.h"

namespace script_natives_test {

struct ScriptNatives : testing::Test {
    explicit ScriptNatives(const testkit::WorldFiles& files = {}) : world(files) {}

    testkit::GameWorld world;
    game::World& w = *world;
    testkit::ScriptValues v{w};

    testkit::ScriptFrame frame(std::string_view key) {
        return testkit::ScriptFrame(w, key);
    }
    game::GameObject* make(const std::string& name, game::GameObject* parent = nullptr,
                           const std::string& path = "Actor") {
        return w.create_child(parent, name, path);
    }
};

}  // namespace script_natives_test
