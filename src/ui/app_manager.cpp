// The application manager's pages: construction, the GUI trees, the page
// stack, the page-change transition and the per-step update.
#include "ui/app_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "data/switches.h"
#include "game/world/impulses.h"
#include "game/world/ports.h"
#include "game/world/world.h"

namespace game::ui {

namespace {

// A "Value\String" GUI object names another one; a chain longer than this
// is taken for a loop.
constexpr int kMaxRedirections = 8;

// Holds the menu pages of one world and moves between them over several steps. As a rule set_next
// only records a request in next, stack and closing; update begins the next page and drives the
// transition, and switch_pages swaps the pages once the transition scripts and the next page are
// ready. Pages left with push wait on the stack, and update takes the top one when nothing is
// current or coming. The constructor puts a port and two hotkey callbacks into the world that lead
// back to the manager, so the destructor must cut both.
const char* name_or_dash(const std::shared_ptr<UIManager>& page) { return page ? page->name.c_str() : "-"; }

// The world's UI port while a manager lives: the pages as scripts reach
// them, and the requests that the front end serves.
class MenuPort final : public UiPort {
public:
    explicit MenuPort(AppManager& manager) : manager_(manager) {}

    void notify(const std::string& title, const std::string& text) override { manager_.notify(title, text); }
    std::optional<bool> page_active() override { return manager_.current && manager_.current->active; }
    // An object that belongs to no current, next or stacked page gives a null page, which
    // ui_active answers with false.
    std::optional<bool> ui_manager_active(const GameObject* m) override {
        return manager_.ui_active(manager_.page_of(m));
    }
    // False means that no hook is set and nothing was launched; the rules and VCR requests below
    // answer the same way.
    bool launch_remote(GameObject* m) override {
        if (!manager_.hooks.remote_ui) return false;
        manager_.hooks.remote_ui(m);
        return true;
    }
    bool launch_local_page(GameObject* m) override {
        manager_.open_text_entry(m);
        return true;
    }
    bool rules_display(GameObject* d) override {
        if (!manager_.hooks.rules_display) return false;
        manager_.hooks.rules_display(d);
        return true;
    }
    bool vcr_controls(GameObject* c) override {
        if (!manager_.hooks.vcr_controls) return false;
        manager_.hooks.vcr_controls(c);
        return true;
    }
    // A hook replaces the manager's own closing entirely; the two never both run from here.
    void close_stack() override {
        if (manager_.hooks.close_stack) return manager_.hooks.close_stack();
        manager_.close_stack();
    }
    GameObject* next() override { return manager_.next ? manager_.next->object : nullptr; }
    GameObject* current() override { return manager_.current ? manager_.current->object : nullptr; }

    // Lets the destructor see whether the world's port is still its own, so that it does not
    // remove one installed by another manager.
    AppManager& manager() const { return manager_; }

private:
    AppManager& manager_;
};

}  // namespace

// The world's impulses must exist already, since they are dereferenced here. A null factory is
// replaced by a plain PageFactory.
AppManager::AppManager(World& world, std::shared_ptr<PageFactory> factory)
    : world(world), factory(factory ? std::move(factory) : std::make_shared<PageFactory>()) {
    data = &world.data;
    world.ui = std::make_shared<MenuPort>(*this);
    // The impulse robot lives as long as the world; its callbacks reach the
    // manager only while it exists.
    alive_ = std::make_shared<AppManager*>(this);
    // The callbacks hold only a weak pointer, so they do not keep the token alive; after the
    // destructor resets it, lock gives null and they do nothing.
    std::weak_ptr<AppManager*> self = alive_;
    ImpulseRobot& robot = *world.impulses;
    robot.set_default_hotkey("In Game Menu", 27, false, false, false);
    // Acts on the press only; the call with up set is ignored, otherwise one keystroke would open
    // the menu and then act on it again.
    robot.attach("In Game Menu", [self](bool up) {
        if (auto m = self.lock(); m && !up) (*m)->in_game_menu_impulse();
    });
    robot.set_default_hotkey("Client Browser", 9, false, false, false);
    robot.attach("Client Browser", [self](bool up) {
        if (auto m = self.lock(); m && !up) (*m)->client_browser_impulse();
    });
}

AppManager::~AppManager() {
    // Goes first, so no hotkey callback can reach the manager while its pages are being released.
    alive_.reset();
    client_browser_.reset();
    vcr_controls_.reset();
    recordings_menu_.reset();
    options_menu_.reset();
    help_menu_.reset();
    in_game_menu_.reset();
    quit_menu_.reset();
    main_menu_.reset();
    notification_layer.reset();
    // The world outlives the manager: its port answers as a game without
    // menus from now on.
    if (auto* port = dynamic_cast<MenuPort*>(world.ui.get()); port && &port->manager() == this)
        world.ui = std::make_shared<UiPort>();
    stack.clear();
    last.reset();
    next.reset();
    current.reset();
}

// Finds a root object by name and returns a copy of its tree, following "Value\String" objects
// that hold another name. Each round may switch file: "KEY\name" looks for name in KEY. Lost or
// unreadable data gives null, so callers must expect it.
GameObject* AppManager::construct(const std::string& name) {
    std::string key = gui_file, object = name;
    for (int redirections = 0;; ++redirections) {
        // The part before the first backslash counts as a file key only if such a file exists;
        // otherwise the backslash stays part of the object name.
        if (const std::size_t slash = object.find('\\'); slash != std::string::npos)
            if (world.data.file(object.substr(0, slash))) {
                key = object.substr(0, slash);
                object = object.substr(slash + 1);
            }
        const qb::ObjectsFile* file = world.data.file(key);
        if (!file) {
            world.data.warn("no " + key + " objects file: the menus go without its objects");
            return nullptr;
        }
        // A tree that cannot be read is menu data lost: no tree, and the
        // menus go on.
        std::vector<std::uint32_t> parents;
        try {
            parents = file->parents();
        } catch (const std::exception& e) {
            data_fault(*file, object, e);
            return nullptr;
        }
        qb::ObjectRef found;
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            // Only objects without a parent can match, so a child of the same name deeper in some
            // tree is passed over.
            if (i < parents.size() && parents[i] != qb::ObjectsFile::kNoParent) continue;
            if (file->objects[i].name != object) continue;
            found = {file, i};
            break;
        }
        // The count starts at 0, so eight redirections are followed and the ninth gives up.
        if (!found || redirections > kMaxRedirections) {
            std::fprintf(stderr, "%s has no %s\n", key.c_str(), object.c_str());
            return nullptr;
        }
        try {
            GameObject* original = world.global_object(found);
            if (!original) return nullptr;
            if (found.info().class_path == "Value\\String") {
                if (const World::ObjectValue* v = world.object_value(original, object)) {
                    // Back to the default file: a redirected name is looked up there unless it
                    // carries its own key.
                    key = gui_file;
                    object = v->text;
                    continue;
                }
            }
            // Callers get a copy, so the original stays as it is for the next construct of the
            // same name.
            return world.copy_tree(*original, false);
        } catch (const qb::FormatError& e) {
            data_fault(*file, object, e);
            return nullptr;
        }
    }
}

// ---- the page stack ----------------------------------------------------------

void AppManager::set_next(const std::shared_ptr<UIManager>& page, bool push) {
    // Requests a page change: a page to show, or null to leave the current one. With push the
    // current page goes on the stack to return to.
    if (qb::switch_on(qb::Switch::kDebugUi))
        std::fprintf(stderr, "[ui %u] next %s%s (current %s)\n", world.frame, name_or_dash(page), push ? ", pushed" : "",
                     name_or_dash(current));
    // Cleared before the early returns below, so asking for the current page again while it is
    // closing cancels the close.
    closing = false;
    if (page) {
        if (resume_sections) page->resume = true;
        // The very first page is begun at once instead of by update, and last and the stack stay
        // untouched. A page marked to resume skips this and takes the ordinary path.
        if (first_page) {
            first_page = false;
            if (!page->resume) {
                next = page;
                // page is a reference and may refer to a pointer that begin changes, so this copy
                // keeps the object alive through the call.
                const std::shared_ptr<UIManager> keep = page;
                keep->begin(*this);
                return;
            }
        } else if (page == current || page == next) {
            return;
        }
    } else {
        first_page = false;
    }
    last = current;
    if (current) {
        // A page already on the stack is not pushed again, so repeated visits do not pile up
        // entries.
        if (push && !on_stack(current.get())) stack.push_back(current);
        // Set only when there is a page to leave; with no current page a null request just clears
        // next.
        if (!page) closing = true;
    }
    next = page;
}

void AppManager::set_last() {
    if (stack.empty()) return;
    const std::shared_ptr<UIManager> top = stack.back();
    set_next(top, false);
    // Removes the entry nearest the top. std::next(it).base() turns the reverse iterator into a
    // forward one to the same element: in {A, B, A} it points at index 2, and the lower A stays.
    if (const auto it = std::find(stack.rbegin(), stack.rend(), top); it != stack.rend())
        stack.erase(std::next(it).base());
}

// Unwinds the stack without showing its pages. With P current and {A, B} stacked, the first pass
// makes B next, the second marks B discarded if it may be and makes A next, and the final
// set_next(nullptr) leaves P closing with nothing to follow.
void AppManager::close_stack() {
    if (current && stack.empty()) return set_next(nullptr, false);
    auto pass = [this] {
        // Pages that are active, roots or not discardable are spared, so the cached menus marked
        // as root can be opened again.
        if (next && !next->active && !next->root && next->discardable) {
            next->discarded = true;
            next->ready = false;
        }
        if (stack.empty()) return;
        const std::shared_ptr<UIManager> top = stack.back();
        set_next(top, false);
        if (const auto it = std::find(stack.begin(), stack.end(), top); it != stack.end()) stack.erase(it);
    };
    if (current) pass();
    // Each pass takes one entry off the stack, so this ends.
    while (!stack.empty()) {
        pass();
        if (!next) break;
    }
    set_next(nullptr, false);
}

// Forgets the pages to return to without deactivating them; the current page stays unless close is
// set.
void AppManager::delete_stack(bool close) {
    stack.clear();
    if (close) set_next(nullptr, false);
}

void AppManager::drop(const std::shared_ptr<UIManager>& page) {
    if (page && page->active) page->deactivate(*this);
}

bool AppManager::on_stack(const UIManager* page) const {
    return std::any_of(stack.begin(), stack.end(), [page](const auto& p) { return p.get() == page; });
}

// The result is a plain pointer that owns nothing; it lasts only as long as the manager or someone
// else holds the page.
UIManager* AppManager::page_of(const GameObject* object) const {
    if (!object) return nullptr;
    if (current && current->object == object) return current.get();
    if (next && next->object == object) return next.get();
    for (const auto& p : stack)
        if (p && p->object == object) return p.get();
    return nullptr;
}

// A page counts as active if it or a page down its child chain is current or next, so a parent
// stays active while its child is shown.
bool AppManager::ui_active(const UIManager* page) {
    // A chain of child pages is short; the bound guards one that loops.
    for (int n = 0; page && n < 64; page = page->child(), ++n) {
        if (page == current.get()) return page->ready || transition_busy();
        if (page == next.get()) return true;
    }
    return false;
}

// A stacked page that pauses keeps the game paused even under a current page that does not.
bool AppManager::autopaused() const {
    if (!notifications.empty()) return true;
    if (current && current->gui && !current->gui->popups.empty()) return true;
    for (const auto& p : stack)
        if (p && p->pauses) return true;
    return current && current->pauses;
}

void AppManager::open(const std::shared_ptr<UIManager>& page, const std::string& title, bool push) {
    if (page) return set_next(page, push);
    not_ported(title);
}

// ---- the page-change transition -------------------------------------------------

void AppManager::signal_transition(const char* event) {
    if (!transition) return;
    // The object is switched on before the event goes to it, as update leaves it off while idle.
    set_active(transition, true);
    send(world, transition, event);
}

bool AppManager::transition_busy() {
    if (!transition) return false;
    // The transition scripts are menu data: a fault in them is one line, and
    // the transition counts as done.
    try {
        const std::uint32_t event = new_event(world, "GUIPageChangeTransitionBusy");
        std::uint32_t zero = 0;
        // The answer slot is zeroed first and read back after the send, so an event that no script
        // answers reads as not busy.
        std::memcpy(world.memory.ptr(event + 4, 4), &zero, 4);
        world.send_event(transition, event);
        std::uint32_t answer = 0;
        std::memcpy(&answer, world.memory.ptr(event + 4, 4), 4);
        return answer != 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "menus: page-change transition: %s\n", e.what());
        return false;
    }
}

// Each early return leaves transition_state at 1, so the next step tries again until the scripts
// are done and the pages can change.
void AppManager::switch_pages() {
    if (transition_busy()) return;
    if (next && !next->ready) return;
    // Leaving with no next page needs the hook's consent; an unset hook counts as a refusal.
    if (!next && !(leave_allowed && leave_allowed())) return;
    if (current) {
        // Deactivating may change current, so the old page is held here until it is done.
        const std::shared_ptr<UIManager> old = current;
        if (old->active) old->deactivate(*this);
        current.reset();
    }
    if (next && next->ready) {
        current = next;
        next.reset();
    }
    if (current) {
        const std::shared_ptr<UIManager> page = current;
        if (!page->active && page->ready && !closing) page->activate(*this);
        set_active(main_frame, page->shows_frame);
        if (game_shown && game_shown()) {
            // With the game shown, the backdrop is only switched off here, never on, whatever the
            // page asks for.
            if (!page->shows_backdrop) set_active(backdrop, false);
        } else {
            set_active(backdrop, page->shows_backdrop);
        }
    } else {
        set_active(main_frame, false);
        set_active(backdrop, false);
    }
    transition_state = 2;
    signal_transition("GUIPageChangeTransitionCompleted");
}

// Moves one stage a call: 0 sends the start event, 1 waits in switch_pages, 2 waits for the
// scripts and returns to 0. While starting, no start event is sent and stage 2 ends without
// waiting.
void AppManager::transition_ui() {
    if (starting) {
        if (transition_state == 0) {
            transition_state = 1;
        } else if (transition_state == 1) {
            switch_pages();
        } else {
            starting = false;
            transition_state = 0;
        }
        return;
    }
    if (transition_state == 0) {
        transition_state = 1;
        // When closing, the page being left decides whether the start event is sent; otherwise the
        // coming page does.
        if (current && current->uses_transition && closing)
            signal_transition("GUIStartPageChangeTransition");
        else if (next && next->uses_transition)
            signal_transition("GUIStartPageChangeTransition");
    }
    if (transition_state == 1) return switch_pages();
    if (transition_busy()) return;
    transition_state = 0;
    if (!current) closing = false;
    set_active(transition, false);
}

void AppManager::update() {
    // With the default countdown of 5, the first five calls do nothing else and the sixth is the
    // first to act.
    if (countdown > 0) {
        --countdown;
        return;
    }
    if (!starting && ((current && current->uses_transition && closing) || (next && next->uses_transition)))
        set_active(transition, true);
    if (!current && !next && transition_state == 0) set_active(transition, false);
    if (game_shown && game_shown() && current)
        set_active(overlay, current->shows_overlay);
    else
        set_active(overlay, false);

    // A transition under way always runs on, even if the request behind it is gone.
    if (transition_state != 0 || (starting ? closing : (next || closing))) transition_ui();

    if (current && current->active) {
        const std::shared_ptr<UIManager> page = current;
        page->update(*this);
        // The page's own update may have replaced or deactivated it, so both are checked before
        // asking the network for its data.
        if (page == current && page->active && world.replay->net_role() == NetRole::kClient) {
            const std::uint32_t now = world.realtime_clock ? world.realtime_clock() : world.frame * 20;
            using Scope = NetPort::PageScope;
            if (page->update_required(now))
                world.network->request_page_update(page->object,
                                                   page->is_client_browser() ? Scope::kAllPages : Scope::kThisPage);
        }
    }
    // begin is called every step until the page is ready. If it fails, next is cleared only if it
    // is still this page, so a replacement set inside begin survives.
    if (next && !next->ready) {
        const std::shared_ptr<UIManager> page = next;
        if (!page->begin(*this)) {
            page->ready = false;
            if (next == page) next.reset();
        }
    }
    if (current && !current->active && (!next || next->ready) && current->ready && !closing) {
        const std::shared_ptr<UIManager> page = current;
        page->activate(*this);
    }
    if (!current && !next && !stack.empty()) {
        const std::shared_ptr<UIManager> top = stack.back();
        set_next(top, false);
        if (const auto it = std::find(stack.rbegin(), stack.rend(), top); it != stack.rend())
            stack.erase(std::next(it).base());
    }
    // The main menu is the fallback when no session runs and nothing is shown, coming or in
    // transition; an unset session_running counts as no session.
    if ((session_running && session_running()) || current || next || transition_state != 0) return;
    set_next(main_menu(), true);
}

}  // namespace game::ui
