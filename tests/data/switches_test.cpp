// The table of environment switches: the README documents exactly the
// switches in it, the source names no switch outside it and reads the
// environment only through it, and each row's read mode holds.
#include "data/switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = TARNEK_SOURCE_DIR;

std::set<std::string> table_variables() {
    std::set<std::string> names;
    for (const qb::SwitchInfo& row : qb::kSwitches) names.insert(row.variable);
    return names;
}

bool name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The upper-case name at the start of text[at...], up to its end mark.
std::string name_at(const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && name_char(text[end])) ++end;
    return text.substr(at, end - at);
}

// Every variable named at the start of a backtick span of the README's
// switch table.
std::set<std::string> readme_variables() {
    std::istringstream readme(testkit::read_text(kSource / "README.md"));
    std::set<std::string> names;
    std::string line;
    bool in_table = false;
    while (std::getline(readme, line)) {
        if (line.rfind("| Switch |", 0) == 0) in_table = true;
        else if (in_table && line.rfind("|", 0) != 0) break;
        if (!in_table) continue;
        bool open = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '`') continue;
            open = !open;
            if (!open) continue;
            const std::string name = name_at(line, i + 1);
            const char after = i + 1 + name.size() < line.size() ? line[i + 1 + name.size()] : '\0';
            if (!name.empty() && (after == '=' || after == '`')) names.insert(name);
        }
    }
    return names;
}

// The quoted upper-case names in a source text that look like switches.
std::set<std::string> quoted_switches(const std::string& text) {
    std::set<std::string> out;
    for (std::size_t q = text.find('"'); q != std::string::npos; q = text.find('"', q + 1)) {
        const std::string name = name_at(text, q + 1);
        if (name.empty() || q + 1 + name.size() >= text.size() || text[q + 1 + name.size()] != '"') continue;
        if (name.rfind("TARNEK_", 0) == 0 || name == "MOUSE" || name == "HOLD" || name == "SHOTS" || name == "OI_DEBUG")
            out.insert(name);
    }
    return out;
}

std::string listed(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += " " + n;
    return out;
}

TEST(Switches, TheReadmeDocumentsExactlyTheTable) {
    const std::set<std::string> table = table_variables(), readme = readme_variables();
    std::set<std::string> undocumented, unread;
    for (const std::string& n : table)
        if (!readme.count(n)) undocumented.insert(n);
    for (const std::string& n : readme)
        if (!table.count(n)) unread.insert(n);
    EXPECT_TRUE(undocumented.empty()) << "read but not in the README:" << listed(undocumented);
    EXPECT_TRUE(unread.empty()) << "in the README but read nowhere:" << listed(unread);
}

TEST(Switches, TheSourceNamesNoSwitchOutsideTheTable) {
    const std::set<std::string> table = table_variables();
    // The table, the platform layer and the run's options read the
    // environment; the VM and the music library are handed their switches.
    const std::set<std::string> may_read = {"data/switches.cpp", "data/platform.cpp", "app/run_options.cpp"};
    std::set<std::string> unknown, readers;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), kSource / "src").generic_string();
        const std::string text = testkit::read_text(entry.path());
        for (const std::string& name : quoted_switches(text))
            if (!table.count(name)) unknown.insert(rel + ": " + name);
        if (text.find("getenv(") != std::string::npos && !may_read.count(rel)) readers.insert(rel);
    }
    EXPECT_TRUE(unknown.empty()) << "switches missing from the table:" << listed(unknown);
    EXPECT_TRUE(readers.empty()) << "read the environment outside the table:" << listed(readers);
}

TEST(Switches, EachRowIsReadAsItSays) {
    // TARNEK_DEBUG_SESSION is read at every use; TARNEK_DEBUG_CASTS once.
    ASSERT_EQ(qb::switch_info(qb::Switch::kDebugSession).read, qb::Read::kEveryUse);
    ASSERT_EQ(qb::switch_info(qb::Switch::kDebugCasts).read, qb::Read::kOnce);
    {
        testkit::ScopedEnv set("TARNEK_DEBUG_SESSION", "1");
        testkit::ScopedEnv casts("TARNEK_DEBUG_CASTS", "x");
        EXPECT_STREQ(qb::switch_value(qb::Switch::kDebugSession), "1");
        EXPECT_STREQ(qb::switch_value(qb::Switch::kDebugCasts), "x");
    }
    EXPECT_FALSE(qb::switch_on(qb::Switch::kDebugSession)) << "unset again";
    EXPECT_STREQ(qb::switch_value(qb::Switch::kDebugCasts), "x") << "the first reading stays";
}

}  // namespace
