// The description block of the script group: master objects by GUID,
// unlocking and querying descriptions, notifications, and the pointer and
// aspect-ratio queries.
#include <array>
#include <cstring>
#include <numeric>
#include <string>

#include "game/natives/natives_script.h"
#include "game/world/descriptions.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

// The data row the calling object was made from; none for objects made at
// run time, which the description natives treat as missing.
qb::ObjectRef source_of(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o || !o->file) return {};
    return qb::ObjectRef{o->file, o->index};
}

// The order is drawn on every call with a source, before the count is
// looked at: the 22 draws are part of the generator's sequence.
void unlock_stat_descriptions(World& world, const qb::ObjectRef& source, std::int32_t n) {
    std::array<std::uint32_t, 22> order;
    std::iota(order.begin(), order.end(), 0u);
    for (int p = 21; p >= 0; --p) std::swap(order[std::size_t(p)], order[std::size_t(crt_rand(world) % 22)]);
    for (auto it = order.rbegin(); n > 0 && it != order.rend(); ++it) {
        const std::uint32_t id = *it + 100;
        if (!description_locked(world, source, id)) continue;
        unlock_description(world, source, id);
        --n;
    }
}

}  // namespace

void register_script_descriptions(World& world) {
    insert_native(world, "CObject::class CObject FindMasterObject(class CGUID)", [](const NativeContext& c) {
        const std::uint32_t g = c.arg<unsigned int>(0);
        if (g == 0) return c.ret_u32(0);
        qb::Guid guid;
        std::memcpy(guid.bytes.data(), c.mem().read(g, 16), 16);
        const qb::ObjectRef ref = c.world.data.by_guid(guid);
        const GameObject* o = ref ? c.world.global_object(ref) : nullptr;
        c.ret_u32(o ? o->handle : 0);
    });
    insert_native(world, "CEnvironmentDescription::int MinimumRecommendedPlayers()", [](const NativeContext& c) {
        const qb::ObjectRef s = source_of(c);
        c.ret_u32(s ? environment_players(s).first : 0);
    });
    insert_native(world, "CEnvironmentDescription::int MaximumRecommendedPlayers()", [](const NativeContext& c) {
        const qb::ObjectRef s = source_of(c);
        c.ret_u32(s ? environment_players(s).second : 0);
    });
    insert_native(world, "CObject::float MouseScreenPositionX()",
                  [](const NativeContext& c) { c.ret_f32(c.world.mouse_x); });
    insert_native(world, "CObject::float MouseScreenPositionY()",
                  [](const NativeContext& c) { c.ret_f32(c.world.mouse_y); });
    insert_native(world, "CObject::float ScreenAspectRatio()",
                  [](const NativeContext& c) { c.ret_f32(c.world.aspect_ratio); });
    insert_native(world, "CDescription::Unlock()", [](const NativeContext& c) {
        if (const qb::ObjectRef s = source_of(c)) unlock_description(c.world, s, 0);
    });
    insert_native(world, "CDescription::UnlockAndNotify(string)", [](const NativeContext& c) {
        const qb::ObjectRef s = source_of(c);
        if (!s || !description_locked(c.world, s, 0)) return;
        unlock_description(c.world, s, 0);
        std::string message = c.arg_string(0);
        if (message.empty()) message = c.self()->name + " will now be available.";
        c.world.ui->notify("Feature Unlocked", message);
    });
    insert_native(world, "CObject::NotifyUser(string,string)", [](const NativeContext& c) {
        c.world.ui->notify(c.arg_string(0), c.arg_string(1));
    });
    insert_native(world, "CDescription::Unlock(dword)", [](const NativeContext& c) {
        if (const qb::ObjectRef s = source_of(c)) unlock_description(c.world, s, c.arg<unsigned int>(0));
    });
    insert_native(world, "CDescription::UnlockSinglePlayerMatch(dword)", [](const NativeContext& c) {
        if (const qb::ObjectRef s = source_of(c)) unlock_description(c.world, s, c.arg<unsigned int>(0) + 65635u);
    });
    insert_native(world, "CPilotDescription::UnlockStatDescriptions(int)", [](const NativeContext& c) {
        if (const qb::ObjectRef s = source_of(c)) unlock_stat_descriptions(c.world, s, c.arg<int>(0));
    });
    insert_native(world, "CDescription::bool IsUserSelectable()", [](const NativeContext& c) { c.ret_u32(1); });
    insert_native(world, "CDescription::bool IsLocked()", [](const NativeContext& c) {
        const qb::ObjectRef s = source_of(c);
        c.ret_u32(s && description_locked(c.world, s, 0) ? 1 : 0);
    });
    insert_native(world, "CDescription::bool IsUserLocked()", [](const NativeContext& c) {
        const qb::ObjectRef s = source_of(c);
        c.ret_u32(s && !description_locked(c.world, s, 65535) ? 1 : 0);
    });
}

}  // namespace game
