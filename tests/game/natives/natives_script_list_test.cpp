// Unregistered natives fail silently in scripts: the reviewed list of the
// scene, placement, description, event, GUID, array, value, text, utility,
// hook, primitive and incident natives must all be in a fresh registry.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

std::vector<std::string> reviewed_list() {
    std::ifstream in(std::string(TARNEK_GAME_TEST_DATA) + "/script_natives.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

TEST(ScriptNativeList, EveryReviewedSignatureIsRegistered) {
    const std::vector<std::string> list = reviewed_list();
    ASSERT_EQ(list.size(), 232u);
    testkit::GameWorld world;
    for (const std::string& key : list) EXPECT_TRUE(world->natives.count(key)) << key;
}

}  // namespace
