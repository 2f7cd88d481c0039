// The recordings the player can watch: a list of the recordings found for
// the loaded data with their dates and lengths, the chosen one's master and
// modifiers beside it, and Play, Rename and Delete.
#include <algorithm>
#include <ctime>
#include <set>

#include "game/record/recordings.h"
#include "game/world/descriptions.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/list.h"
#include "ui/pages/pages.h"

namespace game::ui {

namespace {

// Shows recordings as rows sorted by name and rebuilds a side panel for the selected one. begin
// fetches the recordings; setup_controls creates the list and the panel area, then calls refresh,
// which sorts, fills the rows and clears the selection. A row's number is also its index in
// recordings_, so a change to the names or the number of entries has to be followed by refresh.
// Selecting a row runs select, which enables Play and builds the details, and the dialogs opened
// from there look the selection up again when answered. deactivated clears the control pointers,
// which is why several methods test them for null.
std::string format(const char* pattern, int a, int b, int c) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Splits a count of seconds into calendar fields in the machine's local time zone. localtime_r
// writes to the struct given to it, so the result doesn't live in a shared static buffer.
std::tm local_parts(std::int64_t date) {
    const std::time_t t = static_cast<std::time_t>(date);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

class RecordingList final : public UIManager {
public:
    RecordingList(std::string name, std::string ui_object, std::function<std::string(const qb::Guid&)> namer)
        : UIManager(std::move(name), std::move(ui_object)), master_namer_(std::move(namer)) {}

    // The recordings are fetched again each time the page begins, and the old index is dropped
    // because it could name a different entry in the new list.
    bool begin(AppManager& m) override {
        if (!UIManager::begin(m)) return false;
        recordings_ = list_recordings(&m.world.data);
        selected_ = -1;
        return true;
    }

    void setup_controls(AppManager& m) override {
        manager_ = &m;
        play_ = button(m, "Play", "NEXT");
        play_->hotkeys = {13};
        back_ = button(m, "Back", "BACK");
        back_->hotkeys = {27};
        enable_play(false);
        Ctl* outer = gui->place(marker(m, "ListWindow"));
        sunken_panel(*outer);
        Ctl* inner = outer->add<Ctl>();
        sunken_panel(*inner);
        list_ = inner->add<List>();
        list_->title = "Recordings Browser";
        list_->columns = {{"Name", 0.35f}, {"Type", 0.2f}, {"Date", 0.15f}, {"Time", 0.15f}, {"Length", -1}};
        list_->on_select = [this](int row) { select(row); };
        // The activated row isn't passed on: play works from selected_ and does nothing while the
        // Play button is disabled.
        list_->on_activate = [this, &m](int) { play(m); };
        area_ = gui->place(marker(m, "Window"));
        sunken_panel(*area_);
        details_ = nullptr;
        // Must come after list_ and area_ are set: refresh hands its rows to list_ and ends in
        // select, which uses both the Play button and area_.
        refresh();
        gui->set_focus(list_);
    }

    void click(AppManager& m, Control& c) override {
        if (&c == back_) {
            went_back = true;
            m.set_last();
        } else if (&c == play_) {
            play(m);
        }
    }

    // Later calls to refresh, select, enable_play and play test these pointers, so clearing them
    // keeps a late dialog answer from reaching controls of a page that is no longer shown.
    void deactivated(AppManager&) override {
        list_ = nullptr;
        area_ = details_ = nullptr;
        play_ = back_ = nullptr;
    }

private:
    // The selected flag is kept opposite to enabled, so the two have to change together. Without a
    // Play button this does nothing.
    void enable_play(bool on) {
        if (!play_) return;
        play_->enabled = on;
        play_->selected = !on;
    }

    // Returns null for -1 and for an index past the end. The pointer is borrowed from recordings_
    // and lasts only while some shared_ptr to the entry remains.
    SessionRecord* chosen() const {
        return selected_ >= 0 && std::size_t(selected_) < recordings_.size() ? recordings_[std::size_t(selected_)].get()
                                                                             : nullptr;
    }

    void refresh() {
        // Sorts recordings_ itself rather than the rows, so that a row number can index it
        // directly. Being stable, the sort leaves recordings of the same name in their previous
        // order.
        std::stable_sort(recordings_.begin(), recordings_.end(),
                         [](const auto& a, const auto& b) { return a->name < b->name; });
        std::vector<List::Row> rows;
        for (const auto& r : recordings_) {
            const std::tm t = local_parts(r->date);
            // Turns the 24-hour value into a 12-hour one: 0 and 12 both give 12, and 15 gives 3.
            // The AM or PM suffix is taken from the unconverted hour.
            const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
            List::Row row;
            row.cells = {r->name, master_namer_ ? master_namer_(r->master_description) : std::string(),
                         format("%d/%d/%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100),
                         format("%d:%d", hour, t.tm_min, 0) + (t.tm_hour < 12 ? "AM" : "PM"),
                         recording_length_text(r->length)};
            rows.push_back(std::move(row));
        }
        if (list_) list_->set_rows(std::move(rows));
        // After sorting, the old index may belong to another recording, so the selection is
        // cleared. A caller that wants to keep one has to find its new row, as ask_rename does.
        select(-1);
    }

    // Any index outside the list is stored as -1. The old details are destroyed before the early
    // return, so clearing the selection also empties the panel.
    void select(int index) {
        const bool inside = index >= 0 && std::size_t(index) < recordings_.size();
        selected_ = inside ? index : -1;
        enable_play(chosen() != nullptr);
        if (details_) {
            details_->destroy();
            details_ = nullptr;
        }
        if (!chosen() || !area_) return;
        details_ = area_->add<Ctl>();
        Ctl* left = details_->add<Ctl>();
        left->anchor = {0, 0, 0.5f, 1};
        Ctl* right = details_->add<Ctl>();
        right->anchor = {0.5f, 0, 1, 1};
        const qb::World& data = manager_->world.data;
        // If the recording's master isn't in the loaded data, the title, label and picture are
        // left out, but the modifier row and the two buttons are still built.
        if (const qb::ObjectRef master = data.by_guid(chosen()->master_description)) {
            Text* title = left->add<Text>(master_namer_ ? master_namer_(chosen()->master_description) : std::string(),
                                          gui->vy(18), theme::kText, 0);
            title->hug();
            title->offset[0] = gui->vx(3);
            Ctl* block = left->add<Ctl>();
            block->anchor = {0.3f, 0, 1, 0.3f};
            Text* label = block->add<Text>("Rules and Mods:", gui->vy(12), theme::kText, 0);
            label->hug();
            label->offset[0] = gui->vx(3);
            label->offset[1] = gui->vy(40);
            if (const qb::ObjectRef image = read_description(data, master).image) {
                Ctl* frame = picture(left, image);
                frame->anchor = {0, 0.2f, 0.3f, 1};
            }
        }
        // One picture per modifier description, each once, in the recording's order.
        Ctl* row = left->add<Ctl>();
        row->anchor = {0.3f, 0.55f, 1, 1};
        std::set<qb::Guid> seen;
        float x = 6;
        for (const qb::Guid& g : chosen()->modifiers) {
            const qb::ObjectRef d = data.by_guid(g);
            // The insert comes first in the test, so a GUID counts as seen even when it can't be
            // resolved. Unknown objects and those that aren't descriptions are skipped as well.
            if (!seen.insert(g).second || !d || !d.info().class_path.starts_with("Description")) continue;
            Ctl* frame = picture(row, read_description(data, d).image);
            frame->anchor = {0, 0, 0, 0};
            frame->offset[0] = gui->vx(x);
            frame->offset[1] = 0;
            frame->width = gui->vx(45);
            frame->height = gui->vy(45);
            // Advances only after a picture has been added, so skipped modifiers leave no gap.
            // Pictures start at 6, 56, 106 and so on; with a width of 45, that leaves 5 between
            // them before scaling.
            x += 50;
        }
        Ctl* column = right->add<Ctl>();
        column->anchor = {0.6f, 0, 1, 1};
        Button* remove = column->add<Button>("Delete", Button::Push);
        remove->anchor = {0, 0, 1, 0.25f};
        remove->on_click = [this] { ask_delete(); };
        Button* rename = column->add<Button>("Rename", Button::Push);
        rename->anchor = {0, 0.375f, 1, 0.625f};
        rename->on_click = [this] { ask_rename(); };
    }

    // A bevelled frame showing a picture.
    Ctl* picture(Ctl* parent, const qb::ObjectRef& image) {
        Ctl* frame = parent->add<Ctl>();
        frame->framed = true;
        frame->bevel_x = gui->vx(2);
        frame->bevel_y = gui->vy(2);
        frame->image = image;
        return frame;
    }

    void ask_delete() {
        gui->confirm("Delete Replay", "Are you sure you want to delete this replay?", [this](bool yes) {
            // The selection is looked up when the answer arrives, not when the dialog opens, since
            // it may have changed in between.
            SessionRecord* r = chosen();
            // A recording whose file stays (one of the game data's) stays listed.
            if (!yes || !r || !delete_recording(*r)) return;
            // selected_ is a valid index here because chosen returned a record. The erase may free
            // that record, so r must not be used after it.
            recordings_.erase(recordings_.begin() + selected_);
            refresh();
        });
    }

    void ask_rename() {
        const SessionRecord* r = chosen();
        if (!r) return;
        gui->get_string("Enter New Name", r->name, [this](bool ok, const std::string& text) {
            // The record is looked up again for the answer. An empty name, a cancelled dialog or a
            // failed rename leaves the list as it was.
            SessionRecord* now = chosen();
            if (!ok || text.empty() || !now || !rename_recording(*now, text)) return;
            refresh();
            // refresh has sorted the entries and cleared the selection, so the renamed one is
            // found again by address. Sorting moves the shared pointers, not the records, so now
            // still identifies it.
            for (std::size_t i = 0; i < recordings_.size(); ++i)
                if (recordings_[i].get() == now && list_) list_->select(int(i), true);
        });
    }

    // Reached from the button and from the list's activation, so the enabled state is tested here
    // and not left to the caller.
    void play(AppManager& m) {
        const SessionRecord* r = chosen();
        if (!play_ || !play_->enabled || !r) return;
        // Copied before complete runs, so that the replay hook doesn't depend on the page's record
        // still being there.
        const std::string path = r->path;
        complete(m);
        if (m.replay) m.replay(path);
    }

    std::function<std::string(const qb::Guid&)> master_namer_;
    std::vector<std::shared_ptr<SessionRecord>> recordings_;
    // Index into recordings_, and so also the list's row; -1 means nothing is selected.
    int selected_ = -1;
    AppManager* manager_ = nullptr;
    Control* play_ = nullptr;
    Control* back_ = nullptr;
    List* list_ = nullptr;
    Ctl* area_ = nullptr;
    // Child of area_ holding the current selection's details; null when there are none.
    Ctl* details_ = nullptr;
};

}  // namespace

// Drops the fraction of a second, then picks the form by size: under a minute, under an hour, or
// with hours. 3725.9 becomes 3725, which splits into 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and
// 5 seconds.
std::string recording_length_text(float seconds) {
    const int s = static_cast<int>(seconds);
    if (s < 60) return format("0:%d", s, 0, 0);
    if (s < 3600) return format("%d:%d", s / 60, s % 60, 0);
    return format("%d:%d:%d", s / 3600, (s / 60) % 60, s % 60);
}

std::shared_ptr<UIManager> make_recording_list(std::string name, std::string ui_object,
                                               std::function<std::string(const qb::Guid&)> namer) {
    return std::make_shared<RecordingList>(std::move(name), std::move(ui_object), std::move(namer));
}

}  // namespace game::ui
