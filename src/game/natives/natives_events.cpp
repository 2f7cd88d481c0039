// Generic events: a 48-byte record at the start of a "CGenericEvent"
// instance whose first word names the event (an interned text), then the
// slots that the field natives read and write without interpreting them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "vm/memory.h"
#include "data/switches.h"

namespace game {

namespace {

constexpr std::uint32_t kInt1 = 4, kInt3 = 28, kObject1 = 8, kObject2 = 12;

const char* name_or_dash(const World& world, std::uint32_t handle) {
    const GameObject* o = world.object(handle);
    return o ? o->name.c_str() : "-";
}

struct SendTrace {
    bool on = false;
    std::string filter;
};

const SendTrace& send_trace() {
    static const SendTrace trace = [] {
        SendTrace t;
        if (const char* v = qb::switch_value(qb::Switch::kDebugSends)) {
            t.on = true;
            t.filter = v;
        }
        return t;
    }();
    return trace;
}

bool events_traced() {
    static const bool on = qb::switch_on(qb::Switch::kDebugEvents);
    return on;
}

void send_to_now(const NativeContext& c) {
    const std::uint32_t e = c.self_handle();
    GameObject* target = c.arg_object(0);
    if (e == 0 || !target) return;
    World& w = c.world;
    vm::Memory& m = c.mem();
    if (!w.current_session && target->name == "Session") {
        store_word(m, e + kInt1, 1);
        return;
    }
    const std::uint32_t before = load_word(m, e + kInt1);
    const SendTrace& trace = send_trace();
    w.send_event(target, e);
    if (!trace.on) return;
    const std::string name = w.read_string(load_word(m, e));
    if (!trace.filter.empty() && name.find(trace.filter) == std::string::npos) return;
    std::fprintf(stderr, "[send %u] %s -> %s/%s INT1 %d -> %d INT3 %d objects %s %s\n", w.frame, name.c_str(),
                 target->parent ? target->parent->name.c_str() : "-", target->name.c_str(), std::int32_t(before),
                 std::int32_t(load_word(m, e + kInt1)), std::int32_t(load_word(m, e + kInt3)),
                 name_or_dash(w, load_word(m, e + kObject1)), name_or_dash(w, load_word(m, e + kObject2)));
}

Native field_setter(std::uint32_t offset) {
    return [offset](const NativeContext& c) {
        const std::uint32_t e = c.self_handle();
        if (e) store_word(c.mem(), e + offset, c.arg<unsigned int>(0));
    };
}

Native field_getter(std::uint32_t offset) {
    return [offset](const NativeContext& c) {
        const std::uint32_t e = c.self_handle();
        c.ret_u32(e ? load_word(c.mem(), e + offset) : 0);
    };
}

// One field's pair, the setter first: the word is stored and returned as it is.
void register_field(World& world, const std::string& field, std::uint32_t offset, const std::string& type) {
    insert_native(world, "CGenericEvent::Set" + field + "(" + type + ")", field_setter(offset));
    insert_native(world, "CGenericEvent::" + type + " " + field + "()", field_getter(offset));
}

void set_handle(const NativeContext& c) {
    const std::uint32_t e = c.self_handle();
    if (e) store_word(c.mem(), e, interned(c.world, c.arg<unsigned int>(0)));
}

}  // namespace

// The script group registers every one of these again; only its bodies run.
void register_core_events(World& world) {
    insert_native(world, "CGenericEvent::SetHandle(class CNamedHandle)", set_handle);
    insert_native(world, "CGenericEvent::SetINT1(int)", field_setter(kInt1));
    insert_native(world, "CGenericEvent::int INT1()", field_getter(kInt1));
    insert_native(world, "CGenericEvent::SetObject1(class CReferenceTarget)", field_setter(kObject1));
    insert_native(world, "CGenericEvent::SetObject2(class CReferenceTarget)", field_setter(kObject2));
    insert_native(world, "CEvent::SendToNow(class CObject)", send_to_now);
}

void object_is_generic_event(const NativeContext& c) {
    const auto it = c.world.instances.find(c.arg<unsigned int>(0));
    c.ret_u32(it != c.world.instances.end() && it->second == "CGenericEvent" ? 1 : 0);
}

void generic_event_set_as_registered_event(const NativeContext& c) {
    const std::uint32_t e = c.self_handle();
    if (e == 0) return;
    const std::string text = c.arg_string(0);
    store_word(c.mem(), e, text.empty() ? 0 : c.world.string(text));
}

void generic_event_is_handle(const NativeContext& c) {
    const std::uint32_t e = c.self_handle();
    const std::uint32_t own = e ? load_word(c.mem(), e) : 0;
    const std::uint32_t other = interned(c.world, c.arg<unsigned int>(0));
    if (events_traced()) {
        const std::string a = own ? c.world.read_string(own) : "-";
        const std::string b = other ? c.world.read_string(other) : "-";
        std::fprintf(stderr, "[event] IsHandle %s == %s\n", a.c_str(), b.c_str());
    }
    c.ret_u32(own != 0 && own == other ? 1 : 0);
}

void named_handle_assign(const NativeContext& c) {
    const std::uint32_t slot = c.self_handle();
    if (slot == 0) return;
    const std::uint32_t from = c.arg<unsigned int>(0);
    store_word(c.mem(), slot, from ? load_word(c.mem(), from) : 0);
}

constexpr NativeEntry kScriptEventsNatives[] = {
    {"CObject::bool IsGenericEvent(class CObject)", object_is_generic_event},
    {"CGenericEvent::SetAsRegisteredEvent(string)", generic_event_set_as_registered_event},
    {"CGenericEvent::bool IsHandle(class CNamedHandle)", generic_event_is_handle},
    {"CGenericEvent::CNamedHandle::(opp =)(class CNamedHandle)", named_handle_assign},
};

void register_script_events(World& world) {
    insert_natives(world, kScriptEventsNatives);
    insert_native(world, "CGenericEvent::SetHandle(class CNamedHandle)", set_handle);
}

void register_script_event_fields(World& world) {
    register_field(world, "INT1", 4, "int");
    register_field(world, "INT2", 24, "int");
    register_field(world, "INT3", 28, "int");
    for (std::uint32_t n = 1; n <= 4; ++n)
        register_field(world, "Object" + std::to_string(n), 8 + 4 * (n - 1), "class CReferenceTarget");
    for (std::uint32_t n = 1; n <= 3; ++n) register_field(world, "FLOAT" + std::to_string(n), 32 + 4 * (n - 1), "float");
    register_field(world, "Text", 44, "string");
}

void object_process_event(const NativeContext& c) {
    c.world.send_event(c.self(), c.arg<unsigned int>(0));
}

constexpr NativeEntry kScriptSendsNatives[] = {
    {"CObject::ProcessEvent(class CEvent)", object_process_event},
};

void register_script_sends(World& world) {
    insert_native(world, "CEvent::SendToNow(class CObject)", send_to_now);
    insert_natives(world, kScriptSendsNatives);
}

}  // namespace game
