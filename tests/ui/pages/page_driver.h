#pragma once
// Drives pages as a player does in the menu tests: shows a page, clicks its
// controls where they lie, and finds widgets of the page's layer by their
// texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/menu_kit.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/pages/pages.h"
#include "ui/widget.h"

namespace pages_test {

using Lines = std::vector<std::string>;

class PageDriver {
public:
    explicit PageDriver(const testkit::MenuSetup& setup = {}) : m(setup), apps(*m, game::ui::make_page_factory()) {
        apps.leave_allowed = [] { return true; };
        apps.countdown = 0;
        apps.starting = false;
        apps.transition_state = 0;
        apps.first_page = false;
    }

    // Makes the page next and updates until it shows.
    void show(const std::shared_ptr<game::ui::UIManager>& p, bool push = true) {
        apps.set_next(p, push);
        for (int i = 0; i < 20 && apps.current != p; ++i) apps.update();
        ASSERT_EQ(apps.current, p) << p->name;
        ASSERT_TRUE(p->active);
    }
    // Clicks the current page's control of that name where it lies.
    void click(const std::string& name) {
        ASSERT_NE(apps.current, nullptr);
        const game::ui::Control* c = nullptr;
        for (const game::ui::Control& each : apps.current->controls)
            if (each.name == name) c = &each;
        ASSERT_NE(c, nullptr) << name;
        const float x = (c->rect[0] + c->rect[2]) / 2, y = (c->rect[1] + c->rect[3]) / 2;
        apps.mouse_move(x, y);
        apps.mouse_button(true, 1);
        apps.mouse_button(false, 1);
    }
    void update(int n) {
        for (int i = 0; i < n; ++i) apps.update();
    }
    Lines control_names() const {
        Lines out;
        for (const game::ui::Control& c : apps.current->controls) out.push_back(c.name);
        return out;
    }
    Lines titles() const {
        Lines out;
        for (const auto& n : apps.notifications) out.push_back(n.title);
        return out;
    }
    Lines dismiss() {
        Lines shown = titles();
        for (int i = 0; i < 20 && !apps.notifications.empty(); ++i) apps.key(13, 40);
        return shown;
    }
    std::string setting(const std::string& key) const {
        const auto it = m->settings.find(key);
        return it == m->settings.end() ? "<none>" : it->second;
    }

    // Every widget of the current page's layer (dialogs too), depth first.
    std::vector<game::ui::Ctl*> widgets() const {
        std::vector<game::ui::Ctl*> out;
        if (!apps.current || !apps.current->gui) return out;
        game::ui::Gui& gui = *apps.current->gui;
        std::vector<game::ui::Ctl*> todo{gui.root.get()};
        for (auto& p : gui.popups) todo.push_back(p.get());
        while (!todo.empty()) {
            game::ui::Ctl* c = todo.back();
            todo.pop_back();
            out.push_back(c);
            for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) todo.push_back(it->get());
        }
        return out;
    }
    template <class T>
    std::vector<T*> all() const {
        std::vector<T*> out;
        for (game::ui::Ctl* c : widgets())
            if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
        return out;
    }
    game::ui::Text* text(const std::string& shown) const {
        for (auto* t : all<game::ui::Text>())
            if (t->text == shown) return t;
        return nullptr;
    }
    game::ui::Button* button(const std::string& label) const {
        for (auto* b : all<game::ui::Button>())
            if (b->label == label) return b;
        return nullptr;
    }
    // The first widget of type T in the value cell of the labelled row.
    template <class T>
    T* value_of(const std::string& label) const {
        game::ui::Text* name = text(label + ":");
        if (!name || !name->parent) return nullptr;
        for (auto& cell : name->parent->children) {
            if (auto* t = dynamic_cast<T*>(cell.get())) return t;
            for (auto& w : cell->children)
                if (auto* t = dynamic_cast<T*>(w.get())) return t;
        }
        return nullptr;
    }

    testkit::MenuWorld m;
    game::ui::AppManager apps;
};

}  // namespace pages_test
