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
    // A caller that is missing and a caller with no file both give an empty reference, which tests
    // false, so one check on the result covers both cases. When the reference is set, c.self() is
    // known to exist.
    if (!o || !o->file) return {};
    return qb::ObjectRef{o->file, o->index};
}

// The order is drawn on every call with a source, before the count is
// looked at: the 22 draws are part of the generator's sequence.
void unlock_stat_descriptions(World& world, const qb::ObjectRef& source, std::int32_t n) {
    std::array<std::uint32_t, 22> order;
    std::iota(order.begin(), order.end(), 0u);
    // Each position from 21 down to 0 is swapped with a slot drawn from the whole 22, not from the
    // part still unshuffled. Another shuffle would give a different order for the same generator
    // state.
    for (int p = 21; p >= 0; --p) std::swap(order[std::size_t(p)], order[std::size_t(crt_rand(world) % 22)]);
    // The order is walked from its back, and its numbers 0 to 21 become the ids 100 to 121. An id
    // that is already unlocked is skipped without using up the count: with n = 2 and the first id
    // open, the second and third locked ones tried are not both needed beyond those two unlocks. A
    // count of zero or less unlocks nothing, and a count above the number of locked ids stops at
    // the end of the order.
    for (auto it = order.rbegin(); n > 0 && it != order.rend(); ++it) {
        const std::uint32_t id = *it + 100;
        if (!description_locked(world, source, id)) continue;
        unlock_description(world, source, id);
        --n;
    }
}

void object_find_master_object(const NativeContext& c) {
    const std::uint32_t g = c.arg<unsigned int>(0);
    // The argument is the address of a 16-byte GUID in script memory, so address 0 is answered
    // with handle 0 before anything is read.
    if (g == 0) return c.ret_u32(0);
    qb::Guid guid;
    std::memcpy(guid.bytes.data(), c.mem().read(g, 16), 16);
    // The lookup takes two steps, from GUID to data row and from row to the world's global object.
    // A failure in either gives handle 0.
    const qb::ObjectRef ref = c.world.data.by_guid(guid);
    const GameObject* o = ref ? c.world.global_object(ref) : nullptr;
    c.ret_u32(o ? o->handle : 0);
}

void environment_description_minimum_recommended_players(const NativeContext& c) {
    const qb::ObjectRef s = source_of(c);
    // The pair from environment_players holds the minimum first and the maximum second. A caller
    // without a source answers 0.
    c.ret_u32(s ? environment_players(s).first : 0);
}

void environment_description_maximum_recommended_players(const NativeContext& c) {
    const qb::ObjectRef s = source_of(c);
    c.ret_u32(s ? environment_players(s).second : 0);
}

void object_mouse_screen_position_x(const NativeContext& c) { c.ret_f32(c.world.mouse_x); }

void object_mouse_screen_position_y(const NativeContext& c) { c.ret_f32(c.world.mouse_y); }

void object_screen_aspect_ratio(const NativeContext& c) { c.ret_f32(c.world.aspect_ratio); }

void description_unlock(const NativeContext& c) {
    if (const qb::ObjectRef s = source_of(c)) unlock_description(c.world, s, 0);
}

void description_unlock_and_notify(const NativeContext& c) {
    const qb::ObjectRef s = source_of(c);
    // An open description returns here, so the notification goes out just on the call that finds
    // it locked.
    if (!s || !description_locked(c.world, s, 0)) return;
    unlock_description(c.world, s, 0);
    std::string message = c.arg_string(0);
    // An empty text gets a default built from the caller's name: an object named "Dock" gives
    // "Dock will now be available."
    if (message.empty()) message = c.self()->name + " will now be available.";
    c.world.ui->notify("Feature Unlocked", message);
}

void object_notify_user(const NativeContext& c) { c.world.ui->notify(c.arg_string(0), c.arg_string(1)); }

void description_unlock_dword(const NativeContext& c) {
    if (const qb::ObjectRef s = source_of(c)) unlock_description(c.world, s, c.arg<unsigned int>(0));
}

void description_unlock_single_player_match(const NativeContext& c) {
    // Match numbers are shifted up by 65635, so match 0 is id 65635 and match 5 is id 65640.
    // Scripts pass the bare number here, while Unlock(dword) takes the id unshifted.
    if (const qb::ObjectRef s = source_of(c)) unlock_description(c.world, s, c.arg<unsigned int>(0) + 65635u);
}

void pilot_description_unlock_stat_descriptions(const NativeContext& c) {
    if (const qb::ObjectRef s = source_of(c)) unlock_stat_descriptions(c.world, s, c.arg<int>(0));
}

// The answer is a constant and the caller is not looked at, so an object without a source is
// selectable too.
void description_is_user_selectable(const NativeContext& c) { c.ret_u32(1); }

void description_is_locked(const NativeContext& c) {
    const qb::ObjectRef s = source_of(c);
    // A missing source answers 0, the same as an unlocked description.
    c.ret_u32(s && description_locked(c.world, s, 0) ? 1 : 0);
}

void description_is_user_locked(const NativeContext& c) {
    const qb::ObjectRef s = source_of(c);
    // The sense is inverted compared with IsLocked: the answer is 1 when id 65535 is not locked. A
    // missing source still answers 0.
    c.ret_u32(s && !description_locked(c.world, s, 65535) ? 1 : 0);
}

// Each key spells out class, return type, name and argument types. Overloads such as Unlock() and
// Unlock(dword) differ in the argument list alone, so a changed key binds a different script
// function.
constexpr NativeEntry kScriptDescriptionsNatives[] = {
    {"CObject::class CObject FindMasterObject(class CGUID)", object_find_master_object},
    {"CEnvironmentDescription::int MinimumRecommendedPlayers()", environment_description_minimum_recommended_players},
    {"CEnvironmentDescription::int MaximumRecommendedPlayers()", environment_description_maximum_recommended_players},
    {"CObject::float MouseScreenPositionX()", object_mouse_screen_position_x},
    {"CObject::float MouseScreenPositionY()", object_mouse_screen_position_y},
    {"CObject::float ScreenAspectRatio()", object_screen_aspect_ratio},
    {"CDescription::Unlock()", description_unlock},
    {"CDescription::UnlockAndNotify(string)", description_unlock_and_notify},
    {"CObject::NotifyUser(string,string)", object_notify_user},
    {"CDescription::Unlock(dword)", description_unlock_dword},
    {"CDescription::UnlockSinglePlayerMatch(dword)", description_unlock_single_player_match},
    {"CPilotDescription::UnlockStatDescriptions(int)", pilot_description_unlock_stat_descriptions},
    {"CDescription::bool IsUserSelectable()", description_is_user_selectable},
    {"CDescription::bool IsLocked()", description_is_locked},
    {"CDescription::bool IsUserLocked()", description_is_user_locked},
};

}  // namespace

void register_script_descriptions(World& world) { insert_natives(world, kScriptDescriptionsNatives); }

}  // namespace game
