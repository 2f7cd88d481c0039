// The timelines keep no network role yet: their managers stay local,
// nothing is numbered for peers and no lag is applied, so a networked world
// plays its own objects as a local one does. These entries are where the
// network view attaches.
#include "game/net/net_timelines.h"

namespace game {

void net_managers_begin(World&, NetRole, SessionState*) {}
void net_managers_end(World&) {}
void net_set_lag(World&, float, GameObject*) {}

}  // namespace game
