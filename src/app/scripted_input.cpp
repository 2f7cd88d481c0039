/*
 * Parses the short texts that script a run, such as placements, mouse and key steps, held actions
 * and network test steps, and answers questions about a given frame. The parsers turn text into
 * plain values, and entries that do not fit their pattern are left out. Steps keep their written
 * order and are matched by frame number, so apply_hold and headless_keys need no state from
 * earlier frames.
 */
#include "app/scripted_input.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/run_config.h"

namespace app {

namespace {

// Empty fields are kept: "a;;b" gives three pieces, and an empty text gives one empty piece, which
// the parsers then pass over.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

struct ActionName {
    const char* name;
    game::Input::Flag flag;
};

constexpr ActionName kActions[] = {
    {"up", game::Input::kUp},
    {"down", game::Input::kDown},
    {"left", game::Input::kLeft},
    {"right", game::Input::kRight},
    {"left_punch", game::Input::kLeftPunch},
    {"right_punch", game::Input::kRightPunch},
    {"left_kick", game::Input::kLeftKick},
    {"right_kick", game::Input::kRightKick},
    {"jump", game::Input::kJump},
    {"evade", game::Input::kEvade},
    {"duck", game::Input::kDuck},
};

}  // namespace

std::vector<Placement> parse_place(const std::string& text, std::vector<std::string>* warnings) {
    std::vector<Placement> out;
    for (const std::string& entry : split(text, ';')) {
        char name[32] = {};
        Placement p;
        int frame = 0;
        // All five conversions are required, so an entry without its frame is dropped; the width
        // 31 leaves room for the terminator in name. "box:1,2,3@60" gives box at 1, 2, 3 with
        // frame 60.
        if (std::sscanf(entry.c_str(), "%31[^:]:%f,%f,%f@%d", name, &p.x, &p.y, &p.z, &frame) != 5) continue;
        // %f also reads nan and inf, so a full match does not prove a usable coordinate.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            if (warnings) warnings->push_back("TARNEK_PLACE: " + entry + " has a coordinate that is not finite (refused)");
            continue;
        }
        p.name = name;
        p.frame = frame;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<MouseStep> parse_mouse(const std::string& text) {
    std::vector<MouseStep> steps;
    if (text.empty()) return steps;
    for (const std::string& piece : split(text, ';')) {
        const char* p = piece.c_str();
        MouseStep s;
        float x = 0, y = 0;
        int frame = 0, amount = 0;
        char c = 0;
        // The forms are tried in turn and each must convert all its fields; a word such as down
        // fails this one at the first number.
        if (std::sscanf(p, "%f,%f@%d", &x, &y, &frame) == 3) {
            s = {frame, MouseStep::kMove, x, y};
        } else if (std::sscanf(p, "down@%d", &frame) == 1) {
            s = {frame, MouseStep::kDown, 0, 0};
        } else if (std::sscanf(p, "up@%d", &frame) == 1) {
            s = {frame, MouseStep::kUp, 0, 0};
        } else if (std::sscanf(p, "key@%d", &frame) == 1) {
            s = {frame, MouseStep::kEnter, 0, 0};
        } else if (std::sscanf(p, "esc@%d", &frame) == 1) {
            s = {frame, MouseStep::kEscape, 0, 0};
        } else if (std::sscanf(p, "char %c@%d", &c, &frame) == 2) {
            // Going through signed char gives the same stored number whether plain char is signed
            // or not; headless_keys turns it back into a character.
            s = {frame, MouseStep::kChar, static_cast<float>(static_cast<signed char>(c)), 0};
        } else if (std::sscanf(p, "wheel %d@%d", &amount, &frame) == 2) {
            s = {frame, MouseStep::kWheel, static_cast<float>(amount), 0};
        } else {
            continue;
        }
        steps.push_back(s);
    }
    return steps;
}

std::vector<HoldRange> parse_hold(const std::string& text) {
    std::vector<HoldRange> ranges;
    if (text.empty()) return ranges;
    for (const std::string& piece : split(text, ',')) {
        char name[32] = {};
        int first = 0, last = 0;
        // The name takes lower-case letters and underscores only, and both frames are required, as
        // in left_punch@10-40.
        if (std::sscanf(piece.c_str(), "%31[a-z_]@%d-%d", name, &first, &last) != 3) continue;
        for (const ActionName& a : kActions)
            if (std::strcmp(a.name, name) == 0) ranges.push_back({last, first, a.flag});
    }
    return ranges;
}

void apply_hold(const std::vector<HoldRange>& ranges, std::int32_t frame, game::Input& input) {
    // Both ends count, so first 10 and last 12 hold for three frames. Flags are only set, never
    // cleared, so overlapping ranges and input already present add up.
    for (const HoldRange& r : ranges)
        if (r.first <= frame && frame <= r.last) input[r.flag] = true;
}

std::vector<KeyPress> headless_keys(const std::vector<MouseStep>& steps, std::int32_t frame) {
    std::vector<KeyPress> keys;
    for (const MouseStep& s : steps) {
        if (s.frame != frame) continue;
        if (s.kind == MouseStep::kEnter) keys.push_back({13, ""});
        if (s.kind == MouseStep::kEscape) keys.push_back({27, ""});
        if (s.kind == MouseStep::kChar) {
            int code = static_cast<int>(s.a);
            keys.push_back({code, std::string(1, static_cast<char>(code))});
        }
    }
    return keys;
}

std::vector<NetTestStep> parse_net_test(const std::string& text) {
    std::vector<NetTestStep> steps;
    std::size_t start = 0;
    for (;;) {
        const std::size_t semi = text.find(';', start);
        const std::string entry = text.substr(start, semi - start);
        const std::size_t at = entry.find('@');
        if (at != std::string::npos) {
            const std::size_t colon = entry.find(':');
            // atoi32 stops at the colon, so "drop@120:abc" gives drop, 120 and abc; without a
            // colon the last part is empty.
            steps.push_back({entry.substr(0, at), atoi32(entry.c_str() + at + 1),
                             colon == std::string::npos ? std::string() : entry.substr(colon + 1)});
        }
        if (semi == std::string::npos) return steps;
        start = semi + 1;
    }
}

KoSwitch parse_ko(const std::string& text) {
    KoSwitch ko;
    if (text.rfind("auto", 0) == 0) {
        ko.automatic = true;
        // "auto:90" sets wait to 90; auto followed by anything but a colon keeps the default wait.
        if (text.size() > 4 && text[4] == ':') ko.wait = atoi32(text.c_str() + 5);
        return ko;
    }
    std::size_t pos = 0;
    // Reading stops at the first entry that does not begin with a digit: "60,x,90" gives 60 alone.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ko.frames.push_back(atoi32(text.c_str() + pos));
        const std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return ko;
}

std::optional<std::pair<int, int>> parse_help_cycle(const char* text) {
    int start = 0, period = 0;
    // Null and a text with fewer than two numbers give nothing; the values themselves are not
    // range-checked.
    if (!text || std::sscanf(text, "%d,%d", &start, &period) != 2) return std::nullopt;
    return std::pair{start, period};
}

bool shot_listed(const char* shots, std::int32_t frame) {
    if (!shots) return false;
    // Commas on both ends make each number match whole: with "120,300" frame 12 is not found. A
    // space after a comma keeps the number behind it from matching.
    const std::string list = "," + std::string(shots) + ",";
    return list.find("," + std::to_string(frame) + ",") != std::string::npos;
}

}  // namespace app
