// The options page's gameplay panel (player name, recordings, AI
// difficulty, the AI players that fill a game) and network panel (the
// "Network\" settings a hosted or joined game reads).
#include <algorithm>
#include <array>
#include <memory>

#include "game/world/descriptions.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/edit.h"
#include "ui/layouts.h"
#include "ui/list.h"
#include "ui/pages/options_menu.h"

namespace game::ui {

namespace {

// The most AI players the panel can fill in. It sizes the pilot and fighter arrays and bounds the
// numbered settings keys, which run from 0 to 19.
constexpr int kSlots = 20;

// Descriptions of exactly that class, available and unlocked, files in key
// order and objects in table order.
std::vector<qb::ObjectRef> candidates(const World& world, const char* class_path) {
    std::vector<qb::ObjectRef> out;
    for (const auto& [key, file] : world.data.files)
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            // Compares the whole path, so descriptions of a class derived from this one do not
            // match.
            if (file->objects[i].class_path != class_path) continue;
            const qb::ObjectRef ref{file.get(), i};
            if (read_description(world.data, ref).available && !description_locked(world, ref, 0)) out.push_back(ref);
        }
    return out;
}

// Slot i defaults to candidate i mod n; a stored GUID text that names a
// candidate overrides it (the last match wins).
std::int32_t slot_choice(const AppManager& m, const std::string& key, int slot,
                         const std::vector<qb::ObjectRef>& refs) {
    // Spreads the slots over the candidates: with three of them, slot 7 gets 7 mod 3 = 1. The
    // empty case is split off to avoid a division by zero, and its 0 names no candidate, so
    // callers must check for an empty list.
    std::int32_t index = refs.empty() ? 0 : std::int32_t(std::size_t(slot) % refs.size());
    const std::string stored = m.registry_string(key);
    if (stored.empty()) return index;
    for (std::size_t i = 0; i < refs.size(); ++i)
        if (refs[i].info().guid.str() == stored) index = std::int32_t(i);
    // Still the default when the stored GUID matches no candidate, for example because that
    // description is now locked.
    return index;
}

}  // namespace

// ---- gameplay -----------------------------------------------------------------------------

void OptionsMenu::gameplay(AppManager& m, Gui& g) {
    // Edits a shared state block through bound widgets. The tick hook follows the number of AI
    // players and rebuilds their rows, while the commit hook stores the names and choices.
    Ctl* content = panel(g, "Game Settings");
    struct State {
        std::int32_t record = 0;
        std::int32_t ai_players = 0;
        // Indices into pilots and fighters, one per slot. Fixed arrays keep their addresses, which
        // the row widgets are bound to.
        std::array<std::int32_t, kSlots> pilot{};
        std::array<std::int32_t, kSlots> fighter{};
        std::vector<qb::ObjectRef> pilots;
        std::vector<qb::ObjectRef> fighters;
        std::vector<std::string> pilot_names;
        std::vector<std::string> fighter_names;
        Edit* player_name = nullptr;
        PageViewer* slots = nullptr;
    };
    auto state = std::make_shared<State>();
    // Only the exact text "1" turns recording on. The key must be spelled the same here and in the
    // commit hook.
    state->record = m.registry_string("Gamepley\\Record Session") == "1" ? 1 : 0;
    // Keeps a stored count within the slots: "35" becomes 20 and "-3" becomes 0.
    state->ai_players = std::clamp(options::read_int(m.registry_string("AutoPopulate\\Num")), 0, kSlots);
    state->pilots = candidates(m.world, "Description\\Pilot");
    // Keeps the first fighter of each name, since the drop-down shows nothing else to tell two
    // apart. The slot indices and fighter_names both refer to this shortened list.
    for (const qb::ObjectRef& f : candidates(m.world, "Description\\Creature\\Fighter")) {
        const auto same_name = [&](const qb::ObjectRef& o) { return o.info().name == f.info().name; };
        if (std::none_of(state->fighters.begin(), state->fighters.end(), same_name)) state->fighters.push_back(f);
    }
    for (const qb::ObjectRef& p : state->pilots) state->pilot_names.push_back(p.info().name);
    for (const qb::ObjectRef& f : state->fighters) state->fighter_names.push_back(f.info().name);
    for (int i = 0; i < kSlots; ++i) {
        state->pilot[std::size_t(i)] =
            slot_choice(m, "AutoPopulate\\Pilot" + std::to_string(i), i, state->pilots);
        state->fighter[std::size_t(i)] =
            slot_choice(m, "AutoPopulate\\Fighter" + std::to_string(i), i, state->fighters);
    }

    Stack* rows = options::stack(content);
    state->player_name =
        options::field(g, describe(g, rows, "Player Name", 0.35f), m.registry_string("Network\\Player Name"), 20, false);
    options::check(g, rows, "Recordings", &state->record);
    // Bound to the world itself, so a new difficulty holds at once; the commit hook only stores
    // it.
    options::choice(describe(g, rows, "AI Difficulty", 0.5f),
                    {"Rookie", "Amateur", "Veteran", "Champion", "World Champion", "Master"}, &m.world.ai_difficulty);
    // "Disabled" takes index 0, which makes each index equal to its number of players: "3 Players"
    // is entry 3.
    std::vector<std::string> counts{"Disabled"};
    for (int n = 1; n <= kSlots; ++n) counts.push_back(std::to_string(n) + " Players");
    options::choice(describe(g, rows, "Auto Populate With AIs", 0.65f), std::move(counts), &state->ai_players);
    state->slots = rows->add<PageViewer>();
    state->slots->height = g.vy(195);
    const float row_height = g.vy(25);
    // The content grows with the player count while the viewer stays 195 units high. Seven rows of
    // 25 take 175 and fit; eight take 200 and need scrolling.
    state->slots->height_for = [state, row_height](float) { return float(state->ai_players) * row_height; };

    // Destroys the old rows and adds one per player. The loop ends only because destroy() takes a
    // child out of the list at once. The choices live in the state, so lowering the count and
    // raising it again brings them back.
    auto build_rows = [state, row_height] {
        Canvas* area = state->slots->content;
        while (!area->children.empty()) area->children.back()->destroy();
        for (int i = 0; i < state->ai_players && i < kSlots; ++i) {
            Ctl* row = area->add<Ctl>();
            // With the bottom anchor at the top edge, the row takes its height from the field
            // below and not from the area.
            row->anchor[3] = 0;
            row->offset[1] = float(i) * row_height;
            row->height = row_height;
            Combo* pilot = options::choice(row, state->pilot_names, &state->pilot[std::size_t(i)]);
            pilot->anchor = {0, 0, 0.48f, 1};
            Combo* fighter = options::choice(row, state->fighter_names, &state->fighter[std::size_t(i)]);
            fighter->anchor = {0.52f, 0, 1, 1};
        }
    };
    // The tick hook builds rows only when the count changes, so the first set is made here.
    build_rows();

    tick_panel = [state, build_rows, &m] {
        // The stored count doubles as the record of what was last built. A stored "35" differs
        // from the clamped 20, so the first tick rewrites it and builds the rows again.
        if (options::read_int(m.registry_string("AutoPopulate\\Num")) == state->ai_players) return;
        m.set_registry_string("AutoPopulate\\Num", std::to_string(std::clamp(state->ai_players, 0, kSlots)));
        build_rows();
        // New rows have no positions until the layer is laid out again.
        if (m.current && m.current->gui) m.current->gui->layout();
    };
    // The player count is missing here because the tick hook has already stored it.
    commit_panel = [state, &m] {
        m.set_registry_string("Network\\Player Name", state->player_name->text);
        m.set_registry_string("Gamepley\\Record Session", state->record ? "1" : "0");
        m.set_registry_string("AI Difficulty", std::to_string(m.world.ai_difficulty));
        // Every slot, shown or not: hidden slots keep their choice.
        for (std::size_t i = 0; i < std::size_t(kSlots); ++i) {
            // Clamps the index to the list and returns the GUID text that slot_choice() looks for.
            // It needs a list with entries: for an empty one the upper bound would be -1, below
            // the lower, which std::clamp does not allow. Hence the checks before both calls.
            const auto pick = [](const std::vector<qb::ObjectRef>& refs, std::int32_t index) {
                return refs.at(std::size_t(std::clamp(index, 0, std::int32_t(refs.size()) - 1))).info().guid.str();
            };
            if (!state->pilots.empty())
                m.set_registry_string("AutoPopulate\\Pilot" + std::to_string(i), pick(state->pilots, state->pilot[i]));
            if (!state->fighters.empty())
                m.set_registry_string("AutoPopulate\\Fighter" + std::to_string(i),
                                      pick(state->fighters, state->fighter[i]));
        }
    };
}

// ---- network ------------------------------------------------------------------------------

namespace {

// Bytes per second of the connection presets; 0 is "Custom".
constexpr std::array<std::int32_t, 6> kRates{0, 3600, 7000, 16000, 40000, 187500};
// What a network game uses when the keys are missing: the panel shows these,
// so that opening it and leaving stores what was already in effect.
constexpr std::int32_t kDefaultPort = 2002;
// Equal to kRates[3], so a panel opened without a stored rate shows "ISDN" and not "Custom".
constexpr std::int32_t kDefaultRate = 16000;

}  // namespace

void OptionsMenu::network(AppManager& m, Gui& g) {
    // Loads the settings into fields and writes them back on commit. Only the link between the
    // connection choice and the rate field needs a tick hook.
    Ctl* content = panel(g, "Network Settings");
    struct State {
        // Stays 1 when the key is missing, so a game is limited to the LAN until the setting says
        // otherwise.
        std::int32_t lan_only = 1;
        std::int32_t connection = 0;
        Edit* server_name = nullptr;
        Edit* port = nullptr;
        Edit* max_players = nullptr;
        Edit* server_password = nullptr;
        Edit* admin_password = nullptr;
        Edit* bytes_per_second = nullptr;
    };
    auto state = std::make_shared<State>();
    if (const std::string lan = m.registry_string("Network\\LAN Only"); !lan.empty())
        state->lan_only = options::read_int(lan) != 0 ? 1 : 0;
    const std::string stored_rate = m.registry_string("Network\\Winsock\\Maximum Outgoing Bytes");
    const std::int32_t rate = stored_rate.empty() ? kDefaultRate : options::read_int(stored_rate);
    // Finds the preset for the stored rate: 40000 gives 4, "Cable", while 5000 matches none and
    // stays 0, "Custom". The search starts at 1 because entry 0 is no real rate.
    for (std::size_t i = 1; i < kRates.size(); ++i)
        if (kRates[i] == rate) state->connection = std::int32_t(i);
    // Returns text for an edit field, passed through a number: a missing key gives the fallback,
    // and "007" gives "7".
    const auto stored_int = [&m](const char* key, std::int32_t fallback) {
        const std::string text = m.registry_string(key);
        return std::to_string(text.empty() ? fallback : options::read_int(text));
    };

    Stack* rows = options::stack(content);
    state->server_name =
        options::field(g, describe(g, rows, "Server Name", 0.35f), m.registry_string("Network\\Server Name"), 20, false);
    options::check(g, rows, "LAN Only", &state->lan_only);
    state->port = options::field(g, describe(g, rows, "Listener Port", 0.5f),
                                 stored_int("Network\\Winsock\\Listener Port", kDefaultPort), -1, true);
    state->max_players =
        options::field(g, describe(g, rows, "Max Players", 0.5f), stored_int("Network\\Max Clients", 16), -1, true);
    state->server_password = options::field(g, describe(g, rows, "Server Password", 0.5f),
                                            m.registry_string("Network\\Server Password"), 15, false, true);
    state->admin_password = options::field(g, describe(g, rows, "Admin Password", 0.5f),
                                           m.registry_string("Network\\Remote Admin Password"), 15, false, true);
    // The labels must keep the order and count of kRates, since the chosen index looks up the rate
    // there.
    options::choice(describe(g, rows, "Connection", 0.5f),
                    {"Custom", "28k Dialup", "56k Dialup", "ISDN", "Cable", "T1 or LAN"}, &state->connection);
    state->bytes_per_second =
        options::field(g, describe(g, rows, "Bytes Per Second", 0.5f), std::to_string(rate), -1, true);

    // While a preset is chosen, its rate is written over the field each frame and the field is
    // locked. Going from "Cable" back to "Custom" unlocks it with 40000 still in it as a starting
    // point.
    tick_panel = [state] {
        const bool preset = state->connection >= 1 && std::size_t(state->connection) < kRates.size();
        state->bytes_per_second->disabled = state->connection != 0;
        if (preset) state->bytes_per_second->text = std::to_string(kRates[std::size_t(state->connection)]);
    };
    // The connection choice is not stored: the rate alone is, and the next opening works the
    // preset out from it.
    commit_panel = [state, &m] {
        // Normalises what was typed, so an empty field is stored as "0" and too large a number as
        // 2147483647.
        const auto number = [](const Edit* e) { return std::to_string(options::read_int(e->text)); };
        m.set_registry_string("Network\\LAN Only", state->lan_only ? "1" : "0");
        m.set_registry_string("Network\\Server Name", state->server_name->text);
        // A masked field gives its real text here, since the stars stand in only during its own
        // painting and mouse handling.
        m.set_registry_string("Network\\Server Password", state->server_password->text);
        m.set_registry_string("Network\\Remote Admin Password", state->admin_password->text);
        m.set_registry_string("Network\\Winsock\\Maximum Outgoing Bytes", number(state->bytes_per_second));
        m.set_registry_string("Network\\Winsock\\Listener Port", number(state->port));
        m.set_registry_string("Network\\Max Clients", number(state->max_players));
    };
}

}  // namespace game::ui
