// The sample game's builder variants: bigger teams, and every hostile
// mutation of a stage-2 record played by the program in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "app/front_end.h"
#include "assets/font.h"
#include "assets/lighting.h"
#include "assets/mesh.h"
#include "game/session/description_readers.h"
#include "game/world/descriptions.h"
#include "game/world/references.h"
#include "game/world/view_queries.h"
#include "render/camera.h"
#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Played {
    // This is the raw status from std::system, not an exit code; it has to be taken apart with
    // WIFEXITED and WEXITSTATUS.
    int status = -1;
    std::string out;
    std::string err;
};

// The program on a data folder, with a time limit so that a hang fails the
// test instead of stopping it.
Played play(const fs::path& data, int frames) {
    // The child's output goes to files in this folder, which are read into the result before the
    // folder goes at the end of the function.
    testkit::TempDir dir;
    // Variables inherited from the caller's shell could add content or change the seed, so they
    // are removed. The timeout command ends a run after 120 seconds and then exits with 124, which
    // the mutation test looks for.
    const std::string command = "env -u TARNEK_ADDONS -u TARNEK_SEED timeout 120 " +
                                testkit::shell_quote(TARNEK_PROGRAM) + " " + testkit::shell_quote(data.string()) +
                                " --headless " + std::to_string(frames) + " --launch 'Sample Duel' >" +
                                testkit::shell_quote((dir.path() / "out").string()) + " 2>" +
                                testkit::shell_quote((dir.path() / "err").string());
    Played r;
    r.status = std::system(command.c_str());
    r.out = testkit::read_text(dir.path() / "out");
    r.err = testkit::read_text(dir.path() / "err");
    return r;
}

// Gives bare file names without their folder, so that listings of two folders can be compared;
// subfolders are not entered.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(SampleVariants, FourASideGivesEightRobotsInFilesOfTheirOwn) {
    testkit::TempDir dir;
    // Each robot has its file and a file of its two models (the chooser's
    // second model beside the standard one).
    EXPECT_EQ(testkit::write_sample(testkit::sample_sources(), dir.path(), {.team_size = 4, .mutation = {}}), 25u);
    const std::set<std::string> names = files_in(dir.path());
    // Four a side are the letters A to H. Both models of a robot share its Model1 file, so a
    // Model2 file must not appear. These two files per robot make 16 of the 25 counted above.
    for (char c = 'A'; c <= 'H'; ++c) {
        EXPECT_TRUE(names.count(std::string("Robot") + c + ".QBObjects")) << c;
        EXPECT_TRUE(names.count(std::string("Robot") + c + "Model1.QBObjects")) << c;
        EXPECT_FALSE(names.count(std::string("Robot") + c + "Model2.QBObjects")) << c;
    }
    EXPECT_TRUE(names.count("Music.QBObjects"));
}

TEST(SampleArt, WindowRunsFindFontsLightMapsTheAmbientAndTheCamera) {
    // The fonts come from a data-folder "COREMeshes" with no core module
    // beside it; every printable letter has a glyph.
    testkit::TempDir dir;
    // An empty mutation name writes the plain sample.
    testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = {}});
    const qb::World data(dir.path());
    for (const char* name : {"Font_Ariel", "Font_Metalic"}) {
        SCOPED_TRACE(name);
        const qb::Font font = qb::read_font(data, name);
        // Codes 33 to 126 are the printable ASCII characters without the space.
        for (unsigned char c = 33; c < 127; ++c) EXPECT_TRUE(font.glyphs[c].present) << c;
    }
    for (const char* name : {"LightMap", "ShadowAttenuation"}) EXPECT_TRUE(data.find("Image\\Standard", name)) << name;
    const std::array<float, 3> ambient = qb::read_ambient(data, *data.file("SampleArena"));
    // Red and blue are expected to differ, so swapped channels would be noticed.
    EXPECT_FLOAT_EQ(ambient[0], 0.55f);
    EXPECT_FLOAT_EQ(ambient[2], 0.45f);
    // The sun that lights the meshes and the spot that throws the light map.
    const std::vector<qb::PlacedLight> lights = qb::read_scene_lights(data, *data.file("SampleArena"));
    ASSERT_EQ(lights.size(), 2u);
    // One light is a cone and the other is not; with the size of two checked first, a count of 1
    // settles both.
    EXPECT_EQ(std::count_if(lights.begin(), lights.end(), [](const qb::PlacedLight& l) { return l.cone; }), 1);
    // Each robot's model file starts with its model; the body mesh of ~200
    // triangles carries the weights of the bones "Body" and "Pelvis".
    for (const char* robot : {"RobotA", "RobotB"}) {
        SCOPED_TRACE(robot);
        const qb::ObjectsFile* file = data.file(std::string(robot) + "Model1");
        ASSERT_NE(file, nullptr);
        // The model must be the first object in the file, and at() throws on a file with no
        // objects instead of reading past its end.
        EXPECT_EQ(file->objects.at(0).class_path, "FighterModel");
        const qb::ObjectRef hull = data.find("Mesh\\Standard", std::string(robot) + "Hull");
        ASSERT_TRUE(hull);
        // The exact triangle count pins the generated mesh, so a change to the hull's shape in the
        // builder needs a new number here.
        EXPECT_EQ(qb::read_mesh(*hull.file, hull.info()).faces.size(), 204u);
        for (const char* weights : {"DeformBodyVertexData", "DeformPelvisVertexData"})
            EXPECT_TRUE(data.find("DataChannel\\UnitFloats", weights)) << weights;
        EXPECT_TRUE(data.find("Image\\Standard", "RGBMainHull"));
    }
}

TEST(SampleArt, TheLaunchedMatchIsSeenByTheArenaObserverWithItsTextAndBarsInTheScene) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data", {.mutation = {}});
    // The string is kept in a variable because argv holds a pointer into it; a temporary would be
    // gone before the parser reads it.
    const std::string folder = (dir.path() / "data").string();
    const char* argv[] = {"tarnek", folder.c_str(), "--headless", "1", "--launch", "Sample Duel"};
    app::FrontEnd fe;
    // The 6 must match the number of entries in argv. The lookup answers null for every name, so
    // the run uses defaults whatever the real environment holds.
    fe.options = app::read_run_options(*app::parse_command_line(6, argv), [](const char*) -> const char* { return nullptr; });
    // What preparing the run prints is captured and dropped, to keep it out of the test's own
    // output.
    testing::internal::CaptureStdout();
    ASSERT_EQ(app::prepare_run(fe), 0);
    testing::internal::GetCapturedStdout();
    game::World& w = *fe.world;

    EXPECT_EQ(game::arena_key(w), "SampleArena");
    // SetCamera names the arena's camera first; then the match hands the
    // renderer the camera of the observer that watches the robots: its eye,
    // on a boom of the observer's.
    const game::GameObject* camera = game::scene_camera(w);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->name, "Eye");
    ASSERT_NE(camera->parent, nullptr);
    EXPECT_EQ(camera->parent->name, "Observer");
    const game::GameObject* arena = camera->parent->parent;
    ASSERT_NE(arena, nullptr);
    // Entries in the child list are tested for null before their names are read. The arena's own
    // camera is a direct child, apart from the observer's.
    const auto lens = std::find_if(arena->children.begin(), arena->children.end(),
                                   [](const game::GameObject* c) { return c && c->name == "Camera"; });
    ASSERT_NE(lens, arena->children.end()) << "the arena keeps its own camera";
    EXPECT_FLOAT_EQ(render::camera_lens(*lens).field_of_view, 60.0f);

    // The text and the two bars, each drawn only while its generator is in
    // the scene; the text is centred.
    ASSERT_EQ(w.primitives.size(), 3u);
    int bars = 0;
    for (const auto& [owner, primitive] : w.primitives) {
        EXPECT_TRUE(game::in_scene(owner)) << owner->name;
        EXPECT_TRUE(w.screen_space_generators.count(primitive.generator)) << owner->name;
        if (primitive.kind == game::World::Primitive::kText) {
            EXPECT_EQ(primitive.text, "Sample Duel: fight!");
            EXPECT_TRUE(primitive.center_horizontal);
        } else {
            ++bars;
            EXPECT_FLOAT_EQ(primitive.value, 1.0f);
            // Red plus blue is 1 for pure red and for pure blue alike, so one check serves both
            // bars. White would pass it too, which is why green is limited as well.
            EXPECT_GT(primitive.color[0] + primitive.color[2], 0.9f);
            EXPECT_LT(primitive.color[1], 0.5f) << "red or blue, not white";
        }
    }
    EXPECT_EQ(bars, 2);
    // Each fighter carries the copy of its model.
    ASSERT_EQ(fe.view->fighters.size(), 2u);
    for (const app::Fighter* f : fe.view->fighters) {
        // The model is looked for among the direct children by class, since the copy's name does
        // not matter here.
        const bool has_model = std::any_of(f->object->children.begin(), f->object->children.end(),
                                           [](const game::GameObject* c) { return c && c->class_path == "FighterModel"; });
        EXPECT_TRUE(has_model) << f->object->name;
    }
}

TEST(SampleVariants, UnknownMutationAndTeamSizeAreRefused) {
    testkit::TempDir dir;
    // A misspelt mutation has to throw; if it wrote the plain sample instead, a mutation test
    // would pass without testing anything.
    EXPECT_THROW(testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = "nope"}),
                 std::runtime_error);
    // One size from below the accepted range and one from above it.
    for (int team_size : {0, 33}) {
        SCOPED_TRACE(team_size);
        EXPECT_THROW(testkit::write_sample(testkit::sample_sources(), dir.path(), {.team_size = team_size, .mutation = {}}),
                     std::runtime_error);
    }
}

TEST(SampleVariants, EveryMutationChangesTheData) {
    testkit::TempDir plain;
    testkit::write_sample(testkit::sample_sources(), plain.path());
    for (const testkit::SampleMutation& m : testkit::sample_mutations()) {
        testkit::TempDir mutated;
        testkit::write_sample(testkit::sample_sources(), mutated.path(), {.mutation = m.name});
        bool differs = false;
        // Names come from the plain folder, and once a difference is found the short circuit skips
        // reading the remaining files.
        for (const std::string& name : files_in(plain.path()))
            differs = differs || testkit::read_text(plain.path() / name) != testkit::read_text(mutated.path() / name);
        EXPECT_TRUE(differs) << m.name;
    }
}

// Both robots are alike in stats and damage, so the winner follows the seed:
// over seeds 0 to 99 each side wins 35 to 65 of the matches.
TEST(SampleFairness, TheWinnerFollowsTheSeed) {
    // The data is written once and shared by all hundred runs, while each run writes its output to
    // a folder of its own.
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path());
    const auto winner = [&](int seed) {
        testkit::TempDir out;
        const std::string command = "env -u TARNEK_ADDONS TARNEK_ALL_AI=1 TARNEK_SEED=" + std::to_string(seed) +
                                    " timeout 300 " + testkit::shell_quote(TARNEK_PROGRAM) + " " +
                                    testkit::shell_quote(dir.path().string()) +
                                    " --headless 3000 --launch 'Sample Duel' >" +
                                    testkit::shell_quote((out.path() / "out").string()) + " 2>/dev/null";
        // A run that fails gets its own label instead of stopping the test, so it shows up in the
        // table printed with a failed check.
        if (std::system(command.c_str()) != 0) return std::string("failed");
        const std::string text = testkit::read_text(out.path() / "out");
        const std::size_t at = text.find("result: ");
        // The 8 is the length of "result: ". With the label at 0 and the line end at 26, 18
        // characters are taken: "Red Team wins (KO)". If no line end follows, substr stops at the
        // end of the text.
        return at == std::string::npos ? std::string("none") : text.substr(at + 8, text.find('\n', at) - at - 8);
    };
    std::map<std::string, int> wins;
    // Seeds go in batches of ten. Collecting a batch waits for all its runs, so no more than ten
    // games run at once.
    for (int first = 0; first < 100; first += 10) {
        std::vector<std::future<std::string>> runs;
        for (int seed = first; seed < first + 10; ++seed) runs.push_back(std::async(std::launch::async, winner, seed));
        // Only this thread touches the map; the tasks just return their text.
        for (auto& r : runs) ++wins[r.get()];
    }
    std::string table;
    // The table is built before the lookups below, because operator[] adds a zero entry for a
    // result that never occurred.
    for (const auto& [result, n] : wins) table += result + ": " + std::to_string(n) + "\n";
    EXPECT_GE(wins["Red Team wins (KO)"], 35) << table;
    EXPECT_LE(wins["Red Team wins (KO)"], 65) << table;
    // Both sides need their own bounds, since failed or undecided runs count for neither: 40 red,
    // 20 blue and 40 undecided would satisfy the red limits alone.
    EXPECT_GE(wins["Blue Team wins (KO)"], 35) << table;
    EXPECT_LE(wins["Blue Team wins (KO)"], 65) << table;
}

// The parameter is the mutation itself, so each one becomes a test of its own and a failure names
// it.
class SampleMutationRun : public testing::TestWithParam<testkit::SampleMutation> {};

// A mutated folder loads and plays to the closing summary, or stops with an
// error line and exit code 1; it never crashes, hangs or trips a sanitizer.
TEST_P(SampleMutationRun, PlaysToTheSummaryOrStopsWithAnError) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = GetParam().name});
    const Played r = play(dir.path(), 400);
    // A crash can appear as a signalled status, which fails here, or be passed on by the shell as
    // a code above 128, which fails the check for 1 below.
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    const int code = WEXITSTATUS(r.status);
    EXPECT_NE(code, 124) << "timed out";
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // The undefined-behaviour sanitizer reports with these words and by default lets the program
    // go on, so the exit code alone would not show it.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (code == 0) {
        EXPECT_NE(r.out.find("launching Sample Duel"), std::string::npos) << r.out;
        // This line belongs to the closing summary, so finding it shows that the run got to its
        // end and did not just exit early with 0.
        EXPECT_NE(r.out.find(" natives still missing (by calls):"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(code, 1);
        EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleMutationRun, testing::ValuesIn(testkit::sample_mutations()),
                         [](const testing::TestParamInfo<testkit::SampleMutation>& info) {
                             std::string name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "a-b" becomes "a_b". Mutation names must therefore differ
                             // in more than a hyphen against an underscore.
                             for (char c : info.param.name) name += c == '-' ? '_' : c;
                             return name;
                         });

TEST(SampleArt, EveryRobotOffersTwoModelsTheStandardOneByDefault) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = {}});
    const qb::World data(dir.path());
    for (const char* robot : {"RobotA", "RobotB"}) {
        SCOPED_TRACE(robot);
        const qb::ObjectRef fighter = data.find("Description\\Creature\\Fighter", std::string(robot) + " Description");
        const std::vector<qb::ObjectRef> models = game::fighter_models(data, fighter);
        // The size is asserted before models[0] and models[1] are read here and below.
        ASSERT_EQ(models.size(), 2u);
        EXPECT_EQ(models[0].info().name, std::string(robot) + " Standard");
        EXPECT_TRUE(game::read_description(data, models[0]).is_default);
        EXPECT_FALSE(game::read_description(data, models[1]).is_default);
        // Both refer to fighter models of the file the game view draws the
        // robot's model from, the standard one first.
        const auto standard = game::passive_references(data, models[0]);
        const auto striped = game::passive_references(data, models[1]);
        ASSERT_FALSE(standard.empty());
        ASSERT_FALSE(striped.empty());
        for (const auto* refs : {&standard, &striped}) {
            EXPECT_EQ(refs->front().info().class_path, "FighterModel");
            // The file pointers are compared, so it has to be the very file object that this data
            // set returns for the name.
            EXPECT_EQ(refs->front().file, data.file(std::string(robot) + "Model1"));
        }
        // The indexes can be compared because both references were just shown to lie in the same
        // file.
        EXPECT_LT(standard.front().index, striped.front().index);
    }
    for (const char* name : {"CheckMark", "Circle", "VCRFastBackward", "VCRFastForward"})
        EXPECT_TRUE(data.find("Image\\Standard", name)) << name;
}

TEST(SampleNetwork, TheHostMenuListsTheNetworkMasterAndNoOther) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path(), {.mutation = {}});
    const qb::World data(dir.path());
    const qb::ObjectRef multi = data.find("Description\\Cast", "MultiPlayerCast");
    const qb::ObjectRef single = data.find("Description\\Cast", "SinglePlayerCast");
    // Both casts must be found first; an empty reference would make the counts below say nothing
    // about the masters.
    ASSERT_TRUE(multi && single);
    struct Case {
        const char* master;
        bool hosted;
    };
    for (const Case c : {Case{"Sample Network Duel", true}, Case{"Sample Duel", false},
                         Case{"Sample Robot Duel", false}}) {
        const qb::ObjectRef master = data.find("Description\\SessionMaster", c.master);
        ASSERT_TRUE(master) << c.master;
        const std::vector<qb::ObjectRef> casts = game::read_description(data, master).casts;
        // Counting, rather than searching, also rejects a cast listed twice. The network master
        // has the multiplayer cast once and the single-player cast not at all; the other two are
        // the reverse.
        EXPECT_EQ(std::count(casts.begin(), casts.end(), multi), c.hosted ? 1 : 0) << c.master;
        EXPECT_EQ(std::count(casts.begin(), casts.end(), single), c.hosted ? 0 : 1) << c.master;
    }
}

}  // namespace
