/*
 * Drives a run from switches: run takes a frame number and performs the actions set for that
 * frame, such as ending sessions, knocking fighters out, moving them or casting votes, and prints
 * diagnostics to standard error. Some switches are read once into members; the others are read and
 * parsed again on each call. Script code is reached through Brain::call, with a signature text and
 * a byte buffer that carries arguments in and results out. net_trace is called apart from run and
 * writes its lines to a file of its own while the current session has begun.
 */
#include "app/test_drivers.h"

#include <cerrno>
#include <stdexcept>
#include <cstdlib>
#include <cstring>

#include "app/launch.h"
#include "app/run_config.h"
#include "app/scripted_input.h"
#include "game/session/session_life.h"
#include "game/world/brain.h"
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
#include "vm/executor.h"
#include "vm/vmcode.h"
#include "data/switches.h"
#include "ui/page_factory.h"

namespace app {

namespace {


std::int32_t frame_of(const char* text) { return atoi32(text); }

qb::Transform placement(const game::GameObject* o) { return o->world(); }

// Asks the creature's PFighterStats child for its health through a script call whose four-byte
// buffer comes back holding the float. The result stays -1 when no such child answers; if several
// do, the last one counts.
float normalized_health(game::World& world, game::GameObject* creature) {
    float value = -1.0f;
    for (game::GameObject* child : creature->children) {
        if (!child->brain || !is_brain_named(child->brain, "PFighterStats")) continue;
        std::vector<unsigned char> bytes(4, 0);
        if (child->brain->call(world, "float NormalizedHealth()", bytes) && bytes.size() >= 4)
            std::memcpy(&value, bytes.data(), 4);
    }
    return value;
}

// Names go into trace lines whose fields are separated by spaces, so a space inside a name would
// shift the fields after it.
std::string underscored(std::string text) {
    for (char& c : text)
        if (c == ' ') c = '_';
    return text;
}

}  // namespace

bool is_brain_named(const game::Brain* brain, const std::string& name) { return brain && brain->cls.name == name; }

// Names the script state a creature is in. The executor's frames are searched from the last one
// backwards for a compiled state method, and its current method is the fallback when none is
// found. What follows the last ':' of the name is returned, or "-" when there is no executor or no
// compiled method.
std::string state_signature(const game::GameObject* creature) {
    if (!creature->brain || !creature->brain->executor) return "-";
    const vm::Executor& ex = *creature->brain->executor;
    const vm::ScriptMethod* chosen = nullptr;
    for (auto it = ex.frames.rbegin(); it != ex.frames.rend() && !chosen; ++it)
        if (it->method && it->method->compiled && it->method->compiled->is_state) chosen = it->method;
    if (!chosen) chosen = ex.method;
    if (!chosen || !chosen->compiled) return "-";
    std::string name = chosen->name();
    std::size_t colon = name.rfind(':');
    if (colon != std::string::npos) name = name.substr(colon + 1);
    return underscored(name);
}

TestDrivers::~TestDrivers() {
    if (trace_) std::fclose(trace_);
}

// The switches read here are fixed from the first call on; changing them later in the process has
// no effect.
void TestDrivers::read_once() {
    if (read_) return;
    read_ = true;
    if (const char* v = qb::switch_value(qb::Switch::kQuitSession)) quit_session_ = frame_of(v);
    if (const char* v = qb::switch_value(qb::Switch::kChangeFighter)) change_fighter_ = frame_of(v);
    if (const char* v = qb::switch_value(qb::Switch::kTestSnapshot)) test_snapshot_ = frame_of(v);
    // At least 1, so a value that reads as 0 reports on every frame and the modulo in run never
    // divides by zero.
    if (const char* v = qb::switch_value(qb::Switch::kDebugMemory)) memory_every_ = std::max(1, frame_of(v));
    debug_registry_ = qb::switch_value(qb::Switch::kDebugRegistry) != nullptr;
}

void TestDrivers::run(std::int32_t frame) {
    read_once();
    if (qb::switch_value(qb::Switch::kNetTest)) net_test(frame);
    if (qb::switch_value(qb::Switch::kAutoplay)) autoplay(frame);
    if (qb::switch_value(qb::Switch::kKo)) ko_switch(frame);
    if (qb::switch_value(qb::Switch::kHelpCycle)) help_cycle(frame);
    if (frame == quit_session_) game::destroy_all_sessions(world_);
    if (frame == change_fighter_) world_.network->change_fighter();
    if (frame == test_snapshot_) snapshot_test();
    place(frame);
    if (memory_every_ > 0 && frame % memory_every_ == 0)
        std::fprintf(stderr, "[memory %d] script arena %u MB (%llu KB in use), peer records %zu, %s\n", frame,
                     world_.memory.top() >> 20, static_cast<unsigned long long>(world_.memory.in_use() >> 10),
                     peer_records ? peer_records() : 0, world_.debug_counts().c_str());
    // The tree is printed after place has run, so it shows the positions set for this same frame.
    tree(frame);
    if (debug_registry_) registry();
}

void TestDrivers::net_test(std::int32_t frame) {
    for (const NetTestStep& step : parse_net_test(qb::switch_value(qb::Switch::kNetTest))) {
        if (step.frame != frame) continue;
        if (step.name == "tab") apps_.client_browser_impulse();
        if (step.name == "admin") apps_.admin_password_entered(true, step.argument);
        if (step.name == "vote") cast_vote(step.argument);
        if (step.name == "host") host_again(step.argument);
    }
}

// Both checks come before the running sessions are destroyed, so an unknown master name or an
// unset launch leaves the current match going.
void TestDrivers::host_again(const std::string& master_name) {
    const std::optional<qb::ObjectRef> master = find_master(world_.data, master_name);
    if (!master || !apps_.launch) return;
    // A hosted match goes on for its clients until it is ended: the match
    // that runs ends here, and the next one is hosted.
    game::destroy_all_sessions(world_);
    apps_.launch(*master, false);
}

// The argument is "client:choice": "Ann:kick" sets Ann's host_vote to -1 and "Ann:stay" sets it to
// 1. Another choice, or no colon, sets 0. Nothing happens unless the network is serving a session.
void TestDrivers::cast_vote(const std::string& argument) {
    const std::size_t colon = argument.find(':');
    const std::string client = argument.substr(0, colon);
    const std::string choice = colon == std::string::npos ? std::string() : argument.substr(colon + 1);
    game::SessionState* served = world_.network->served();
    if (!served) return;
    const std::int32_t vote = choice == "kick" ? -1 : choice == "stay" ? 1 : 0;
    for (const auto& c : served->clients)
        if (c && c->player_name == client) c->host_vote = vote;
}

// Hands fighters under user input to the computer. It acts on each frame from the given one on,
// not just once, so a fighter that comes under user input later is handed over too.
void TestDrivers::autoplay(std::int32_t frame) {
    if (frame < frame_of(qb::switch_value(qb::Switch::kAutoplay))) return;
    for (game::GameObject* o : world_.scene_objects()) {
        if (!o->has_fighter_stats || !o->user_input) continue;
        world_.set_user_controlled(o, -1);
        o->computer_controlled = true;
    }
}

void TestDrivers::help_cycle(std::int32_t frame) {
    const std::optional<std::pair<int, int>> cycle = parse_help_cycle(qb::switch_value(qb::Switch::kHelpCycle));
    if (!cycle) return;
    const auto [start, period] = *cycle;
    // A period of 0 or less has to be ruled out first, since the modulo would divide by zero. With
    // "100,30" this passes at frames 100, 130, 160 and so on; frame 160 shows entry (160 - 100) /
    // 30 = 2.
    if (period <= 0 || frame < start || (frame - start) % period != 0) return;
    // The cycle acts only while the current page is a DescriptionSelector; entries that fall due
    // on another page are passed over, because the entry number comes from the frame and not from
    // a counter.
    auto* chooser = dynamic_cast<game::ui::DescriptionSelector*>(apps_.current.get());
    if (!chooser) return;
    const int entry = (frame - start) / period;
    const std::string name = chooser->show_entry(apps_, std::size_t(entry));
    if (!name.empty()) std::fprintf(stderr, "[help %d] entry %d: %s\n", frame, entry, name.c_str());
}

// Offers the snapshot call to the brains in turn and stops at the first that accepts it.
void TestDrivers::snapshot_test() {
    for (const auto& brain : world_.brains) {
        if (!brain) continue;
        // Eight zero bytes fill the two object arguments, four each. The buffer is made anew for
        // each brain because a call may write its result into it.
        std::vector<unsigned char> args(8, 0);
        if (!brain->call(world_, "SubSessionCaptureSnapshot(class CCreature,class CCreature)", args)) continue;
        std::fprintf(stderr, "test snapshot on %s\n", brain->object ? brain->object->name.c_str() : "");
        return;
    }
}

// In automatic mode started_ holds the frame at which a session first reported its action started,
// or -1 while none does. An action first seen at frame 200 with a wait of 150 knocks out at frame
// 350, once, because the difference must match exactly. When the report stops, started_ returns to
// -1 and the next start is timed afresh.
void TestDrivers::ko_switch(std::int32_t frame) {
    const KoSwitch ko = parse_ko(qb::switch_value(qb::Switch::kKo));
    if (ko.automatic) {
        bool reported = false;
        for (const auto& s : world_.sessions) {
            if (!s || s->ended || s->modifiers.empty()) continue;
            // Only the first modifier of a session is asked whether the action has started.
            const game::SessionNode* node = s->node(s->modifiers.front());
            game::Brain* brain = node && node->modifier ? node->modifier->brain : nullptr;
            if (!brain) continue;
            std::vector<unsigned char> result(4, 0);
            if (brain->call(world_, "bool StandardSessionIsActionStarted()", result) && result[0]) reported = true;
        }
        if (!reported) {
            started_ = -1;
        } else if (started_ == -1) {
            started_ = frame;
        } else if (frame - started_ == ko.wait) {
            knock_out(frame);
        }
        return;
    }
    for (const std::int32_t at : ko.frames)
        if (at == frame) knock_out(frame);
}

// Takes down the fighters other than the player. The player is the last fighter in the scene list
// that is under user input or computer controlled; with none, player stays null, all fighters are
// hit and no one is credited.
void TestDrivers::knock_out(std::int32_t frame) {
    // One list serves all three loops, so the script calls made in the last one cannot change what
    // is being iterated.
    const std::vector<game::GameObject*> scene = world_.scene_objects();
    game::GameObject* player = nullptr;
    for (game::GameObject* o : scene)
        if (o->has_fighter_stats && (o->user_input || o->computer_controlled)) player = o;
    for (game::GameObject* o : scene) {
        if (!o->has_fighter_stats) continue;
        const auto& m = placement(o).m;
        std::fprintf(stderr, "[ko %d] %s %s at %.0f %.0f %.0f\n", frame, o->name.c_str(),
                     o == player ? "player" : "computer", m[9], m[10], m[11]);
    }
    for (game::GameObject* o : scene) {
        if (!o->has_fighter_stats || o == player) continue;
        for (game::GameObject* child : o->children) {
            if (!child->brain || !is_brain_named(child->brain, "PFighterStats")) continue;
            // Argument layout, four bytes each: the source object's handle at 0, the health change
            // at 4, then the second float and the attack info, both left zero. Handle 0 stands for
            // no source.
            std::vector<unsigned char> args(16, 0);
            const std::uint32_t from = player ? player->handle : 0;
            const float amount = -100000.0f;
            std::memcpy(args.data(), &from, 4);
            std::memcpy(args.data() + 4, &amount, 4);
            child->brain->call(world_, "AdjustHealthAndStun(class CObject,float,float,class CAttackInfo)", args);
        }
        if (player && o->brain) credit_knock_out(*o->brain, player->handle);
    }
}

// Writes the handle by into the script instance slot that names the attacker. The slot number is
// not fixed here but found by decoding the method's code, so it follows the script. A method that
// is absent, not compiled or not decodable leaves the brain unchanged.
void TestDrivers::credit_knock_out(game::Brain& brain, std::uint32_t by) {
    // The fighter's death event names its attacker from one slot of its
    // instance list: the slot that SendDeathEvent's first slot read takes.
    const vm::ScriptMethod* m = brain.cls.find_by_name("SendDeathEvent(bool)");
    if (!m || !m->compiled) return;
    std::vector<vm::Instruction> code;
    try {
        code = vm::decode(m->compiled->code);
    } catch (const std::exception&) {
        return;
    }
    for (const vm::Instruction& in : code) {
        if (in.opcode != int(vm::Op::InstanceSlotGet) || in.operands.empty()) continue;
        // The slot index is the low 16 bits of the operand.
        const auto index = static_cast<std::size_t>(in.operands[0] & 0xFFFF);
        std::vector<std::uint32_t>& slots = brain.instance.slots;
        // The list may still be shorter than the slot needs: index 5 with three slots grows it to
        // six, the new ones zero.
        if (slots.size() <= index) slots.resize(index + 1, 0);
        slots[index] = by;
        return;
    }
}

void TestDrivers::place(std::int32_t frame) {
    const char* value = qb::switch_value(qb::Switch::kPlace);
    if (!value) return;
    for (const Placement& p : parse_place(value)) {
        if (p.frame != frame) continue;
        for (game::GameObject* o : world_.scene_objects()) {
            if (!o->has_fighter_stats || o->name != p.name) continue;
            // Momentum is cleared so that the fighter starts from the new point at rest instead of
            // carrying its earlier motion on.
            o->momentum = {};
            o->local.m[9] = p.x;
            o->local.m[10] = p.y;
            o->local.m[11] = p.z;
        }
    }
}

// Prints the subtree of objects with a given name at one frame; the switch reads "Name@frame",
// split at the first '@'. Objects below a match are printed as part of it and not searched again
// for the same name.
void TestDrivers::tree(std::int32_t frame) {
    const char* value = qb::switch_value(qb::Switch::kDebugTree);
    if (!value) return;
    const std::string text = value;
    const std::size_t at = text.find('@');
    if (at == std::string::npos || atoi32(text.c_str() + at + 1) != frame) return;
    const std::string name = text.substr(0, at);
    // A lambda cannot refer to itself by name while its type is being deduced, so print and search
    // receive themselves as the first argument.
    auto print = [&](auto& self, game::GameObject* o, int depth) -> void {
        const auto& m = placement(o).m;
        const int in = o->destroyed ? 0 : game::in_scene(o) ? 1 : 0;
        std::fprintf(stderr, "[tree %d] %*s%s [%s] active %d visible %d in scene %d at %.1f %.1f %.1f\n", frame,
                     2 * depth, "", o->name.c_str(), o->class_path.c_str(), o->inactive ? 0 : 1, o->rendered ? 1 : 0,
                     in, m[9], m[10], m[11]);
        // Depth 5 still descends, so the match at depth 0 and up to six levels below it are
        // printed.
        if (depth <= 5)
            for (game::GameObject* c : o->children) self(self, c, depth + 1);
    };
    auto search = [&](auto& self, game::GameObject* o) -> void {
        if (o->name == name) {
            print(print, o, 0);
            return;
        }
        for (game::GameObject* c : o->children) self(self, c);
    };
    const std::vector<game::GameObject*> roots = world_.scene_roots;
    for (game::GameObject* root : roots) search(search, root);
}

// Prints the settings that are new or changed since the last printout, then keeps the current map
// for the next comparison. A removed key prints nothing, but the copy is still renewed, so it is
// not compared again on later frames.
void TestDrivers::registry() {
    if (world_.settings == startup_) return;
    for (const auto& [key, value] : world_.settings) {
        auto it = startup_.find(key);
        if (it != startup_.end() && it->second == value) continue;
        // Passwords are kept in the settings in clear; the trace never shows one.
        const bool secret = key.find("Password") != std::string::npos;
        std::fprintf(stderr, "[registry %u] %s=%s\n", world_.frame, key.c_str(), secret ? "(hidden)" : value.c_str());
    }
    startup_ = world_.settings;
}

// Writes one line: frame, scene time, session status and wall, then a " | " group for each
// registered live creature in a slot, then " #" and the projectiles. Calls made before the session
// has begun write nothing, though the first one already opens the file.
void TestDrivers::net_trace(std::int32_t frame, long long wall) {
    if (!trace_opened_) {
        // Set before the attempt, so the switch is looked up and the file opened only once; a
        // second open with "w" would empty the trace.
        trace_opened_ = true;
        if (const char* path = qb::switch_value(qb::Switch::kNetTrace)) {
            trace_ = std::fopen(path, "w");
            // A trace asked for and not written would pass for a run that traced nothing.
            if (!trace_) throw std::runtime_error(std::string("TARNEK_NET_TRACE: ") + path + ": " + std::strerror(errno));
        }
    }
    if (!trace_) return;
    const std::shared_ptr<game::SessionState> s = world_.current_session;
    if (!s || !s->begun) return;
    std::fprintf(trace_, "%d %u %d %lld", frame, world_.scene_ms_of(s->root), s->status, wall);
    for (const auto& slot : s->slots) {
        game::GameObject* c = slot->creature;
        if (!c || c->destroyed || !c->creature_registered) continue;
        const auto& t = c->local.m;
        std::fprintf(trace_, " | %d %s %.2f %.2f %.2f %.3f %s %u", slot->index, c->name.c_str(), t[9], t[10], t[11],
                     normalized_health(world_, c), state_signature(c).c_str(), c->tick_count * 16u + c->tick_base);
    }
    std::fprintf(trace_, " #");
    trace_projectiles();
    std::fprintf(trace_, "\n");
}

// Appends the creatures that are not fighters or parts of one. An object is listed when a net
// manager refers to it or when it is a QRV2Projectile. The last field is "-" without a manager,
// "1" when the manager has a nonzero server_id and "0" otherwise.
void TestDrivers::trace_projectiles() {
    const std::vector<game::NetManager> managers = world_.replay->net_managers();
    const std::size_t bound = world_.objects.size();
    for (const game::GameObject* o : world_.scene_objects()) {
        if (o->has_fighter_stats || !o->is("Actor\\Creature") || o->inactive) continue;
        // Parts of a fighter belong to the fighter's own line.
        bool in_fighter = false;
        std::size_t n = 0;
        // The count bounds the climb: a chain of distinct parents cannot be longer than the number
        // of objects, so a loop in the parent links still ends.
        for (const game::GameObject* a = o->parent; a && !a->destroyed && n <= bound; a = a->parent, ++n)
            if (a->has_fighter_stats) in_fighter = true;
        if (in_fighter) continue;
        const game::NetManager* manager = nullptr;
        for (const game::NetManager& m : managers)
            if (m.object == o) manager = &m;
        if (!manager && !o->is("Actor\\Creature\\QRV2Projectile")) continue;
        const auto& m = placement(o).m;
        std::fprintf(trace_, " %s:%.0f,%.0f,%.0f:%s", underscored(o->name).c_str(), m[9], m[10], m[11],
                     !manager ? "-" : manager->server_id ? "1" : "0");
    }
}

}  // namespace app
