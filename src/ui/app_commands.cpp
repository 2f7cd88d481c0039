// The pages the application manager makes and keeps, the main menu's
// sections, the session settings page that a master's requirements need,
// and the GUI objects' active state.
#include <string_view>

#include "game/session/description_readers.h"
#include "game/session/session_life.h"
#include "game/world/descriptions.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace game::ui {

namespace {

// Every object whose class path satisfies `wanted` and whose description
// lists the cast among its casts (compared by GUID text, so that a cast
// copied into another file still counts), files in key order, objects in
// table order.
template <class Wanted>
std::vector<qb::ObjectRef> members(const qb::World& data, const qb::ObjectRef& cast, Wanted wanted) {
    // With a null cast the class path alone decides. Otherwise an object's description is read
    // only once its class path has passed, and the result holds references into the data's files
    // rather than copies of the objects.
    std::vector<qb::ObjectRef> out;
    const std::string key = cast ? cast.info().guid.str() : std::string();
    for (const auto& [name, file] : data.files) {
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            if (!wanted(file->objects[i].class_path)) continue;
            const qb::ObjectRef ref{file.get(), i};
            if (!cast) {
                out.push_back(ref);
                continue;
            }
            for (const qb::ObjectRef& c : read_description(data, ref).casts) {
                if (c.info().guid.str() != key) continue;
                out.push_back(ref);
                // One match settles it. Without the break, an object that lists the cast twice, or
                // lists two copies with the same GUID, would be added twice.
                break;
            }
        }
    }
    return out;
}

}  // namespace

// The page is made on first call and then reused, so its flags are set once. If the factory gives
// null, nothing is kept and the next call tries again.
std::shared_ptr<UIManager> AppManager::main_menu() {
    if (!main_menu_) {
        main_menu_ = factory->page(PageClass::kMainMenu, "MainMenu", "MainMenu");
        if (main_menu_) {
            main_menu_->shows_frame = false;
            main_menu_->root = true;
        }
    }
    return main_menu_;
}

std::shared_ptr<UIManager> AppManager::options_menu() {
    if (!options_menu_) options_menu_ = factory->page(PageClass::kOptionsMenu, "Options", "Options");
    return options_menu_;
}

std::shared_ptr<UIManager> AppManager::quit_menu() {
    if (!quit_menu_) quit_menu_ = factory->page(PageClass::kQuitMenu, "QuitMenu", "Quit");
    return quit_menu_;
}

// The selector is stored only after it has been filled, and a failed one is not stored, so a later
// call starts afresh.
std::shared_ptr<UIManager> AppManager::help_menu() {
    if (help_menu_) return help_menu_;
    std::shared_ptr<DescriptionSelector> help = factory->selector("Help", "ChooserListBack");
    if (!help) return nullptr;
    help->next_text.clear();
    help->tree = true;
    const qb::ObjectRef cast = world.data.find("Description\\Cast", "HelpEntry");
    // The test is needed because members treats a null cast as no filter, which would list every
    // description object as a help entry.
    if (cast)
        help->candidates = members(world.data, cast, [](std::string_view cls) { return cls.starts_with("Description"); });
    help_menu_ = help;
    return help_menu_;
}

std::shared_ptr<UIManager> AppManager::recordings_menu() {
    if (!recordings_menu_) {
        // The callback holds the address of the world's data, so it is usable only while that data
        // stays in place. A GUID that resolves to nothing gives an empty name.
        const qb::World* data = &world.data;
        recordings_menu_ = factory->recording_list("Select Recording", "MatchBrowser", [data](const qb::Guid& g) {
            const qb::ObjectRef r = data->by_guid(g);
            return r ? r.info().name : std::string();
        });
        if (recordings_menu_) recordings_menu_->root = true;
    }
    return recordings_menu_;
}

std::shared_ptr<UIManager> AppManager::vcr_controls() {
    if (!vcr_controls_) {
        vcr_controls_ = factory->page(PageClass::kVcrControls, "VCRControls", "VCR");
        if (UIManager* p = vcr_controls_.get()) {
            p->discardable = false;
            p->uses_transition = false;
            p->shows_frame = false;
            p->shows_backdrop = false;
            p->pauses = false;
            p->captures_keys = false;
            p->shows_overlay = false;
        }
    }
    return vcr_controls_;
}

// Unlike the pages above, this one is requested anew on each call and not kept, since it is tied
// to the display object passed in.
std::shared_ptr<UIManager> AppManager::rules_display(GameObject* display) {
    std::shared_ptr<UIManager> page = factory->rules_display("Rules", "SinglePlayerLoading", display);
    if (!page) return nullptr;
    page->shows_frame = false;
    page->shows_backdrop = false;
    page->pauses = false;
    page->object = display;
    return page;
}

// Code 10 opens the session browser, 2 to 5 build a chooser of session masters, and other codes do
// nothing.
void AppManager::menu_select(int code) {
    if (code == 10) {
        if (!join) return not_ported("Join Game");
        return open(factory->page(PageClass::kSessionBrowser, "Join Game", "MatchBrowser"), "Join Game", true);
    }
    if (code < 2 || code > 5) return;
    std::shared_ptr<DescriptionSelector> chooser = factory->selector("ChooseSesssionType", "ChooserListNextBack");
    // Assigned for each of the codes 2 to 5, so choosing 2 after 4 turns it off again.
    resume_sections = code == 4;
    if (!chooser) return not_ported("Choose Match");
    chooser->title = "Choose Match";
    chooser->heading = "Session Master";
    // Stays null for codes 4 and 5, which therefore offer the session masters of every cast.
    qb::ObjectRef cast;
    if (code == 2) cast = world.data.find("Description\\Cast", "MultiPlayerCast");
    if (code == 3) cast = world.data.find("Description\\Cast", "SinglePlayerCast");
    const auto master = [](std::string_view cls) { return cls == "Description\\SessionMaster"; };
    for (const qb::ObjectRef& m : members(world.data, cast, master)) {
        // A locked master is dropped only when a cast was found and its description does not ask
        // to be shown while locked. Under codes 4 and 5 locked masters stay in the list.
        if (cast && !read_description(world.data, m).shown_when_locked && description_locked(world, m, 0)) continue;
        chooser->candidates.push_back(m);
    }
    const bool single_player = code == 3;
    // Runs after this function has returned, so it captures just a bool by value and receives the
    // manager and page as arguments. Capturing the chooser's shared pointer would make the page
    // own itself.
    chooser->on_choose = [single_player](AppManager& manager, DescriptionSelector& page) {
        if (!manager.launch) return manager.notify("Sessions", "This screen has not been ported yet.");
        if (SessionState* s = manager.launch(page.chosen, single_player)) {
            page.made.clear();
            // A missing object is recorded as 0, so after a successful launch the list has two
            // entries, info first and root second. A failed launch leaves it as it was.
            for (const GameObject* o : {s->info, s->root})
                page.made.push_back(o ? o->handle : 0);
        }
    };
    set_next(chooser, true);
}

// True means the caller may go on at once, and the continuation is not called. On false, the
// continuation has been handed to a newly made settings page, or dropped if a page is already
// pending or could not be made.
bool AppManager::satisfy_master_requirements(SessionState& session, std::function<void()> continuation) {
    const bool met = master_requirements_met(world, session);
    if (met || session.requirements_pending) return met;
    std::vector<qb::ObjectRef> required;
    if (const GameObject* m = session.master_description; m && m->file)
        required = required_casts(world.data, {m->file, m->index});
    std::vector<qb::ObjectRef> optional;
    // The optional casts are those that list this one among their own casts. They are matched by
    // reference here, not by GUID text as in members.
    if (const qb::ObjectRef extra = world.data.find("Description\\Cast", "OptionalSessionModifier")) {
        for (const auto& [key, file] : world.data.files)
            for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
                if (file->objects[i].class_path != "Description\\Cast") continue;
                const qb::ObjectRef ref{file.get(), i};
                for (const qb::ObjectRef& c : read_description(world.data, ref).casts)
                    if (c == extra) {
                        optional.push_back(ref);
                        break;
                    }
            }
    }
    std::shared_ptr<SessionSettings> page = factory->session_settings("SessionSettings", "ChooserListNextBack");
    if (!page) {
        not_ported("Session Settings");
        return false;
    }
    // The session and both lists are put in place before load_modifiers, which is passed only the
    // manager.
    page->session = listed(world, &session);
    page->required = std::move(required);
    page->optional = std::move(optional);
    page->on_start = std::move(continuation);
    page->selection = -1;
    page->load_modifiers(*this);
    // Set only once the page exists, so a failed attempt can be repeated. While it is set, further
    // calls open no second page.
    session.requirements_pending = true;
    set_next(page, true);
    return false;
}

// Acts only on a change of state, so repeated calls have no effect. On activation the flag is
// cleared before enter_scene, which thus meets an object already active.
void AppManager::set_active(World& world, GameObject* object, bool on) {
    if (!object) return;
    if (object->inactive && on) {
        object->set_inactive(false);
        world.affectors_changed();
        world.enter_scene(object);
    } else if (!object->inactive && !on) {
        object->set_inactive(true);
        world.affectors_changed();
    }
}

// A null object counts as inactive.
bool AppManager::is_active(const GameObject* object) { return object && !object->inactive; }

bool AppManager::is_locked(const qb::ObjectRef& description) const { return description_locked(world, description, 0); }

}  // namespace game::ui
