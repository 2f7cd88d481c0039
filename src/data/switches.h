/*
 * Looks up environment switches by enum value and gives the text of their variables. A Switch is
 * used directly as an index into kSwitches, and switch_value() in switches.cpp uses the same index
 * for a parallel array of values already read. The row found there supplies the variable to ask
 * for and tells how long a value may be kept. Enum, table and kept values therefore have to agree
 * in length and order, which static assertions here and in switches.cpp check at compile time. The
 * kept values are shared without a lock, so calls have to stay on one thread.
 */
#pragma once
// Every environment switch the program reads, in one table: its variable,
// whether it is read once per process (the first time it is asked) or at
// every use, and who reads it. The README's switch table lists the same
// variables (a test holds the two together). The VM reads its own switches
// itself; they are listed here all the same.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace qb {

// The position of an enumerator is its row number: kShots is 6, and kSwitches[6] is the SHOTS row.
// A new switch needs an enumerator and a row at the same position; explicit values would break the
// match.
enum class Switch : std::uint8_t {
    kAddons,
    kSet,
    kSeed,
    kAllAi,
    kHold,
    kMouse,
    kShots,
    kJoinRetry,
    kRecordAudio,
    kDebugState,
    kNetTest,
    kAutoplay,
    kKo,
    kHelpCycle,
    kQuitSession,
    kChangeFighter,
    kTestSnapshot,
    kPlace,
    kDebugMemory,
    kDebugTree,
    kDebugRegistry,
    kNetTrace,
    kDebugInputs,
    kDebugChannels,
    kListNatives,
    kDebugAttach,
    kDebugBehaviors,
    kDebugRefs,
    kDebugInterfaces,
    kDebugAnim,
    kDebugStateHooks,
    kDebugTemporals,
    kDebugMomentum,
    kDebugImpulses,
    kDebugObserver,
    kDebugEncompass,
    kCalls,
    kScriptTrace,
    kDebugIncidents,
    kDebugPos,
    kDebugDebris,
    kDebugSends,
    kDebugEvents,
    kDebugSlide,
    kDebugInput,
    kDebugForces,
    kDebugMap,
    kDebugMaterials,
    kDebugFtick,
    kDebugSurfaces,
    kDebugFloor,
    kDebugPush,
    kDebugFollow,
    kDebugTesters,
    kDebugTester,
    kDebugDanger,
    kDebugHits,
    kDebugAi,
    kDebugInterest,
    kDebugNeeds,
    kDebugNav,
    kDebugSession,
    kDebugCasts,
    kTrace,
    kVmFast,
    kVmReference,
    kDebugVmErrors,
    kDebugMaster,
    kOiDebug,
    // No switch but their number, now 69, so it stays last and has no row. Passing it to
    // switch_info() or switch_value() would index past the end of their arrays.
    kCount
};

// Tells when a kept value goes stale. With kOnce the first answer stands for the whole process,
// even when that answer was "unset". With kEveryUse the variable is not fetched at each call:
// getenv runs again only if environment_changed() was called since the value was kept, so code
// that alters the environment has to call it for the change to be seen.
enum class Read : std::uint8_t { kOnce, kEveryUse };

struct SwitchInfo {
    // Look-ups go by position and do not read this; it lets the compile-time check in switches.cpp
    // compare each row with its place.
    Switch id;
    // Handed straight to getenv, which needs a null-terminated string, hence no string_view here.
    const char* variable;
    Read read;
    // Descriptive only: switch_value() does not consult it. A switch with two readers names both,
    // as in "world, vm".
    std::string_view reader;
};

inline constexpr SwitchInfo kSwitches[] = {
    {Switch::kAddons, "TARNEK_ADDONS", Read::kOnce, "front end"},
    {Switch::kSet, "TARNEK_SET", Read::kOnce, "front end"},
    {Switch::kSeed, "TARNEK_SEED", Read::kOnce, "front end"},
    {Switch::kAllAi, "TARNEK_ALL_AI", Read::kOnce, "front end"},
    {Switch::kHold, "HOLD", Read::kOnce, "front end"},
    {Switch::kMouse, "MOUSE", Read::kOnce, "front end"},
    {Switch::kShots, "SHOTS", Read::kEveryUse, "front end"},
    {Switch::kJoinRetry, "TARNEK_JOIN_RETRY", Read::kOnce, "front end"},
    {Switch::kRecordAudio, "TARNEK_RECORD_AUDIO", Read::kOnce, "front end"},
    {Switch::kDebugState, "TARNEK_DEBUG_STATE", Read::kOnce, "front end"},
    {Switch::kNetTest, "TARNEK_NET_TEST", Read::kEveryUse, "test drivers"},
    {Switch::kAutoplay, "TARNEK_AUTOPLAY", Read::kEveryUse, "test drivers"},
    {Switch::kKo, "TARNEK_KO", Read::kEveryUse, "test drivers"},
    {Switch::kHelpCycle, "TARNEK_HELP_CYCLE", Read::kEveryUse, "test drivers"},
    {Switch::kQuitSession, "TARNEK_QUIT_SESSION", Read::kOnce, "test drivers"},
    {Switch::kChangeFighter, "TARNEK_CHANGE_FIGHTER", Read::kOnce, "test drivers"},
    {Switch::kTestSnapshot, "TARNEK_TEST_SNAPSHOT", Read::kOnce, "test drivers"},
    {Switch::kPlace, "TARNEK_PLACE", Read::kEveryUse, "test drivers"},
    {Switch::kDebugMemory, "TARNEK_DEBUG_MEMORY", Read::kOnce, "test drivers"},
    {Switch::kDebugTree, "TARNEK_DEBUG_TREE", Read::kEveryUse, "test drivers"},
    {Switch::kDebugRegistry, "TARNEK_DEBUG_REGISTRY", Read::kOnce, "test drivers"},
    {Switch::kNetTrace, "TARNEK_NET_TRACE", Read::kEveryUse, "test drivers"},
    {Switch::kDebugInputs, "TARNEK_DEBUG_INPUTS", Read::kEveryUse, "fighter set-up"},
    {Switch::kDebugChannels, "TARNEK_DEBUG_CHANNELS", Read::kEveryUse, "fighter set-up"},
    {Switch::kListNatives, "TARNEK_LIST_NATIVES", Read::kEveryUse, "world"},
    {Switch::kDebugAttach, "TARNEK_DEBUG_ATTACH", Read::kOnce, "world"},
    {Switch::kDebugBehaviors, "TARNEK_DEBUG_BEHAVIORS", Read::kEveryUse, "world"},
    {Switch::kDebugRefs, "TARNEK_DEBUG_REFS", Read::kOnce, "world"},
    {Switch::kDebugInterfaces, "TARNEK_DEBUG_INTERFACES", Read::kOnce, "world"},
    {Switch::kDebugAnim, "TARNEK_DEBUG_ANIM", Read::kEveryUse, "world"},
    {Switch::kDebugStateHooks, "TARNEK_DEBUG_STATE_HOOKS", Read::kOnce, "world"},
    {Switch::kDebugTemporals, "TARNEK_DEBUG_TEMPORALS", Read::kOnce, "world"},
    {Switch::kDebugMomentum, "TARNEK_DEBUG_MOMENTUM", Read::kOnce, "world"},
    {Switch::kDebugImpulses, "TARNEK_DEBUG_IMPULSES", Read::kOnce, "world"},
    {Switch::kDebugObserver, "TARNEK_DEBUG_OBSERVER", Read::kOnce, "world"},
    {Switch::kDebugEncompass, "TARNEK_DEBUG_ENCOMPASS", Read::kOnce, "world"},
    {Switch::kCalls, "TARNEK_CALLS", Read::kOnce, "world, vm"},
    {Switch::kScriptTrace, "TARNEK_SCRIPT_TRACE", Read::kEveryUse, "world, vm"},
    {Switch::kDebugIncidents, "TARNEK_DEBUG_INCIDENTS", Read::kOnce, "natives"},
    {Switch::kDebugPos, "TARNEK_DEBUG_POS", Read::kEveryUse, "natives"},
    {Switch::kDebugDebris, "TARNEK_DEBUG_DEBRIS", Read::kEveryUse, "natives"},
    {Switch::kDebugSends, "TARNEK_DEBUG_SENDS", Read::kEveryUse, "natives"},
    {Switch::kDebugEvents, "TARNEK_DEBUG_EVENTS", Read::kOnce, "natives"},
    {Switch::kDebugSlide, "TARNEK_DEBUG_SLIDE", Read::kOnce, "natives"},
    {Switch::kDebugInput, "TARNEK_DEBUG_INPUT", Read::kEveryUse, "natives"},
    {Switch::kDebugForces, "TARNEK_DEBUG_FORCES", Read::kOnce, "physics"},
    {Switch::kDebugMap, "TARNEK_DEBUG_MAP", Read::kEveryUse, "physics"},
    {Switch::kDebugMaterials, "TARNEK_DEBUG_MATERIALS", Read::kEveryUse, "physics"},
    {Switch::kDebugFtick, "TARNEK_DEBUG_FTICK", Read::kOnce, "physics"},
    {Switch::kDebugSurfaces, "TARNEK_DEBUG_SURFACES", Read::kOnce, "physics"},
    {Switch::kDebugFloor, "TARNEK_DEBUG_FLOOR", Read::kOnce, "physics"},
    {Switch::kDebugPush, "TARNEK_DEBUG_PUSH", Read::kOnce, "physics"},
    {Switch::kDebugFollow, "TARNEK_DEBUG_FOLLOW", Read::kOnce, "physics"},
    {Switch::kDebugTesters, "TARNEK_DEBUG_TESTERS", Read::kOnce, "physics"},
    {Switch::kDebugTester, "TARNEK_DEBUG_TESTER", Read::kOnce, "physics"},
    {Switch::kDebugDanger, "TARNEK_DEBUG_DANGER", Read::kOnce, "physics"},
    {Switch::kDebugHits, "TARNEK_DEBUG_HITS", Read::kEveryUse, "ai"},
    {Switch::kDebugAi, "TARNEK_DEBUG_AI", Read::kEveryUse, "ai"},
    {Switch::kDebugInterest, "TARNEK_DEBUG_INTEREST", Read::kOnce, "ai"},
    {Switch::kDebugNeeds, "TARNEK_DEBUG_NEEDS", Read::kOnce, "ai"},
    {Switch::kDebugNav, "TARNEK_DEBUG_NAV", Read::kOnce, "ai"},
    {Switch::kDebugSession, "TARNEK_DEBUG_SESSION", Read::kEveryUse, "sessions"},
    {Switch::kDebugCasts, "TARNEK_DEBUG_CASTS", Read::kOnce, "sessions"},
    {Switch::kTrace, "TARNEK_TRACE", Read::kOnce, "vm"},
    {Switch::kVmFast, "TARNEK_VM_FAST", Read::kOnce, "vm"},
    {Switch::kVmReference, "TARNEK_VM_REFERENCE", Read::kOnce, "vm"},
    {Switch::kDebugVmErrors, "TARNEK_DEBUG_VM_ERRORS", Read::kOnce, "vm"},
    {Switch::kDebugMaster, "TARNEK_DEBUG_MASTER", Read::kEveryUse, "vm"},
    {Switch::kOiDebug, "OI_DEBUG", Read::kOnce, "video"},
};
// The order check in switches.cpp walks only the rows that exist, so it would accept a table whose
// last row is missing; this comparison catches that case, where switch_info() would read past the
// end.
static_assert(std::size(kSwitches) == std::size_t(Switch::kCount));

// No range check at run time: s must be a real enumerator below kCount. The reference is to the
// constant table and stays valid throughout the run.
constexpr const SwitchInfo& switch_info(Switch s) { return kSwitches[std::size_t(s)]; }

// The switch's value as its row says to read it; null when it is unset.
const char* switch_value(Switch s);
// Tests presence, not content: a variable set to "0" or to an empty string counts as on, and only
// an unset one is off. The value is kept by the same rules as in switch_value().
inline bool switch_on(Switch s) { return switch_value(s) != nullptr; }

}  // namespace qb
