// The recording list page over a recordings folder of its own: rows with
// their date, time and length texts, the stable sort, Play through the
// replay hook, Rename and Delete.
#include <gtest/gtest.h>

#include "game/record/recording_file.h"
#include "game/record/recordings.h"
#include "page_driver.h"
#include "testkit/objects_builder.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/list.h"

namespace {

using game::SessionRecord;
using pages_test::Lines;

// 2004-01-24 in UTC: the clock of these tests (TZ=UTC).
constexpr std::int64_t kDay = 1074902400;

// Member order matters: data_home needs the path of home, so home is built first. Destruction runs
// in reverse, so both variables are restored while the directory object still exists.
struct Fixture {
    testkit::TempDir home;
    testkit::ScopedEnv tz{"TZ", "UTC"};
    testkit::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
};

// Fixture must stay the first base. Bases are built in order, so the time zone and the data folder
// are already switched when PageDriver sets up the game.
class RecordingList : public Fixture, public pages_test::PageDriver, public ::testing::Test {
protected:
    RecordingList() : PageDriver(masters()) {}

    // Static because it is called for the base's argument, before the object itself exists.
    // "Sample Duel" is the master of each written record; "Laser" serves the modifier test.
    static testkit::MenuSetup masters() {
        testkit::MenuSetup s;
        s.masters = {{.name = "Sample Duel"}};
        s.descriptions = {{.name = "Laser", .class_path = "Description\\SessionModifier"}};
        return s;
    }

    // Writes a small but complete recording into the test's own folder and returns it, so a test
    // can compare the path and guids later or change the record and write it again. Tests call it
    // before open(), so the page finds the files when it lists them.
    std::shared_ptr<SessionRecord> write(const std::string& file, const std::string& name, std::int64_t date,
                                         float length) {
        auto r = std::make_shared<SessionRecord>();
        r->name = name;
        r->date = date;
        r->length = length;
        // The row's second column comes from this guid: the page looks the master up and shows its
        // name.
        r->master_description = m.object("Sample Duel").info().guid;
        r->file_name = file;
        r->file_guid = game::record_guid(false);
        r->object_guid = game::record_guid(false);
        r->add_timeline("Robot").states = {{0, {1}}};
        std::filesystem::create_directories(game::recordings_dir());
        r->path = (game::recordings_dir() / (file + ".QBObjects")).string();
        EXPECT_TRUE(game::write_record(*r));
        return r;
    }

    // Returns the page as well, so that a test can still inspect it after another page has taken
    // its place.
    std::shared_ptr<game::ui::UIManager> open() {
        auto page = apps.recordings_menu();
        show(page);
        return page;
    }
    game::ui::List* list() const {
        auto lists = all<game::ui::List>();
        return lists.empty() ? nullptr : lists.front();
    }
    // Copies the cell texts, so a result stays valid when the list is rebuilt. It is empty both
    // for a list without rows and for a page without a list.
    std::vector<Lines> rows() const {
        std::vector<Lines> out;
        if (game::ui::List* l = list())
            for (const auto& r : l->rows) out.push_back(r.cells);
        return out;
    }
    Lines names() const {
        Lines out;
        for (const Lines& r : rows()) out.push_back(r.at(0));
        return out;
    }
    // Play counts as usable only when the control is enabled and not marked selected; a page
    // without such a control gives false.
    bool play_enabled() const {
        for (const game::ui::Control& c : apps.current->controls)
            if (c.name == "Play") return c.enabled && !c.selected;
        return false;
    }
    void choose(int row) { list()->select(row, true); }
    // Calls the button's handler directly, without mouse or updates, for the buttons of the
    // details and dialogs. A failed ASSERT leaves only this helper, not the test that called it.
    void press(const std::string& label) {
        game::ui::Button* b = button(label);
        ASSERT_NE(b, nullptr) << label;
        ASSERT_TRUE(b->on_click) << label;
        b->on_click();
    }
};

// Fractions are cut off, not rounded, and no part is padded with zeros. Hours appear from 3600
// seconds on: 3725 is 1 hour, 2 minutes and 5 seconds, so "1:2:5".
TEST(RecordingLength, Texts) {
    const struct {
        float seconds;
        const char* text;
    } cases[] = {{0, "0:0"},      {59.9f, "0:59"}, {60, "1:0"},    {65, "1:5"},
                 {3599, "59:59"}, {3600, "1:0:0"}, {3725, "1:2:5"}};
    for (const auto& c : cases) EXPECT_EQ(game::ui::recording_length_text(c.seconds), c.text) << c.seconds;
}

TEST_F(RecordingList, RowsSortedByNameWithTheirTexts) {
    write("a", "Zed", kDay + 7 * 60, 59.9f);
    write("b", "Alpha", kDay + 13 * 3600 + 30 * 60, 3725);
    // 400 days after 24 January 2004 is 27 February 2005: 366 days for the leap year, then 34
    // more. The time stays at midnight, which reads "12:0AM".
    write("c", "Mid", kDay + 86400 * 400, 65);
    open();
    EXPECT_EQ(rows(), (std::vector<Lines>{{"Alpha", "Sample Duel", "24/1/04", "1:30PM", "1:2:5"},
                                          {"Mid", "Sample Duel", "27/2/05", "12:0AM", "1:5"},
                                          {"Zed", "Sample Duel", "24/1/04", "12:7AM", "0:59"}}));
    EXPECT_EQ(list()->title, "Recordings Browser");
    ASSERT_EQ(list()->columns.size(), 5u);
    EXPECT_EQ(list()->columns[4].title, "Length");
    EXPECT_FALSE(play_enabled()) << "nothing selected";
}

// The dates make the listing order b, c, a, which is neither the order of writing nor its reverse.
// The sort by name must leave that alone, and the lengths tell the rows apart.
TEST_F(RecordingList, EqualNamesKeepTheListingOrder) {
    write("a", "Same", kDay + 100, 1);
    write("b", "Same", kDay + 300, 3);
    write("c", "Same", kDay + 200, 2);
    open();
    Lines lengths;
    for (const Lines& r : rows()) lengths.push_back(r.at(4));
    EXPECT_EQ(lengths, (Lines{"0:3", "0:2", "0:1"})) << "newest first, as listed";
}

TEST_F(RecordingList, SelectingShowsDetailsAndPlayHandsThePathToTheHook) {
    const auto r = write("a", "Duel", kDay, 10);
    std::vector<std::string> played;
    // Replaces the real replay and reports success, so only the path that is handed over gets
    // checked.
    apps.replay = [&](const std::string& path) {
        played.push_back(path);
        return true;
    };
    open();
    choose(0);
    EXPECT_TRUE(play_enabled());
    EXPECT_NE(text("Sample Duel"), nullptr) << "the master's name";
    EXPECT_NE(text("Rules and Mods:"), nullptr);
    EXPECT_NE(button("Delete"), nullptr);
    EXPECT_NE(button("Rename"), nullptr);
    click("Play");
    update(3);
    EXPECT_EQ(played, Lines{r->path});
}

TEST_F(RecordingList, EachLoadedModifierDescriptionShowsOnce) {
    const auto r = write("a", "Duel", kDay, 10);
    const qb::Guid laser = m.object("Laser").info().guid;
    // Two mentions of one loaded description around an empty guid that matches none. The record is
    // then written again to the same path, replacing the file from write().
    r->modifiers = {laser, qb::Guid{}, laser};
    ASSERT_TRUE(game::write_record(*r));
    open();
    choose(0);
    int tiles = 0;
    // Tiles carry no name to search for, so they are recognised by their width and frame.
    for (game::ui::Ctl* c : widgets())
        if (c->width == apps.current->gui->vx(45) && c->framed) ++tiles;
    EXPECT_EQ(tiles, 1) << "one tile for the two mentions, none for what is not loaded";
}

// "Gamma" sorts after "Beta", so the renamed record moves from row 0 to row 1 and the selection
// has to follow the record, not the row number.
TEST_F(RecordingList, RenameKeepsTheRecordSelectedAtItsNewPlace) {
    const auto a = write("a", "Alpha", kDay, 1);
    write("b", "Beta", kDay, 2);
    open();
    choose(0);
    press("Rename");
    auto* field = all<game::ui::Edit>().at(0);
    EXPECT_EQ(field->text, "Alpha");
    field->text = "Gamma";
    press("Ok");
    EXPECT_EQ(names(), (Lines{"Beta", "Gamma"}));
    EXPECT_EQ(list()->selected, 1) << "the renamed record, selected again";
    EXPECT_TRUE(play_enabled());
    // Loaded from the old path on purpose: a rename changes the name stored inside the file, while
    // the file name and both guids stay as they were.
    const auto back = game::load_recording(a->path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Gamma");
    EXPECT_EQ(back->object_guid, a->object_guid);
    EXPECT_EQ(back->file_guid, a->file_guid);
    EXPECT_EQ(game::load_recording((game::recordings_dir() / "b.QBObjects").string())->name, "Beta");
}

TEST_F(RecordingList, AnEmptyOrCancelledRenameChangesNothing) {
    write("a", "Alpha", kDay, 1);
    open();
    choose(0);
    press("Rename");
    all<game::ui::Edit>().at(0)->text = "";
    press("Ok");
    // Works without choosing the row again, so the refused empty name must also have left the
    // selection in place.
    press("Rename");
    all<game::ui::Edit>().at(0)->text = "Other";
    press("Cancel");
    EXPECT_EQ(names(), Lines{"Alpha"});
}

TEST_F(RecordingList, DeletingTheLastOneDisablesPlay) {
    const auto a = write("a", "Alpha", kDay, 1);
    open();
    choose(0);
    // Only opens the question; the file goes once "Yes" is pressed.
    press("Delete");
    EXPECT_NE(text("Are you sure you want to delete this replay?"), nullptr);
    press("Yes");
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(play_enabled());
    EXPECT_FALSE(std::filesystem::exists(a->path));
    EXPECT_EQ(button("Delete"), nullptr) << "no details without a selection";
}

TEST_F(RecordingList, RecordingsOfTheGameDataStayWhateverIsAsked) {
    SessionRecord shipped;
    shipped.name = "Shipped";
    shipped.date = kDay;
    // This recording lives in the loaded game data and not in the recordings folder, so the page
    // lists it beside "Mine" but has no file of the player's to change.
    testkit::ObjectsBuilder b;
    b.add("Shipped", "SessionRecord").contents(game::record_contents(shipped));
    m->data.add("Demo", b.bytes(), false);
    write("a", "Mine", kDay, 1);
    open();
    EXPECT_EQ(names(), (Lines{"Mine", "Shipped"}));
    choose(1);
    press("Delete");
    press("Yes");
    EXPECT_EQ(names(), (Lines{"Mine", "Shipped"})) << "a data file is not deleted";
    // Selected afresh, so the rename does not depend on what the delete dialog left selected.
    choose(1);
    press("Rename");
    all<game::ui::Edit>().at(0)->text = "Renamed";
    press("Ok");
    EXPECT_EQ(names(), (Lines{"Mine", "Shipped"}));
}

TEST_F(RecordingList, BackReturnsToTheMainMenu) {
    // The main menu is shown first so that Back has a page to return to.
    show(apps.main_menu());
    auto page = open();
    click("Back");
    update(5);
    EXPECT_TRUE(page->went_back);
    EXPECT_EQ(apps.current, apps.main_menu());
}

TEST_F(RecordingList, TheMainMenusReplaysOpensIt) {
    show(apps.main_menu());
    click("Replays");
    update(5);
    ASSERT_NE(apps.current, nullptr);
    EXPECT_EQ(apps.current->name, "Select Recording");
}

}  // namespace
