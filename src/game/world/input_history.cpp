// The input history: one record per change of the user's buttons or
// direction, sampled every 16 ms, and the check of a move's steps against
// its newest records.
#include "game/world/input_history.h"

#include <algorithm>
#include <utility>

namespace game {

namespace {

constexpr std::size_t kHistoryLength = 64;
constexpr std::size_t kRequirementBytes = 7 * 2;

// A controller, or an ancestor of it, is a fighter.
bool under_fighter(const GameObject* o, std::size_t limit) {
    // The limit, which callers set to the world's object count, ends the walk even if the parent
    // links form a loop.
    for (std::size_t n = 0; o && n <= limit; o = o->parent, ++n)
        if (o->has_fighter_stats) return true;
    return false;
}

}  // namespace

std::uint16_t input_buttons(const Input& in) {
    std::uint16_t b = 0;
    if (in[Input::kLeftPunch]) b |= 0x1;
    if (in[Input::kRightPunch]) b |= 0x2;
    if (in[Input::kLeftKick]) b |= 0x4;
    if (in[Input::kRightKick]) b |= 0x8;
    if (in[Input::kJump]) b |= 0x10;
    // Evade and duck share one bit, so a move's step cannot tell them apart.
    if (in[Input::kEvade] || in[Input::kDuck]) b |= 0x20;
    return b;
}

// The order of the tests settles contradictory keys: right beats left, and up beats down, except
// that up, down and left without right give down-left.
std::uint16_t input_direction(const Input& in) {
    const bool up = in[Input::kUp], down = in[Input::kDown], left = in[Input::kLeft], right = in[Input::kRight];
    if (up && right) return kDirUpRight;
    if (up && down && left) return kDirDownLeft;
    if (up && down) return kDirUp;
    if (up && left) return kDirUpLeft;
    if (up) return kDirUp;
    if (down && right) return kDirDownRight;
    if (down && left) return kDirDownLeft;
    if (down) return kDirDown;
    if (right) return kDirRight;
    if (left) return kDirLeft;
    return kDirNeutral;
}

InputBank read_input_bank(const qb::ObjectsFile& file, const qb::ObjectInfo& info) {
    try {
        return read_input_bank(file.object_data(info).contents);
    } catch (const std::exception&) {
        return {};
    }
}

InputBank read_input_bank(qb::Bytes contents) {
    // A bank that does not parse is no bank at all: fighters then simply
    // know no special moves, which is better than a half-read table.
    InputBank bank;
    try {
        qb::Contents in{std::move(contents), 0};
        if (qb::begin_chunk(in).id != 1) return {};
        in.block();  // the bank's own name
        const auto entries = std::int32_t(in.u32());
        for (std::int32_t e = 0; e < entries; ++e) {
            qb::Bytes raw = in.block();
            while (!raw.empty() && raw.back() == 0) raw.pop_back();
            const auto count = std::int32_t(in.u32());
            // Checked before the allocation, so a damaged count cannot ask for more steps than the
            // remaining bytes could hold: 3 steps need 42 bytes.
            if (count < 0 || std::uint64_t(count) * kRequirementBytes > in.remaining()) return {};
            std::vector<InputRequirement> steps(static_cast<std::size_t>(count));
            for (InputRequirement& r : steps) {
                r.buttons = in.u16();
                r.mask = in.u16();
                r.directions = in.u16();
                r.min_start = in.u16();
                r.min_end = in.u16();
                r.max_start = in.u16();
                r.max_end = in.u16();
            }
            // A repeated name replaces the earlier entry.
            bank[std::string(raw.begin(), raw.end())] = std::move(steps);
        }
    } catch (const std::exception&) {
        return {};
    }
    return bank;
}

// Handle 0 stands for the world's own job, any other for a controller's. A controller outside a
// fighter only gets its current direction; the other cases share one history and one tick count,
// so the world's job must step back for a user's fighter controller or time would be counted
// twice.
void World::input_tick(std::uint32_t handle) {
    if (handle != 0) {
        GameObject* controller = object(handle);
        if (!controller || controller->user_index < 0) return;
        if (!under_fighter(controller, objects.size())) {
            controller->direction_bits = input_direction(input);
            return;
        }
    } else {
        // A user's fighter with a controller of its own records through that
        // controller's job; the world's job stands aside.
        for (const TemporalSet& set : temporal_sets)
            for (const Temporal& job : set.jobs) {
                if (job.kind != Temporal::kInput || job.handle == 0) continue;
                const GameObject* c = object(job.handle);
                if (c && c->user_index >= 0 && under_fighter(c, objects.size())) return;
            }
    }
    // Counts even when nothing changed, since verify measures ages in these ticks.
    ++input_ticks;
    const std::uint16_t buttons = input_buttons(input);
    const std::uint16_t direction = input_direction(input);
    // An unchanged state adds nothing: a record lasts until the next one starts.
    if (!input_history.empty() && input_history.back().buttons == buttons &&
        input_history.back().direction == direction)
        return;
    input_history.push_back({buttons, direction, input_ticks});
    if (input_history.size() > kHistoryLength) input_history.erase(input_history.begin());
}

// Matches the last step against the newest records and works back to the first step in a single
// pass over the history. Without steps the check passes; with steps an empty history fails.
bool World::verify(const std::vector<InputRequirement>& requirements) const {
    if (requirements.empty()) return true;
    if (input_history.empty()) return false;
    const std::uint32_t now = input_ticks;

    auto initial_start = [](const InputRequirement& r) { return r.min_start == 0 && r.max_start == 0; };
    auto initial_end = [](const InputRequirement& r) { return r.min_end == 0 && r.max_end == 0; };

    std::size_t current = requirements.size() - 1;
    bool start_seen = initial_start(requirements[current]);
    bool end_seen = initial_end(requirements[current]);
    std::uint32_t newer_start = 0;  // the start age of the next newer record
    for (std::size_t i = input_history.size(); i-- > 0;) {
        const InputRecord& record = input_history[i];
        // Ages in ticks since the record began and ended. With records at ticks 90 and 97 and now
        // at 100, the newer has s = 3, e = 0 (still lasting) and the older s = 10, e = 3.
        const std::uint32_t s = now - record.tick;
        const std::uint32_t e = (i + 1 == input_history.size()) ? 0 : newer_start;
        newer_start = s;
        for (;;) {
            const InputRequirement& r = requirements[current];
            // Buttons outside the mask are ignored: mask 0x3 with buttons 0x1 wants left punch
            // without right punch, whatever the kicks do.
            if ((record.buttons & r.mask) != r.buttons) break;
            if ((r.directions & 0x1FF) && !(record.direction & r.directions)) break;
            // A maximum of 0 sets no upper limit, here and for the end.
            const bool start_in =
                start_seen || (s >= r.min_start && (r.max_start == 0 || s <= r.max_start));
            const bool end_in = e >= r.min_end && (r.max_end == 0 || e <= r.max_end);
            if (start_in && (end_seen || end_in)) {
                if (current == 0) return true;
                // The same record may also be the earlier step.
                --current;
                start_seen = initial_start(requirements[current]);
                end_seen = initial_end(requirements[current]);
                continue;
            }
            // A step may span several records, so the half already met is remembered for older
            // ones. With min_start 10 and max_end 4, a record of s = 6, e = 3 meets the end, and
            // an older one of s = 12, e = 6 then completes the step.
            if (start_in) {
                start_seen = true;
                end_seen = false;
            } else if (!end_seen) {
                start_seen = false;
                end_seen = end_in;
            }
            break;
        }
    }
    return false;
}

// Gives the position of the newest direction's lowest set bit, so 0x4 gives 2; no bit or no
// history gives 8.
int World::orientation() const {
    if (input_history.empty()) return 8;
    const std::uint16_t d = input_history.back().direction;
    for (int code = 0; code < 9; ++code)
        if (d & (1u << code)) return code;
    return 8;
}

void World::set_user_controlled(GameObject* creature, int index) {
    if (!creature) return;
    if (all_ai) index = -1;
    creature->user_input = index != -1;
    // Only direct children are reached. Their user_index decides whether input_tick serves them:
    // at -1 it returns at once.
    for (GameObject* child : creature->children)
        if (child->class_path.rfind("CreatureController\\", 0) == 0)
            child->user_index = creature->user_input ? index : -1;
}

}  // namespace game
