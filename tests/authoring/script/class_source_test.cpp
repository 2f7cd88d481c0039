// The text form of a class source: blocks keep their lines as written.
#include <gtest/gtest.h>

#include <string>

#include "authoring/script/class_source.h"

namespace {

using authoring::parse_class_source;

// The blank line inside the members block belongs to it, so members is "  int steps;\n\n" with its
// indentation and last line feed untouched. Main.Fire is split at the dot: the name keeps Fire,
// and parent 0 is the index of Main in elements. The run line gives entry Main and pulses 4.
TEST(ClassSource, BlocksKeepTheirLinesAndLineFeeds) {
    const authoring::ClassSource source = parse_class_source(
        "class Robot Actor\\Creature\n"
        "behavior Walker\n"
        "members\n"
        "  int steps;\n"
        "\n"
        "end\n"
        "state Main\n"
        "  steps++;\n"
        "end\n"
        "function Main.Fire exported\n"
        "  return;\n"
        "end\n"
        "run Main 4\n");
    EXPECT_EQ(source.name, "Robot");
    EXPECT_EQ(source.class_path, "Actor\\Creature");
    ASSERT_EQ(source.behaviors.size(), 1u);
    const authoring::ScriptBehavior& walker = source.behaviors[0];
    EXPECT_EQ(walker.members, "  int steps;\n\n");
    ASSERT_EQ(walker.elements.size(), 2u);
    EXPECT_EQ(walker.elements[0].text, "  steps++;\n");
    EXPECT_TRUE(walker.elements[0].state);
    EXPECT_EQ(walker.elements[1].name, "Fire");
    EXPECT_EQ(walker.elements[1].parent, 0);
    EXPECT_TRUE(walker.elements[1].exported);
    EXPECT_EQ(source.entry, "Main");
    EXPECT_EQ(source.pulses, 4);
}

// The no-newline ending takes off one line feed and no more: "  steps = 1;\n\n" becomes "  steps =
// 1;\n". A block without lines has none to take off and stays empty.
TEST(ClassSource, EndNoNewlineLeavesTheLastLineFeedOut) {
    struct Case {
        const char* what;
        std::string block;  // the lines between the opening line and the closing one
        std::string text;   // what the block holds
    };
    const Case cases[] = {
        {"one line", "  int steps;\n", "  int steps;"},
        {"a comment last", "  steps = 1;\n  // done\n", "  steps = 1;\n  // done"},
        {"an empty line last", "  steps = 1;\n\n", "  steps = 1;\n"},
        {"no lines", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same block is used for members and for a state, so both must close alike. The second
        // closing line is indented and has trailing spaces, yet still closes.
        const authoring::ClassSource source = parse_class_source("behavior B\nmembers\n" + c.block +
                                                                 "end no-newline\nstate Main\n" + c.block +
                                                                 "  end no-newline  \n");
        EXPECT_EQ(source.behaviors.at(0).members, c.text);
        EXPECT_EQ(source.behaviors.at(0).elements.at(0).text, c.text);
    }
}

// The first source simply runs out. The second has a space where no-newline has its hyphen, so the
// line does not close the block.
TEST(ClassSource, ABlockWithoutItsEndIsAnError) {
    for (const char* text : {"behavior B\nstate Main\n  x = 1;\n", "behavior B\nstate Main\n  end no newline\n"}) {
        SCOPED_TRACE(text);
        try {
            parse_class_source(text);
            ADD_FAILURE() << "parsed";
        } catch (const authoring::SourceError& e) {
            EXPECT_NE(std::string(e.what()).find(": block without end"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
