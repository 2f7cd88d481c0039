/*
 * Turns key and mouse input into named pulses in two stages. key and mouse_down compare the input
 * with each impulse's defaults and only queue an impulse index with an up flag; flush then takes
 * the queue and hands each entry to pulse, which runs the callbacks first and sends events to the
 * targets after them. Names reach their impulse through find, which makes a missing one, so
 * defaults and subscribers may come in either order.
 */
#include "game/world/impulses.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

// Byte offsets from an event's handle at which pulse writes its two 32-bit fields.
constexpr std::uint32_t kEventUp = 4, kEventName = 44;

struct OemKey {
    std::int32_t virtual_key;
    char plain;
    char shifted;
};

// The punctuation keys of a US keyboard.
constexpr OemKey oem[] = {
    {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'},  {0xBE, '.', '>'}, {0xBF, '/', '?'},
    {0xC0, '`', '~'}, {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
};

// Folds only ASCII letters, so other bytes must match exactly.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// A required modifier must be held, but an extra one does no harm: an impulse asking for control
// alone also answers to control with shift.
bool modifiers_met(const ImpulseRobot::Impulse& i, bool shift, bool control) {
    return (!i.shift || shift) && (!i.control || control);
}

bool trace_attach() {
    // Read once, at the first call; changing the switch later in the run has no effect.
    static const bool on = qb::switch_on(qb::Switch::kDebugImpulses);
    return on;
}

bool trace_pulse() {
    static const bool on = qb::switch_on(qb::Switch::kDebugImpulses);
    return on;
}

void store(World& world, std::uint32_t address, std::uint32_t value) {
    std::memcpy(world.memory.ptr(address, 4), &value, 4);
}

}  // namespace

std::uint8_t impulse_character(int vk, bool shift) {
    if (vk >= 0x30 && vk <= 0x39) return std::uint8_t(shift ? ")!@#$%^&*("[vk - 0x30] : vk);
    // Letter codes equal the upper-case characters: 0x41 gives 'A' with shift and 'a' (97)
    // without.
    if (vk >= 0x41 && vk <= 0x5A) return std::uint8_t(shift ? vk : vk + 32);
    // The numeric pad types its code minus 48, shifted or not: 0x6B "add" gives ';'.
    if (vk >= 0x60 && vk <= 0x6F) return std::uint8_t(vk - 48);
    if (vk == 0x09 || vk == 0x20) return std::uint8_t(vk);
    for (const OemKey& k : oem)
        if (k.virtual_key == vk) return std::uint8_t(shift ? k.shifted : k.plain);
    return 0;
}

// The reference holds only until another impulse is made, since the vector may then move its
// elements.
ImpulseRobot::Impulse& ImpulseRobot::find(const std::string& name) {
    for (auto it = impulses_.rbegin(); it != impulses_.rend(); ++it)
        if (same_name(it->name, name)) return *it;
    Impulse& made = impulses_.emplace_back();
    made.name = name;
    return made;
}

void ImpulseRobot::assure(const std::string& name, const std::string& description) {
    for (const Impulse& i : impulses_)
        if (same_name(i.name, name)) return;
    find(name).description = description;
}

void ImpulseRobot::set_default_hotkey(const std::string& name, std::uint8_t key, bool keyboard_off, bool control,
                                      bool shift) {
    Impulse& i = find(name);
    // A hotkey already set also keeps its flags; a key of 0 counts as unset, so a later call can
    // still fill it.
    if (i.key != 0) return;
    i.key = key;
    i.keyboard_off = keyboard_off;
    i.control = control;
    i.shift = shift;
}

void ImpulseRobot::set_default_mousekey(const std::string& name, std::int32_t button, bool keyboard_off,
                                        bool control, bool shift) {
    Impulse& i = find(name);
    if (i.mouse_button >= 0) return;
    i.mouse_button = button;
    i.keyboard_off = keyboard_off;
    i.control = control;
    i.shift = shift;
}

void ImpulseRobot::attach(const std::string& name, GameObject* object) {
    if (trace_attach())
        std::fprintf(stderr, "[impulse] attach %s -> %s\n", name.c_str(), object ? object->name.c_str() : "-");
    Impulse& i = find(name);
    // Tested after find, so attaching null still makes the impulse.
    if (!object) return;
    for (const GameObject* o : i.targets)
        if (o == object) return;
    i.targets.push_back(object);
}

void ImpulseRobot::attach(const std::string& name, std::function<void(bool up)> callback) {
    // Unlike targets, callbacks are not checked for repeats: one attached twice runs twice per
    // pulse.
    find(name).callbacks.push_back(std::move(callback));
}

void ImpulseRobot::set_focus(const std::string& name, GameObject* object) { find(name).focus = object; }

void ImpulseRobot::key(int vk, bool down, bool shift, bool control) {
    const std::uint8_t c = impulse_character(vk, shift);
    const bool letter = vk >= 0x41 && vk <= 0x5A;
    for (std::size_t n = 0; n < impulses_.size(); ++n) {
        const Impulse& i = impulses_[n];
        if (i.key == 0) continue;
        bool match;
        if (letter) {
            // An upper-case hotkey answers with and without shift, a lower-case one only without.
            match = i.key == c || i.key + 32 == c;
        } else if (c != 0) {
            // Digits and punctuation need the exact character, so a '1' hotkey ignores shift+1,
            // which types '!', yet answers numeric pad 1: 0x61 - 48 = 0x31.
            match = i.key == c;
        } else {
            // Keys that type nothing match by code: Escape (27) and Enter (13).
            match = std::int8_t(i.key) == vk;
        }
        if (!match || i.keyboard_off || !modifiers_met(i, shift, control)) continue;
        pending_.emplace_back(n, !down);
    }
}

void ImpulseRobot::mouse_down(int button, bool shift, bool control) {
    for (std::size_t n = 0; n < impulses_.size(); ++n)
        if (impulses_[n].mouse_button == button && modifiers_met(impulses_[n], shift, control))
            pending_.emplace_back(n, false);
}

void ImpulseRobot::flush() {
    // Taken out before the first pulse, so input queued by a callback waits for the next flush and
    // cannot disturb this loop.
    const std::vector<std::pair<std::uint64_t, bool>> taken = std::move(pending_);
    pending_.clear();
    // Looked up per entry: a pulse may add impulses and move the list.
    for (const auto& [index, up] : taken)
        if (index < impulses_.size()) pulse(impulses_[index], up);
}

void ImpulseRobot::pulse(Impulse& impulse, bool up) {
    if (impulse.focus) return;
    if (trace_pulse())
        std::fprintf(stderr, "[impulse %u] %s %s to %zu targets\n", world_.frame, impulse.name.c_str(),
                     up ? "up" : "down", impulse.targets.size());
    // Copies: a callback or an event may add impulses, callbacks or targets.
    const std::string name = impulse.name;
    // The impulse reference may dangle once a callback has run, so everything below works from the
    // copies.
    const std::vector<std::function<void(bool)>> callbacks = impulse.callbacks;
    const std::vector<GameObject*> targets = impulse.targets;
    for (const auto& callback : callbacks) callback(up);
    for (GameObject* target : targets) {
        if (!target || world_.object(target->handle) != target) continue;
        const std::uint32_t event = new_event(world_, "<ImpulsePulse>");
        store(world_, event + kEventName, world_.string(name));
        store(world_, event + kEventUp, up ? 1 : 0);
        world_.send_event(target, event);
    }
}

GameObject* ImpulseRobot::object() {
    // Only the handle is kept; when the lookup finds nothing, a new object is made and its handle
    // replaces the old one.
    if (GameObject* o = world_.object(object_handle_)) return o;
    GameObject* o = world_.create("ImpulseRobot", "ImpulseRobot");
    object_handle_ = o->handle;
    return o;
}

}  // namespace game
