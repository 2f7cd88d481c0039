/*
 * Runs the command-line parser over tables of argument lists and checks the configuration that
 * comes back. Each row goes through parse(), which supplies the program name, and the result is an
 * optional that is empty only for the case without a data folder. The first table looks at the
 * fields the options set, the second at the warnings for input that was skipped or only partly
 * read. Bad input beyond a missing folder therefore still gives a usable configuration, and the
 * two tables together fix both its values and its messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/run_config.h"
#include "testkit/scoped_env.h"

namespace {

std::optional<app::RunConfig> parse(std::vector<const char*> args) {
    // The list is taken by value, so putting the program name in front leaves the caller's table
    // unchanged.
    args.insert(args.begin(), "tarnek");
    return app::parse_command_line(static_cast<int>(args.size()), args.data());
}

struct CliCase {
    const char* what;
    std::vector<const char*> args;
    // A function rather than an expected value, since each row looks only at the fields its
    // arguments concern.
    std::function<void(const app::RunConfig&)> check;
};

TEST(RunConfig, NoDataFolderIsUsage) { EXPECT_FALSE(parse({}).has_value()); }

TEST(RunConfig, Table) {
    const std::vector<CliCase> cases = {
        {"defaults", {"D"},
         [](const app::RunConfig& c) {
             EXPECT_EQ(c.data_folder, "D");
             EXPECT_EQ(c.frames, 60);
             EXPECT_FALSE(c.headless);
             EXPECT_TRUE(c.interactive());
             // Without --port the field is 0, which port_given() also counts as no usable port.
             EXPECT_EQ(c.port, 0);
         }},
        {"frames as the last argument is skipped", {"D", "--frames"},
         [](const app::RunConfig& c) { EXPECT_EQ(c.frames, 60); }},
        {"headless swallows a number", {"D", "--headless", "600"},
         [](const app::RunConfig& c) {
             // The number after --headless is optional: 600 is consumed here as the frame count,
             // in place of the default 60.
             EXPECT_TRUE(c.headless);
             EXPECT_EQ(c.frames, 600);
         }},
        {"headless leaves an option alone", {"D", "--headless", "--launch", "M"},
         [](const app::RunConfig& c) {
             EXPECT_TRUE(c.headless);
             // The next word is an option, so it is not taken as the count; --launch is still
             // parsed and the default stays.
             EXPECT_EQ(c.frames, 60);
             EXPECT_EQ(c.match, "M");
         }},
        {"headless 0", {"D", "--headless", "0"}, [](const app::RunConfig& c) { EXPECT_EQ(c.frames, 0); }},
        {"headless reads a non-number as 0", {"D", "--headless", "abc"},
         [](const app::RunConfig& c) { EXPECT_EQ(c.frames, 0); }},
        {"headless wins over screenshot", {"D", "--screenshot", "o.png", "--headless"},
         [](const app::RunConfig& c) {
             EXPECT_TRUE(c.headless);
             EXPECT_FALSE(c.interactive());
             // The screenshot path is still recorded; headless decides the mode without erasing
             // the other option.
             EXPECT_EQ(c.screenshot, "o.png");
         }},
        {"screenshot is not interactive", {"D", "--screenshot", "o.png"},
         [](const app::RunConfig& c) { EXPECT_FALSE(c.interactive()); }},
        {"host then launch hosts the later name", {"D", "--host", "A", "--launch", "B"},
         [](const app::RunConfig& c) {
             // Both options write the same match field, so B replaces A, while the hosting flag
             // set by --host survives the later --launch.
             EXPECT_EQ(c.match, "B");
             EXPECT_TRUE(c.hosting);
         }},
        {"later frames win", {"D", "--frames", "5", "--frames", "7x"},
         [](const app::RunConfig& c) { EXPECT_EQ(c.frames, 7); }},
        {"choose keeps empty names", {"D", "--choose", "x,,y,"},
         [](const app::RunConfig& c) { EXPECT_EQ(c.choose, (std::vector<std::string>{"x", "", "y", ""})); }},
        {"choose of nothing is one empty name", {"D", "--choose", ""},
         [](const app::RunConfig& c) { EXPECT_EQ(c.choose, (std::vector<std::string>{""})); }},
        {"unknown arguments are skipped", {"D", "-simulatefullscreen", "simulatefullscreen", "--what", "--frames", "3"},
         [](const app::RunConfig& c) { EXPECT_EQ(c.frames, 3); }},
        {"port 70000 is kept but unusable", {"D", "--port", "70000"},
         [](const app::RunConfig& c) {
             // Parsing keeps the number as it was read and port_given() judges the range: 0 and
             // 70000 fail, 2003 and 65535 pass.
             EXPECT_EQ(c.port, 70000);
             EXPECT_FALSE(c.port_given());
         }},
        {"port 0 is unusable", {"D", "--port", "0"}, [](const app::RunConfig& c) { EXPECT_FALSE(c.port_given()); }},
        {"port 2003", {"D", "--port", "2003"}, [](const app::RunConfig& c) { EXPECT_TRUE(c.port_given()); }},
        {"port 65535", {"D", "--port", "65535"}, [](const app::RunConfig& c) { EXPECT_TRUE(c.port_given()); }},
        {"a huge frame count saturates", {"D", "--frames", "99999999999"},
         [](const app::RunConfig& c) { EXPECT_EQ(c.frames, INT32_MAX); }},
        {"join and replay", {"D", "--join", "h:1", "--replay", "r.rec"},
         [](const app::RunConfig& c) {
             EXPECT_EQ(c.join, "h:1");
             EXPECT_EQ(c.replay, "r.rec");
         }},
    };
    for (const CliCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::optional<app::RunConfig> c = parse(k.args);
        // An empty optional must not be dereferenced below. The assertion leaves the whole test,
        // so the rows after a failing one do not run.
        ASSERT_TRUE(c.has_value());
        k.check(*c);
    }
}

// What the command line holds that is skipped or read as a number it is not
// says so, one warning each; what the run does stays as the options read.
TEST(RunConfig, Warnings) {
    // A number that is read in full raises no warning even when it is useless as a value, as with
    // port -3 in the first row. Trailing text, no digits at all, or a value beyond 32 bits does
    // raise one, and the message names the value that was used instead.
    const struct {
        const char* what;
        std::vector<const char*> args;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a clean line", {"D", "--headless", "10", "--launch", "M", "--port", "-3"}, {}},
        {"the full-screen words are accepted", {"D", "simulatefullscreen", "-simulatefullscreen"}, {}},
        {"a typo, its value unwarned", {"D", "--lanch", "Sample Duel", "--headless"},
         {"unknown option --lanch (skipped)"}},
        {"a stray word", {"D", "stray"}, {"unknown argument stray (skipped)"}},
        {"headless with no number", {"D", "--headless", "abc"}, {"--headless: \"abc\" is not a whole number; taken as 0"}},
        {"frames with something after the number", {"D", "--frames", "7x"},
         {"--frames: \"7x\" is not a whole number; taken as 7"}},
        {"a port too large for 32 bits", {"D", "--port", "99999999999"},
         {"--port: \"99999999999\" is not a whole number; taken as 2147483647"}},
        {"an empty frame count", {"D", "--frames", ""}, {"--frames: \"\" is not a whole number; taken as 0"}},
        {"a value missing", {"D", "--launch"}, {"option --launch without its value (skipped)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<app::RunConfig> config = parse(c.args);
        ASSERT_TRUE(config.has_value());
        // The whole list is compared, so an empty expectation demands silence and a second warning
        // for the same mistake would fail.
        EXPECT_EQ(config->warnings, c.warnings);
    }
}

}  // namespace
