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

std::vector<std::string> reviewed_list(const char* name = "script_natives.txt") {
    std::ifstream in(std::string(TARNEK_GAME_TEST_DATA) + "/" + name);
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

// Every signature the natives' documentation spells out, core, transform,
// creature and script groups alike, plus one class test per row of the
// class-path table: a registry that lost any of them fails here.
TEST(ScriptNativeList, EveryQuotedSignatureAndClassTestIsRegistered) {
    std::vector<std::string> list = reviewed_list("quoted_natives.txt");
    ASSERT_EQ(list.size(), 433u);
    std::ifstream table(std::string(TARNEK_GAME_TEST_DATA) + "/class_paths.tsv");
    for (std::string line; std::getline(table, line);)
        if (!line.empty()) list.push_back("CObject::bool Is" + line.substr(0, line.find('\t')) + "(class CObject)");
    ASSERT_EQ(list.size(), 433u + 125u);
    testkit::GameWorld world;
    for (const std::string& key : list) EXPECT_TRUE(world->natives.count(key)) << key;
}

}  // namespace
