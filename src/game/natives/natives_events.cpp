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

// Byte offsets from the start of the event record, whose word at offset 0 is the handle. They
// repeat values from kFields, and the two must stay equal because both sets of natives work on the
// same record.
constexpr std::uint32_t kInt1 = 4, kInt3 = 28, kObject1 = 8, kObject2 = 12;

// The returned pointer belongs to the object's own name, so it must be used at once and not kept.
const char* name_or_dash(const World& world, std::uint32_t handle) {
    const GameObject* o = world.object(handle);
    return o ? o->name.c_str() : "-";
}

// The switch being set and its text are held apart, because a switch set with an empty value still
// turns tracing on, for events of every name.
struct SendTrace {
    bool on = false;
    std::string filter;
};

const SendTrace& send_trace() {
    // The switch is read on the first call and the result is kept, so a later change to the switch
    // has no effect on the trace.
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
    // Read once on the first call, like the send trace.
    static const bool on = qb::switch_on(qb::Switch::kDebugEvents);
    return on;
}

// The caller is the event and the argument is the receiver. If either is missing, nothing is sent
// and the record stays as it was.
void send_to_now(const NativeContext& c) {
    const std::uint32_t e = c.self_handle();
    GameObject* target = c.arg_object(0);
    if (e == 0 || !target) return;
    World& w = c.world;
    vm::Memory& m = c.mem();
    // With no current session, an event for an object named "Session" is not delivered. INT1 is
    // set to 1 instead, and that is the answer the script finds in the record.
    if (!w.current_session && target->name == "Session") {
        store_word(m, e + kInt1, 1);
        return;
    }
    // INT1 is read before the send because the receiver may write its answer into the same record.
    // The trace can then show both values, as in "INT1 0 -> 1".
    const std::uint32_t before = load_word(m, e + kInt1);
    const SendTrace& trace = send_trace();
    w.send_event(target, e);
    if (!trace.on) return;
    const std::string name = w.read_string(load_word(m, e));
    // The filter matches a part of the event's name, and an empty filter lets every event through.
    if (!trace.filter.empty() && name.find(trace.filter) == std::string::npos) return;
    std::fprintf(stderr, "[send %u] %s -> %s/%s INT1 %d -> %d INT3 %d objects %s %s\n", w.frame, name.c_str(),
                 target->parent ? target->parent->name.c_str() : "-", target->name.c_str(), std::int32_t(before),
                 std::int32_t(load_word(m, e + kInt1)), std::int32_t(load_word(m, e + kInt3)),
                 name_or_dash(w, load_word(m, e + kObject1)), name_or_dash(w, load_word(m, e + kObject2)));
}

// A field's word is stored and returned as it is, whatever its type.
void store_field(const NativeContext& c, std::uint32_t offset) {
    // Offsets are added to the event's address, so a null event must be dropped here or the write
    // would land near address 0.
    const std::uint32_t e = c.self_handle();
    if (e) store_word(c.mem(), e + offset, c.arg<unsigned int>(0));
}

void load_field(const NativeContext& c, std::uint32_t offset) {
    const std::uint32_t e = c.self_handle();
    // A null event reads as a zero word, which is 0 for an int, no object for a reference and 0.0
    // for a float.
    c.ret_u32(e ? load_word(c.mem(), e + offset) : 0);
}

// The offset is a template argument, so each instance is a plain function that fits a NativeEntry
// without a row. event_set_field does the same work with the offset taken from its row.
template <std::uint32_t offset>
void field_setter(const NativeContext& c) {
    store_field(c, offset);
}

template <std::uint32_t offset>
void field_getter(const NativeContext& c) {
    load_field(c, offset);
}

// A family: each field's setter and getter, by the field's offset.
struct Field {
    const char* name;
    // The script's type name, used as the argument type in the setter's key and as the return type
    // in the getter's.
    const char* type;
    std::uint32_t offset;
};

// With the handle at offset 0, these words fill the 48-byte record without a gap: the last one,
// Text, covers bytes 44 to 47. The table is not in offset order, since INT2 and INT3 lie behind
// the four objects.
constexpr Field kFields[] = {
    {"INT1", "int", 4},
    {"INT2", "int", 24},
    {"INT3", "int", 28},
    {"Object1", "class CReferenceTarget", 8},
    {"Object2", "class CReferenceTarget", 12},
    {"Object3", "class CReferenceTarget", 16},
    {"Object4", "class CReferenceTarget", 20},
    {"FLOAT1", "float", 32},
    {"FLOAT2", "float", 36},
    {"FLOAT3", "float", 40},
    {"Text", "string", 44},
};

void event_set_field(const NativeContext& c) { store_field(c, c.row<Field>().offset); }

void event_field(const NativeContext& c) { load_field(c, c.row<Field>().offset); }

void set_handle(const NativeContext& c) {
    const std::uint32_t e = c.self_handle();
    // The handle is passed through interned() before it is stored, as IsHandle does with its
    // argument, so the two can be compared as plain words.
    if (e) store_word(c.mem(), e, interned(c.world, c.arg<unsigned int>(0)));
}

// The script group binds every one of these again; only its bodies run.
constexpr NativeEntry kCoreEventNatives[] = {
    {"CGenericEvent::SetHandle(class CNamedHandle)", set_handle},
    {"CGenericEvent::SetINT1(int)", field_setter<kInt1>},
    {"CGenericEvent::int INT1()", field_getter<kInt1>},
    {"CGenericEvent::SetObject1(class CReferenceTarget)", field_setter<kObject1>},
    {"CGenericEvent::SetObject2(class CReferenceTarget)", field_setter<kObject2>},
    {"CEvent::SendToNow(class CObject)", send_to_now},
};

void object_is_generic_event(const NativeContext& c) {
    // The argument is looked up in the table of instances, and the class name must match exactly.
    // An unknown handle or 0 with no entry answers 0.
    const auto it = c.world.instances.find(c.arg<unsigned int>(0));
    c.ret_u32(it != c.world.instances.end() && it->second == "CGenericEvent" ? 1 : 0);
}

void generic_event_set_as_registered_event(const NativeContext& c) {
    const std::uint32_t e = c.self_handle();
    if (e == 0) return;
    const std::string text = c.arg_string(0);
    // Empty text stores 0, the unset handle, which IsHandle does not match with anything.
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
    // The handles are compared as numbers, without looking at the text. The test against 0 is
    // needed because an unset event and an unset argument would otherwise count as equal.
    c.ret_u32(own != 0 && own == other ? 1 : 0);
}

// The caller is the address of the slot to write and the argument is the address of the slot to
// copy from. The word is copied without interning it again, and a null argument clears the slot.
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
    {"CGenericEvent::SetHandle(class CNamedHandle)", set_handle},
};

// The roles are the reverse of SendToNow: here the caller receives and the argument is the event.
// The special case for "Session" and the trace do not apply on this path.
void object_process_event(const NativeContext& c) { c.world.send_event(c.self(), c.arg<unsigned int>(0)); }

constexpr NativeEntry kScriptSendNatives[] = {
    {"CEvent::SendToNow(class CObject)", send_to_now},
    {"CObject::ProcessEvent(class CEvent)", object_process_event},
};

}  // namespace

void register_core_events(World& world) { insert_natives(world, kCoreEventNatives); }

void register_script_events(World& world) { insert_natives(world, kScriptEventsNatives); }

void register_script_event_fields(World& world) {
    for (const Field& field : kFields) {
        const std::string name = field.name, type = field.type;
        // The keys are built from the row: INT2 gives "CGenericEvent::SetINT2(int)" and
        // "CGenericEvent::int INT2()". The row's address is handed over for use at call time, so
        // the loop must refer to kFields itself and not to a copy.
        insert_native(world, "CGenericEvent::Set" + name + "(" + type + ")", event_set_field, &field);
        insert_native(world, "CGenericEvent::" + type + " " + name + "()", event_field, &field);
    }
}

void register_script_sends(World& world) { insert_natives(world, kScriptSendNatives); }

}  // namespace game
