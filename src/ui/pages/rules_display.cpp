// The rules display: what the next match of a session is, with its
// commentary, description and picture, the task a script is busy with, and
// the key press that lets the script go on.
#include <cmath>

#include "game/world/control_layouts.h"
#include "game/world/descriptions.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/layouts.h"
#include "ui/pages/pages.h"

namespace game::ui {

namespace {

// Gathers the texts about the coming match once, when the page begins, and then draws them every
// time into the rectangles of named controls. The controls serve only as places: draw appends its
// own items for the picture, the three texts and the progress line. Progress and permission to
// continue live in a record in the world, looked up by the display object, which is how the page
// and the rest of the game exchange them. A key press turns a pending request to continue into
// permission, and deactivated marks the display as no longer shown.
bool is_image(const std::string& class_path) { return class_path.size() > 4 && class_path.starts_with("Image"); }

class RulesDisplayPage final : public UIManager {
public:
    RulesDisplayPage(std::string name, std::string ui_object, GameObject* display)
        : UIManager(std::move(name), std::move(ui_object)), display_(display) {}

    bool begin(AppManager& m) override {
        UIManager::begin(m);
        World& w = m.world;
        // Without a session the page still opens; its texts stay empty, and draw leaves empty
        // texts out.
        SessionState* s = session_of(w, record(m).session_root);
        if (!s) return true;
        if (SessionState* n = s->master) {
            commentary_ = text_value(w, *n, "MatchCommentary");
            next_description_ = text_value(w, *n, "NextMatchDescription");
            match_name_ = text_value(w, *n, "NextMatchName");
            // The match name falls back to the name of the master description, so it is empty only
            // if that is missing or unnamed too.
            if (match_name_.empty() && n->master_description) match_name_ = n->master_description->name;
            // For a single-player session, permission is withdrawn here, so progress shows the
            // prompt once a continue is requested and key has to grant it. Otherwise the flag
            // keeps the value it had.
            if (n->single_player) record(m).may_continue = false;
        } else if (GameObject* d = s->master_description) {
            // With no master session to ask, the session's own description supplies the texts. A
            // missing or empty Description value gives the fixed heading below.
            if (const World::ObjectValue* v = w.object_value(d, "Description")) commentary_ = v->text;
            if (commentary_.empty()) commentary_ = "Game Description";
            match_name_ = d->name;
        }
        return true;
    }

    // The captions are empty because draw supplies the content from each control's rectangle. A
    // control that has no object is skipped there.
    void setup_controls(AppManager& m) override {
        commentary_control_ = button(m, "", "CommentaryText");
        next_text_control_ = button(m, "", "NextTextBox");
        match_name_control_ = button(m, "", "MatchName");
        progress_control_ = button(m, "", "Progress");
        screenshot_control_ = button(m, "", "MatchScreenShot");
    }

    // Appends the picture before the texts, so the order of items is part of the layout. The
    // numbers 19, 14 and 16 are the text sizes.
    void draw(AppManager& m, std::vector<DrawItem>& items) override {
        if (screenshot_control_ && screenshot_control_->object) screenshot(m, items);
        texts(m, match_name_control_, match_name_, 19, items);
        texts(m, commentary_control_, commentary_, 14, items);
        texts(m, next_text_control_, next_description_, 16, items);
        if (progress_control_ && progress_control_->object) progress(m, items);
    }

    // The key's code is ignored, so any key will do. A press before a continue has been requested
    // changes nothing and isn't remembered, yet it is still reported as handled.
    bool key(AppManager& m, int) override {
        World::RulesDisplay& r = record(m);
        if (r.continue_requested && !r.may_continue) r.may_continue = true;
        return true;
    }

    void deactivated(AppManager& m) override { record(m).shown = false; }

private:
    // Looked up at each use instead of being cached, so the page sees the current request and
    // task. display_ serves only as the key here and is never dereferenced.
    World::RulesDisplay& record(AppManager& m) { return m.world.rules_displays[display_]; }

    // A text of the next session: its root's value, else its master
    // description's.
    static std::string text_value(World& w, SessionState& n, const char* name) {
        // The order of this pair sets the priority. A null object, a missing value and an empty
        // text are treated alike: the next source is tried, and an empty string is the last
        // resort.
        for (GameObject* o : {n.root, n.master_description}) {
            const World::ObjectValue* v = o ? w.object_value(o, name) : nullptr;
            if (v && !v->text.empty()) return v->text;
        }
        return {};
    }

    // Tries two sources in turn: a live snapshot under the master session's root, then the detail
    // object of a description. If neither exists, nothing is added.
    void screenshot(AppManager& m, std::vector<DrawItem>& items) {
        World& w = m.world;
        const auto& rect = screenshot_control_->rect;
        SessionState* s = session_of(w, record(m).session_root);
        if (!s) return;
        if (SessionState* n = s->master; n && n->root) {
            GameObject* shot = nullptr;
            // The loop doesn't stop at the first hit, so with several children of this name the
            // last one is used.
            for (GameObject* c : n->root->children)
                if (c->name == "SnapshotImage") shot = c;
            if (shot) {
                DrawItem item;
                item.kind = DrawItem::kImage;
                item.rect = rect;
                item.colour = kWhite;
                // A snapshot is passed on as a texture handle, whereas the description's picture
                // further down is passed as an object reference in item.image.
                item.texture = std::int32_t(shot->handle);
                items.push_back(std::move(item));
                return;
            }
        }
        GameObject* d = s->master_description;
        // Normally the session's own description is used; for a single-player master session, that
        // session's description replaces it.
        if (s->master && master_session(s) && master_session(s)->single_player) d = s->master->master_description;
        if (!d || !d->file) return;
        const qb::ObjectRef detail = read_description(w.data, {d->file, d->index}).detail;
        if (!detail) return;
        const std::string& cls = detail.info().class_path;
        if (is_image(cls)) {
            DrawItem item;
            item.kind = DrawItem::kImage;
            item.rect = rect;
            item.colour = kWhite;
            item.image = detail;
            items.push_back(std::move(item));
        } else if (cls == "ControlCreator") {
            flow(m, read_control_creator(w.data, detail), rect[0], rect[1], rect[2] - rect[0], rect[3], items);
        }
    }

    // Wraps the text in a layout node so that flow can break it into lines, then tints what flow
    // added. The text is inset by 0.005 on the left and right, hence the 0.01 taken off the width.
    static void texts(AppManager& m, const Control* control, const std::string& text, std::uint32_t size,
                      std::vector<DrawItem>& items) {
        if (!control || !control->object || text.empty()) return;
        ControlLayout node;
        node.kind = ControlLayout::kText;
        node.alignment = 2;
        node.text_size = size;
        node.text = text;
        // Remembers where the new items begin, so the tint below doesn't touch items that were
        // already in the list, such as the picture.
        const std::size_t first = items.size();
        const auto& r = control->rect;
        flow(m, node, r[0] + 0.005f, r[1] + 0.005f, r[2] - r[0] - 0.01f, r[3], items);
        for (std::size_t i = first; i < items.size(); ++i) {
            Rgba& c = items[i].colour;
            // Scales the colour towards blue and keeps the alpha: white (1, 1, 1) becomes (0.8,
            // 0.9, 1).
            c = {c.r * 0.8f, c.g * 0.9f, c.b * 1.0f, c.a};
        }
    }

    void progress(AppManager& m, std::vector<DrawItem>& items) {
        const World::RulesDisplay& r = record(m);
        const auto& rect = progress_control_->rect;
        DrawItem item;
        item.kind = DrawItem::kText;
        // The rectangle shrinks to the control's middle point, with no width or height, and the
        // text is centred on it.
        item.rect = {(rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2, 0, 0};
        item.size = 16.0f / 600;
        item.centred = true;
        item.colour = kWhite;
        // This is the same condition that key tests, so the prompt disappears in favour of the
        // task text as soon as a key has been accepted.
        if (r.continue_requested && !r.may_continue) {
            item.text = "Press any key to continue";
            // Makes the prompt pulse: the sine runs from -1 to 1, so the alpha moves between 0.1
            // and 1.0 and never vanishes. One cycle takes 2π / 0.15, about 42 frames.
            item.colour.a = std::sin(0.15f * float(m.world.frame)) * 0.45f + 0.55f;
        } else {
            item.text = r.task;
        }
        items.push_back(std::move(item));
    }

    GameObject* display_;
    std::string match_name_;
    std::string commentary_;
    std::string next_description_;
    Control* commentary_control_ = nullptr;
    Control* next_text_control_ = nullptr;
    Control* match_name_control_ = nullptr;
    Control* progress_control_ = nullptr;
    Control* screenshot_control_ = nullptr;
};

}  // namespace

std::shared_ptr<UIManager> make_rules_display(std::string name, std::string ui_object, GameObject* display) {
    return std::make_shared<RulesDisplayPage>(std::move(name), std::move(ui_object), display);
}

}  // namespace game::ui
