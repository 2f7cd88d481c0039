/*
 * Checks the fixed table from script class keys to class paths: its rows against a listing kept as
 * test data, its byte order, its single instance and the lookup by script class name. The listing
 * has an order of its own, so it is sorted before it is compared with the table. The other tests
 * read the table directly and do not depend on the data file.
 */
#include "game/world/class_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The table as tools/extract_class_paths.py listed it once, in its printed
// order: one "key<TAB>path" line per row.
Rows listed_rows() {
    // A file that cannot be opened yields no lines and so an empty list, which the row count in
    // the test below turns into a failure. Lines without a tab are skipped.
    std::ifstream in(TARNEK_GAME_TEST_DATA "/class_paths.tsv");
    Rows rows;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return rows;
}

TEST(ClassPaths, EqualsTheListedTable) {
    Rows listed = listed_rows();
    ASSERT_EQ(listed.size(), 125u);
    const auto& table = game::class_paths();
    EXPECT_EQ(table.size(), 125u);
    std::sort(listed.begin(), listed.end());
    const Rows held(table.begin(), table.end());
    EXPECT_EQ(held, listed);
}

TEST(ClassPaths, TwentyNineRowsMapAKeyToItself) {
    const auto& table = game::class_paths();
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& row) { return row.first == row.second; }), 29);
}

// The listed order puts the QRV rows before "PCode"; the map keeps byte
// order, which is the order the class tests register in.
TEST(ClassPaths, KeysRunInByteOrder) {
    std::vector<std::string> keys;
    for (const auto& row : game::class_paths()) keys.push_back(row.first);
    const auto at = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    EXPECT_LT(at("PCode"), at("ParticleGenerator"));
    EXPECT_LT(at("PyramidAffector"), at("QRV2Fighter"));
    EXPECT_LT(at("QRVNeed"), at("RandomBoxSpawner"));
    // Capitals sort before small letters: 'V' comes before 'c' here, and 'N' before 'n' in the
    // ValueINT check.
    EXPECT_LT(at("AVIImage"), at("Actor"));
    EXPECT_LT(at("ValueINT"), at("ValueInterFLOAT"));
    EXPECT_EQ(keys.front(), "AVIImage");
    EXPECT_EQ(keys.back(), "Wind");
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(ClassPaths, TheSameTableEveryCall) {
    // Compares addresses, not contents, so a rebuilt copy with equal rows would fail.
    EXPECT_EQ(&game::class_paths(), &game::class_paths());
}

struct NameCase {
    const char* name;
    const char* path;
};

// A leading "CObject::" goes first, then one "C", and the rest must match a key exactly, case
// included. "CObject::CPilot" becomes "CPilot", then "Pilot". A name that matches no key gives an
// empty path.
TEST(ClassPaths, PathOfScriptClassName) {
    const NameCase cases[] = {
        {"CPilot", "Actor\\Creature\\Pilot"},
        {"CObject::CPilot", "Actor\\Creature\\Pilot"},
        {"Pilot", "Actor\\Creature\\Pilot"},
        {"CPCode", "Behavior"},
        {"CCreatureModel", "FighterModel"},
        {"CSphereAffector", "Actor\\Affector\\Sphere"},
        {"CQRV2Fighter", "Actor\\Creature\\QRV2Fighter"},
        // Only one leading "C" goes: "CCamera" looks up "Camera", "Camera"
        // looks up "amera".
        {"CCamera", "Camera"},
        {"Camera", ""},
        {"CClass", "Class"},
        {"Class", ""},
        {"CObject::", ""},
        {"CObject::Pilot", "Actor\\Creature\\Pilot"},
        {"CObject", ""},
        {"C", ""},
        {"", ""},
        {"CNoSuchClass", ""},
        {"cpilot", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(game::class_path_of_name(c.name), c.path) << c.name;
}

}  // namespace
