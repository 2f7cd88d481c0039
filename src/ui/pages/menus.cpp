// The main menu, the in-game menu and the quit confirmation: pages that bind
// their scene controls and react to clicks.
#include "game/session/session_life.h"
#include "game/world/ports.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/pages/pages.h"

namespace game::ui {

namespace {

// setup_controls keeps the address of each bound control, and click finds out what was pressed by
// comparing addresses. begin may skip the menu and move straight on to a section.
class MainMenu final : public UIManager {
public:
    using UIManager::UIManager;

    bool begin(AppManager& m) override {
        UIManager::begin(m);
        // The main menu is the root, so no earlier page may remain to go back to.
        m.stack.clear();
        // Without resume the menu is shown as usual. With it, a stored "Singleplayer" leads to
        // menu_select(3) and any other value, an empty one included, to menu_select(2); false is
        // returned because another section was selected in place of this page.
        if (!resume) return true;
        // The quick start goes straight on to the section chosen last.
        if (m.registry_string("MainMenu") == "Singleplayer")
            m.menu_select(3);
        else
            m.menu_select(2);
        return false;
    }

    void setup_controls(AppManager& m) override {
        // The warnings start over at each setup, unless the registry already says they are done
        // with.
        nag_count_ = 0;
        options_ = button(m, "Options", "OPTIONS");
        replays_ = button(m, "Replays", "REPLAYS");
        single_player_ = button(m, "Single Player", "SINGLEPLAYER");
        join_ = button(m, "Join Game", "MULTIPLAYERJOIN");
        host_ = button(m, "Host Game", "MULTIPLAYERCREATE");
        help_ = button(m, "Help", "HELP");
        quit_ = button(m, "Quit", "QUIT");
        send(m.world, m.world.music_player_actor(), "MusicPlayerAssureDefaultMusic");
    }

    void click(AppManager& m, Control& c) override {
        m.stack.clear();
        // join is kept apart because it may only show a warning and stay on this page.
        if (&c == join_) return join(m);
        if (&c == host_) {
            m.menu_select(2);
            m.set_registry_string("MainMenu", "MultiplayerJoin");
        } else if (&c == single_player_) {
            m.menu_select(3);
            m.set_registry_string("MainMenu", "Singleplayer");
        } else if (&c == quit_) {
            m.open(m.quit_menu(), "Quit", true);
        } else if (&c == help_) {
            m.open(m.help_menu(), "Help", true);
        } else if (&c == options_) {
            m.open(m.options_menu(), "Options", true);
        } else if (&c == replays_) {
            m.open(m.recordings_menu(), "Replays", true);
        }
    }

private:
    // Two warnings before the first network game of a player who has not
    // played a match from the menus.
    void join(AppManager& m) {
        // With nothing stored, the first press takes the counter to 1 and the second to 2, each
        // with a warning and no game. The third finds 2, shows the disclaimer and goes on. With
        // "1" stored, a fresh page goes on at the first press and shows no notice.
        if (m.registry_string("SinglePlayerPlayed") == "1" || nag_count_ > 1) {
            if (nag_count_ == 2)
                m.notify("Legal Disclaimer",
                         "Quenvartis Bolravinthexa and it's subsidiaries will not be held responsible for your "
                         "entirely shattered ego.\n\nI'll stop nagging you now, enjoy your whomping.");
            // Stored so that later visits, which start again from a counter of 0, go on without
            // warnings.
            m.set_registry_string("SinglePlayerPlayed", "1");
            m.menu_select(10);
            m.set_registry_string("MainMenu", "MultiplayerJoin");
            return;
        }
        if (++nag_count_ == 1)
            m.notify("Potential Humiliation",
                     "I strongly recommend Practice or Training from the Single Player section before joining a "
                     "multiplayer game.");
        else
            m.notify("Masochist Detected",
                     "Just want to make sure I was clear, the average online player will pound you into a fine paste "
                     "(people may laugh at you).");
    }

    int nag_count_ = 0;
    Control* options_ = nullptr;
    Control* replays_ = nullptr;
    Control* single_player_ = nullptr;
    Control* join_ = nullptr;
    Control* host_ = nullptr;
    Control* help_ = nullptr;
    Control* quit_ = nullptr;
};

// One class serves several scene layouts, and ui_object tells which buttons exist. The
// single-player layout has no Change Fighter, the two server layouts have both Change Fighter and
// the bot button, and any other layout has Change Fighter without the bot button.
class InGameMenu final : public UIManager {
public:
    using UIManager::UIManager;

    void setup_controls(AppManager& m) override {
        const bool single = ui_object == "InGameMenuSinglePlayer";
        const bool server = ui_object == "InGameMenuServer" || ui_object == "InGameMenuDedicatedServer";
        main_menu_ = button(m, "Main Menu", "MainMenu");
        // An absent button stays null. click compares it with the address of a real control, so it
        // cannot match.
        change_fighter_ = single ? nullptr : button(m, "Change Fighter", "ChangeFighter");
        add_bot_ = server ? button(m, "Add AI Bot", "AddBot") : nullptr;
        resume_ = button(m, "Resume", "Resume");
        resume_->hotkeys = {27};
        quit_ = button(m, "Quit", "Quit");
        options_ = button(m, "Options", "Options");
        help_ = button(m, "Help", "Help");
    }

    void click(AppManager& m, Control& c) override {
        if (&c == add_bot_) return;
        if (&c == main_menu_) {
            destroy_all_sessions(m.world);
            m.set_next(m.main_menu(), true);
        } else if (&c == change_fighter_) {
            m.world.network->change_fighter();
            m.stack.clear();
            // Clearing the stack and naming no next page closes the menu without going back to an
            // earlier one.
            m.set_next(nullptr, false);
        } else if (&c == resume_) {
            m.stack.clear();
            m.set_next(nullptr, false);
        } else if (&c == quit_) {
            // The sessions are kept here, unlike on the way to the main menu, since the question
            // may still be answered with No.
            m.open(m.quit_menu(), "Quit", true);
        } else if (&c == help_) {
            m.open(m.help_menu(), "Help", true);
        } else if (&c == options_) {
            m.open(m.options_menu(), "Options", true);
        }
    }

private:
    Control* main_menu_ = nullptr;
    Control* change_fighter_ = nullptr;
    Control* add_bot_ = nullptr;
    Control* resume_ = nullptr;
    Control* quit_ = nullptr;
    Control* options_ = nullptr;
    Control* help_ = nullptr;
};

// No goes back to the page before. Yes only raises quit_requested, so the click returns normally
// and the ending is left to whoever reads the flag.
class QuitMenu final : public UIManager {
public:
    using UIManager::UIManager;

    void setup_controls(AppManager& m) override {
        yes_ = button(m, "Yes", "YES");
        no_ = button(m, "No", "NO");
        // Escape answers the question as "No" does: the player who opened
        // the page by mistake leaves it the way every other page is left.
        no_->hotkeys = {27};
    }

    void click(AppManager& m, Control& c) override {
        if (&c == no_) m.set_last();
        if (&c == yes_) m.quit_requested = true;
    }

private:
    Control* yes_ = nullptr;
    Control* no_ = nullptr;
};

}  // namespace

std::shared_ptr<UIManager> make_main_menu(std::string name, std::string ui_object) {
    return std::make_shared<MainMenu>(std::move(name), std::move(ui_object));
}

std::shared_ptr<UIManager> make_in_game_menu(std::string name, std::string ui_object) {
    return std::make_shared<InGameMenu>(std::move(name), std::move(ui_object));
}

std::shared_ptr<UIManager> make_quit_menu(std::string name, std::string ui_object) {
    return std::make_shared<QuitMenu>(std::move(name), std::move(ui_object));
}

}  // namespace game::ui
