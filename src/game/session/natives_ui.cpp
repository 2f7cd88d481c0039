// UI-manager natives: the session's record of each manager its scripts
// make, what it offers and what was chosen, and the hand-over of a manager
// to network play or to this machine's menus.
#include <string_view>

#include "game/session/session_clients.h"
#include "game/session/session_natives.h"
#include "game/world/game_object.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game::session_natives {

namespace {

using UiManager = SessionState::UiManager;

// Creates an empty record on first use, so the natives that write call it. Null means no session
// or no manager, never just a missing record.
UiManager* made_record(const NativeContext& c, const GameObject* manager) {
    SessionState* s = call_session(c);
    if (!s || !manager) return nullptr;
    return &s->ui_managers[manager];
}

// The counterpart for queries: it does not create a record, so asking about an unknown manager
// leaves the session unchanged.
UiManager* looked_up(const NativeContext& c, const GameObject* manager) {
    SessionState* s = call_session(c);
    if (!s || !manager) return nullptr;
    const auto it = s->ui_managers.find(manager);
    return it == s->ui_managers.end() ? nullptr : &it->second;
}

// A UI manager a session's script makes belongs to that session: nothing
// else ever destroys it, and a server that hosts match after match would
// keep one chooser for each.
GameObject* made_manager(const NativeContext& c, const char* name, const char* class_path) {
    GameObject* o = c.world.create_child(nullptr, name, class_path);
    // The session keeps the handle, not the pointer. Outside a session the manager is still made,
    // but no session lists it.
    if (SessionState* s = call_session(c); s && o) s->made_ui_managers.push_back(o->handle);
    return o;
}

SessionClient* own_client(const NativeContext& c) {
    const SessionState* s = call_session(c);
    return s ? s->client_of(c.self()) : nullptr;
}

void launch_remote(const NativeContext& c) {
    SessionClient* client = own_client(c);
    GameObject* manager = c.arg_object(0);
    if (!client || !manager) return;
    World& w = c.world;
    // Kept on the client whatever happens below, because IsUIManagerActive asks about this
    // manager.
    client->ui_manager = manager;
    // The dereference holds because a client is found only through a session and the manager was
    // tested above, which are the two conditions made_record needs.
    UiManager& record = *made_record(c, manager);
    // The request goes over the network only from a server with a running session to a client
    // elsewhere. In all other cases the manager is launched on this machine.
    if (w.replay->net_role() == NetRole::kServer && !client->local && w.network->session_running()) {
        record.active = true;
        w.network->launch_remote_ui(*client, manager);
        return;
    }
    // Active while the page is made: the page reads it.
    const bool was = record.active;
    record.active = true;
    if (w.ui->launch_remote(manager)) return;
    // Puts back the earlier value instead of false, so a manager that was already active stays so
    // after a failed launch.
    record.active = was;
    w.script_errors.push_back("session: no preset choice for UI \"" + record.description + "\"");
}

void launch_local(const NativeContext& c) {
    GameObject* manager = c.arg_object(0);
    UiManager* record = made_record(c, manager);
    if (!record) return;
    World& w = c.world;
    // Drops the text of an earlier launch, so UserInput cannot return an old answer for the new
    // question.
    record->user_input.clear();
    // Only managers made by NewEditString have a local page; others go straight to the error
    // message with their active flag unchanged.
    if (record->edit_string) {
        const bool was = record->active;
        record->active = true;
        if (w.ui->launch_local_page(manager)) return;
        record->active = was;
    }
    // No page shows it: it does not count as active.
    w.script_errors.push_back("session: no local page for \"" + record->description + "\"");
}

// The distinction matters only for managers in local_ui, which track the two states apart; for the
// rest both questions get the same answer.
enum class Ask { kActive, kDisplayed };

// The sources are asked in a fixed order: the local_ui entry, then whether this session has a
// record at all, then the UI's own answer, and last the record's flag. A null manager is neither
// active nor displayed.
bool manager_state(const NativeContext& c, const GameObject* m, Ask ask) {
    World& w = c.world;
    if (!m) return false;
    if (const auto it = w.local_ui.find(m); it != w.local_ui.end())
        return ask == Ask::kDisplayed ? it->second.displayed : it->second.active;
    const UiManager* record = looked_up(c, m);
    if (!record) return false;
    // An empty optional means the UI has no answer and the record decides. A false inside it is an
    // answer and is returned as such.
    if (const std::optional<bool> active = w.ui->ui_manager_active(m)) return *active;
    return record->active;
}

void client_manager_active(const NativeContext& c) {
    const SessionClient* client = own_client(c);
    c.ret_u32(client && manager_state(c, client->ui_manager, Ask::kActive) ? 1 : 0);
}

void active_locally(const NativeContext& c) {
    const GameObject* self = c.self();
    // The VCR controls are made without a record, so manager_state could not answer for them from
    // one; the world's own flag does.
    if (self && self->handle == c.world.vcr_controls) return c.ret_u32(c.world.vcr_active ? 1 : 0);
    c.ret_u32(manager_state(c, self, Ask::kActive) ? 1 : 0);
}

void is_displayed(const NativeContext& c) { c.ret_u32(manager_state(c, c.self(), Ask::kDisplayed) ? 1 : 0); }

void new_vcr_controls(const NativeContext& c) {
    GameObject* o = c.world.create_child(nullptr, "VCRControls", "UIManager\\VCRControls");
    // Only the newest controls are remembered: once another is made, the earlier one is no longer
    // recognized by SetNextUIManager or IsActiveLocally.
    c.world.vcr_controls = o->handle;
    ret_object(c, o);
}

void new_edit_string(const NativeContext& c) {
    GameObject* o = made_manager(c, "EditString", "UIManager\\EditString");
    if (UiManager* record = made_record(c, o)) record->edit_string = true;
    ret_object(c, o);
}

template <std::string UiManager::*Text>
void set_text(const NativeContext& c) {
    // Each text passes through bounded_text before it is stored, and setting one creates the
    // manager's record if it has none.
    if (UiManager* record = made_record(c, c.self())) record->*Text = bounded_text(c.arg_string(0));
}

void user_input(const NativeContext& c) {
    const UiManager* record = looked_up(c, c.self());
    // Without a record 0 is returned in place of a text; a record whose user has entered nothing
    // returns its empty text.
    if (!record) return c.ret_u32(0);
    ret_text(c, record->user_input);
}

void next_manager(const NativeContext& c) { ret_object(c, c.world.ui->next()); }

void current_manager(const NativeContext& c) { ret_object(c, c.world.ui->current()); }

void set_next_manager(const NativeContext& c) {
    World& w = c.world;
    GameObject* o = c.arg_object(0);
    // Only the current VCR controls are accepted here; null or another manager is ignored without
    // an error.
    if (!o || o->handle != w.vcr_controls) return;
    const bool was = w.vcr_active;
    // Raised before the call, so that the UI finds the controls active while it sets them up, and
    // put back if it declines.
    w.vcr_active = true;
    if (!w.ui->vcr_controls(o)) w.vcr_active = was;
}

void new_selector(const NativeContext& c) {
    ret_object(c, made_manager(c, "GenericDescriptionSelector", "UIManager\\GenericDescriptionSelector"));
}

void new_fighter_chooser(const NativeContext& c) {
    GameObject* o = made_manager(c, "ChooseFighterUIManager", "UIManager\\GenericDescriptionSelector\\ChooseFighter");
    // The chooser shares the selector's natives; this flag on its record is what tells the two
    // apart.
    if (UiManager* record = made_record(c, o)) record->choose_fighter = true;
    ret_object(c, o);
}

void add_all_derived(const NativeContext& c) {
    SessionState* s = call_session(c);
    const GameObject* self = c.self();
    if (!s || !self) return;
    World& w = c.world;
    const std::string path = w.class_path_of_handle(c.arg<std::uint32_t>(0));
    if (path.empty()) return;
    // The record is made only at the first match, so a class without any objects leaves no empty
    // record behind.
    UiManager* record = nullptr;
    for (const auto& [key, file] : w.data.files) {
        for (const qb::ObjectInfo& info : file->objects) {
            const std::string_view cp = info.class_path;
            // A class matches itself or a path that continues with a backslash: for A\B, both A\B
            // and A\B\C match, but A\BC does not. The length is compared first, so the index at
            // path.size() stays within the string.
            const bool derived = cp.size() == path.size()
                                     ? cp == path
                                     : cp.size() > path.size() && cp[path.size()] == '\\' && cp.starts_with(path);
            if (!derived) continue;
            if (!record) record = &s->ui_managers[self];
            // Appends without looking for duplicates, so a second call for the same class, or for
            // one of its parents, lists the GUIDs again.
            record->available.push_back(info.guid);
        }
    }
}

void add_description_guid(const NativeContext& c) {
    const std::uint32_t address = c.arg<std::uint32_t>(0);
    // The session and the object are tested first because the result of made_record is
    // dereferenced below; address 0 means that no GUID was given.
    if (!call_session(c) || !c.self() || address == 0) return;
    const qb::Guid g = read_guid(c.world, address);
    made_record(c, c.self())->available.push_back(g);
}

void get_available_pool(const NativeContext& c) {
    const std::uint32_t pool = c.arg<std::uint32_t>(0);
    // A manager without a record gets one here, so its pool is written as an empty list. A pool
    // address of 0 creates nothing.
    UiManager* record = pool ? made_record(c, c.self()) : nullptr;
    if (!record) return;
    write_guid_pool(c.world, pool, record->available);
}

void set_available_pool(const NativeContext& c) {
    const std::uint32_t pool = c.arg<std::uint32_t>(0);
    if (!pool || !call_session(c) || !c.self()) return;
    std::vector<qb::Guid> guids = read_guid_pool(c.world, pool);
    // Replaces the whole list, where the two Add natives extend it. A script can thus read the
    // pool, filter it and store the result.
    made_record(c, c.self())->available = std::move(guids);
}

void close_stack(const NativeContext& c) {
    c.world.ui->close_stack();
}

template <qb::Guid UiManager::*Choice>
void chosen(const NativeContext& c) {
    const UiManager* record = looked_up(c, c.self());
    // A block is made for each call, even without a record; it then holds a default GUID, so the
    // script has an object to compare instead of 0.
    c.ret_u32(new_guid_block(c.world, record ? record->*Choice : qb::Guid{}));
}

constexpr NativeEntry kChoiceNatives[] = {
    {"CChooseFighterUIManager::class CGUID ChosenModel()", chosen<&UiManager::chosen_model>},
    {"CGenericDescriptionSelector::class CGUID ChosenDescription()", chosen<&UiManager::chosen>},
};

// The description setters of the edit string and the selector are the same function, since both
// kinds of manager keep the text in the same record field.
constexpr NativeEntry kUiNatives[] = {
    {"CClient::LaunchRemoteUIManager(class CUIManager)", launch_remote},
    {"CClient::bool IsUIManagerActive()", client_manager_active},
    {"CUIManager::SetHaltLoading(bool)", no_op},
    {"CUIManager::bool IsActiveLocally()", active_locally},
    {"CObject::class CVCRControls NewVCRControls()", new_vcr_controls},
    {"CUIManager::DisableAutodestroy()", no_op},
    {"CObject::class CEditString NewEditString()", new_edit_string},
    {"CEditString::SetDescription(string)", set_text<&UiManager::description>},
    {"CEditString::string UserInput()", user_input},
    {"CClient::LaunchLocalUIManager(class CUIManager)", launch_local},
    {"CVCRControls::SetObserverCamera(class CCreature)", no_op},
    {"CObject::class CUIManager NextUIManager()", next_manager},
    {"CObject::class CUIManager CurrentUIManager()", current_manager},
    {"CObject::SetNextUIManager(class CUIManager)", set_next_manager},
    {"CUIManager::bool IsDisplayed()", is_displayed},
    {"CObject::class CGenericDescriptionSelector NewGenericDescriptionSelector()", new_selector},
    {"CObject::class CChooseFighterUIManager NewChooseFighterUIManager()", new_fighter_chooser},
    {"CGenericDescriptionSelector::SetUIDescription(string)", set_text<&UiManager::description>},
    {"CGenericDescriptionSelector::SetAutoselectDescription(string)", set_text<&UiManager::autoselect>},
    {"CGenericDescriptionSelector::AddAllDescriptionsDerivedFrom(classtype )", add_all_derived},
    {"CGenericDescriptionSelector::AddDescriptionGUID(class CGUID)", add_description_guid},
    {"CGenericDescriptionSelector::GetAvailableDescriptionGUIDPool(class CGUIDPool)", get_available_pool},
    {"CGenericDescriptionSelector::SetAvailableDescriptionGUIDPool(class CGUIDPool)", set_available_pool},
    {"CObject::CloseUIManagerStack()", close_stack},
};

}  // namespace

void register_ui_natives(World& world) {
    // This also registers the description, scene and membership natives, so a caller must not
    // register the scene group again by itself.
    insert_natives(world, kUiNatives);
    register_description_natives(world);
    register_scene_natives(world);
    register_is_member_of(world);
    insert_natives(world, kChoiceNatives);
}

}  // namespace game::session_natives
