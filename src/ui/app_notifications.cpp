// Notifications, shown one at a time, oldest first, as a modal dialog on a
// layer of their own; and the remote administration password a user types.
#include "data/read_faults.h"
#include "game/world/ports.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace game::ui {

// Queues messages and shows the front one in a dialog whose callback removes it, so that the
// following notification_gui call opens the next. notice_shown marks the front entry as the one on
// display, so new entries must go to the back. The password handling reports its results through
// the same queue.
void AppManager::notify(const std::string& title, const std::string& text) { notifications.push_back({title, text}); }

void AppManager::data_fault(const qb::ObjectsFile& file, std::string_view what, const std::exception& e) {
    qb::rethrow_out_of_memory(e);
    world.data.read_error(qb::error_in_file(file, what, e.what()));
}

void AppManager::not_ported(const std::string& title) { notify(title, "This screen has not been ported yet."); }

Gui* AppManager::notification_gui() {
    if (notifications.empty()) return nullptr;
    if (!notification_layer) notification_layer = std::make_unique<Gui>(*this);
    if (!notice_shown) {
        // Set before the dialog opens, so that later calls, one for each key or click, do not open
        // it again.
        notice_shown = true;
        const Notification& n = notifications.front();
        Gui& layer = *notification_layer;
        layer.user_information(n.title, n.text, layer.image("Not_UserInformation"), [this] {
            notice_shown = false;
            // The queue may have been emptied meanwhile, and erasing from an empty vector is
            // undefined.
            if (!notifications.empty()) notifications.erase(notifications.begin());
        });
    }
    return notifications.empty() ? nullptr : notification_layer.get();
}

void AppManager::admin_password_entered(bool ok, const std::string& password) {
    if (!ok) return;
    const bool session = world.network->session_running();
    // A client logs in with the password and leaves its stored setting alone; an empty one does
    // nothing.
    if (world.replay->net_role() == NetRole::kClient) {
        if (!password.empty()) world.network->admin_login(password);
        return;
    }
    const char* const key = "Network\\Remote Admin Password";
    if (!password.empty()) {
        // Retyping the stored password keeps existing administrators' rights and shows no message;
        // a different one revokes them.
        const bool changed = password != registry_string(key);
        if (changed) {
            set_registry_string(key, password);
            // The password itself is never shown.
            notify("Password Changed",
                   "The remote administration password has changed. Current remote administrator privileges "
                   "have been revoked.");
        }
        using Rights = NetPort::Rights;
        if (session) world.network->admin_password(password, changed ? Rights::kRevoked : Rights::kKept);
        return;
    }
    // An empty password on a non-client clears the setting and revokes any rights in the running
    // session.
    set_registry_string(key, "");
    if (session) world.network->admin_password("", NetPort::Rights::kRevoked);
    notify("Remote Administration Disabled", "No password supplied, therefore remote administration will be disabled.");
}

}  // namespace game::ui
