/*
 * Converts script variables, object references and a fighter's physics to bytes and back. Both
 * directions walk the same list or flag word in the same order, since the bytes carry no field
 * names. A reference takes one of two forms: a local capture stores the handle and notes its
 * offset in the packer's links, while other forms store a managed object's identity, looked up
 * among the managers on reading. repack_state follows those links to turn a local state into the
 * identity form, re-encoding the physics part on the way. Length prefixes keep the reader in step
 * when a body is short or of an unexpected kind.
 */
#include "game/record/state_packer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "data/byte_order.h"
#include "data/float_int.h"
#include "game/physics/combat_state.h"
#include "game/record/replay_world.h"
#include "game/world/world.h"
#include "vm/script.h"

namespace game {

namespace {

// Element kinds: the first byte of an element's body.
enum ElementKind : std::uint8_t { kUnidentified = 0, kByIdentity = 1, kNull = 2, kByHandle = 3 };

// The longest body whose length fits the one-byte form.
constexpr std::uint64_t kShortBody = 254;

// Bodies of elements and of script-object values are read inside their own
// length: a damaged body never reaches into the fields after it.
struct BodyReader {
    std::span<const std::uint8_t> bytes;
    std::uint64_t pos = 0;

    std::uint64_t remaining() const { return pos < bytes.size() ? bytes.size() - pos : 0; }
    // A read longer than what is left gives all zeros and moves to the end, so a field is never
    // half filled. With 3 bytes left, u32 answers 0 rather than a number made from those 3 bytes.
    void take(void* dst, std::uint64_t n) {
        if (n > remaining()) {
            std::memset(dst, 0, n);
            pos = bytes.size();
            return;
        }
        std::memcpy(dst, bytes.data() + pos, n);
        pos += n;
    }
    std::uint8_t u8() {
        std::uint8_t v;
        take(&v, 1);
        return v;
    }
    std::uint16_t u16() {
        std::uint8_t b[2];
        take(b, 2);
        return qb::load_le16(b);
    }
    std::uint32_t u32() {
        std::uint8_t b[4];
        take(b, 4);
        return qb::load_le32(b);
    }
    // Cuts the request to the bytes that are left, so an overlong stored length yields a shorter
    // view instead of a failure. The view points into the reader's bytes and lives only as long as
    // they do.
    std::span<const std::uint8_t> view(std::uint64_t n) {
        n = std::min(n, remaining());
        const auto v = bytes.subspan(pos, n);
        pos += n;
        return v;
    }
    // Counterpart of Packer::squeezed inside a body. A number whose bytes are cut off reads as 0
    // and ends the body, so what remains of it is not taken for the next field.
    std::uint32_t squeezed() {
        const std::uint8_t prefix = u8();
        if (prefix < 0xFE) return prefix;
        const std::uint64_t n = prefix == 0xFE ? 2 : 4;
        if (remaining() < n) {
            pos = bytes.size();
            return 0;
        }
        return n == 2 ? u16() : u32();
    }
};

// The address of a variable: an offset past the top of the address space
// is an address outside script memory, never one that wraps.
std::uint32_t at(std::uint32_t base, std::uint32_t offset) {
    // Added in 64 bits so that the carry shows: base 0xFFFFFFF0 plus offset 0x20 is 0x100000010,
    // where a 32-bit sum would come out as the valid-looking 0x10.
    const std::uint64_t a = std::uint64_t(base) + offset;
    if (a > 0xFFFFFFFFu) vm::Memory::bad_address(0xFFFFFFFFu);
    return std::uint32_t(a);
}

std::uint32_t word(const vm::Memory& memory, std::uint32_t addr) { return qb::load_le32(memory.read(addr, 4)); }

void put_word(vm::Memory& memory, std::uint32_t addr, std::uint32_t v) { qb::store_le(memory.ptr(addr, 4), v); }

// n elements of `each` bytes as one length in script memory.
std::uint32_t array_bytes(std::uint32_t n, std::uint32_t each) {
    // Multiplied in 64 bits: 0x40000001 elements of 4 bytes would wrap to a length of 4, and a
    // single element would be read where the count announces them all.
    const std::uint64_t len = std::uint64_t(n) * each;
    if (len > 0xFFFFFFFFu) vm::Memory::bad_address(0xFFFFFFFFu);
    return std::uint32_t(len);
}

// The kind a type name stands for whatever the format; primitive arrays
// count only in the network format.
ValueKind named_kind(std::string_view type_name) {
    constexpr std::string_view kPrefix = "CObject::";
    // The prefix is optional, so "CObject::CText" and "CText" give the same kind; what remains
    // must match exactly.
    if (type_name.starts_with(kPrefix)) type_name.remove_prefix(kPrefix.size());
    if (type_name == "CText") return ValueKind::kText;
    if (type_name == "CData") return ValueKind::kData;
    if (type_name == "CGUID") return ValueKind::kGuid;
    if (type_name == "CGUIDPool") return ValueKind::kGuidPool;
    if (type_name == "CVector") return ValueKind::kVector;
    if (type_name == "CCoordinateSystem") return ValueKind::kCoordinateSystem;
    if (type_name == "CSingleDimensionPrimitiveArray") return ValueKind::kPrimitiveArray;
    return ValueKind::kNone;
}

// Applied at each lookup, not when the kinds are cached, so the cached tables do not depend on the
// format in use.
ValueKind in_format(const ReplayWorld& rw, ValueKind kind) {
    return kind == ValueKind::kPrimitiveArray && !replay_net_format(rw) ? ValueKind::kNone : kind;
}

// The kinds of the class's type names, by index.
const std::vector<ValueKind>& class_kinds(ReplayWorld& rw, const vm::ScriptClass& cls) {
    static const std::vector<ValueKind> kNoKinds;
    if (!cls.compiled) return kNoKinds;
    // Cached under the compiled class's address, so the type names are compared once per class and
    // not for each captured variable.
    const auto [it, made] = rw.value_kinds.try_emplace(cls.compiled.get());
    if (made) {
        // The entry holds on to the compiled class it was made from: if that were freed, another
        // class could get the same address and be served these kinds.
        it->second.compiled = cls.compiled;
        for (const auto& entry : cls.compiled->classes) it->second.kinds.push_back(named_kind(entry.name));
    }
    return it->second.kinds;
}

// An index outside the table names no type.
ValueKind kind_at(const ReplayWorld& rw, const std::vector<ValueKind>& kinds, std::uint32_t index) {
    return index < kinds.size() ? in_format(rw, kinds[index]) : ValueKind::kNone;
}

// A recorded identity's best manager: managed, joined, still its object's,
// the latest to join (the first in handle order of equals).
std::uint32_t handle_by_identity(ReplayWorld& rw, std::string_view identity) {
    const StateManager* best = nullptr;
    std::uint32_t best_handle = 0;
    for (const auto& [handle, m] : rw.managers) {
        if (!m.managed || m.join_sequence == 0 || m.name != identity) continue;
        // A handle may by now name another object or none; such a manager must not win, or the
        // answer would lead to the wrong object.
        if (!m.object || rw.world.object(handle) != m.object) continue;
        if (!best || m.join_sequence > best->join_sequence) {
            best = &m;
            best_handle = handle;
        }
    }
    // Still 0 when no manager qualifies, which callers treat as no object.
    return best_handle;
}

// Reads an element. With `resolve` clear the raw handle of a kind-3
// element is answered whatever it names (for the bookkeeping's own walk
// over the handles its states hold).
std::uint32_t read_element(ReplayWorld* rw, Packer& p, bool resolve) {
    p.ru8();  // the tag: never looked at
    std::uint64_t length = p.ru8();
    // 0xFF is no length itself but says that a four-byte length follows.
    if (length == 0xFF) length = p.ru32();
    // Both ends are clamped to the bytes present, so a length running past the end gives a shorter
    // body. An empty body reads as kind 0 and answers 0.
    const std::uint64_t start = std::min<std::uint64_t>(p.pos, p.bytes.size());
    const std::uint64_t end = std::min<std::uint64_t>(p.bytes.size(), start + length);
    BodyReader body{std::span<const std::uint8_t>(p.bytes).subspan(start, end - start)};
    // The body's length, not its kind, says where the next field begins.
    p.pos = end;
    switch (body.u8()) {
    case kByHandle: {
        const std::uint32_t handle = body.u32();
        // Answered before rw is touched, which is what lets decode pass a null world when it does
        // not resolve.
        if (!resolve) return handle;
        // A handle has meaning only in the world that gave it out, so it is taken only from local
        // bytes, and only while it still names an object.
        return p.local_form && rw->world.object(handle) ? handle : 0;
    }
    case kByIdentity: {
        if (!resolve) return 0;
        const std::uint32_t n = body.u32();
        const auto identity = body.view(n);
        return handle_by_identity(*rw,
                                  std::string_view(reinterpret_cast<const char*>(identity.data()), identity.size()));
    }
    default: return 0;
    }
}

// Tag, length, body. A 254-byte body has the one-byte length FE; a 255-byte body needs the long
// form, FF followed by FF 00 00 00, because a lone FF would be read as the escape.
void write_element_body(Packer& p, const std::vector<std::uint8_t>& body) {
    p.u8(1);
    if (body.size() <= kShortBody) {
        p.u8(std::uint8_t(body.size()));
    } else {
        p.u8(0xFF);
        p.u32(std::uint32_t(body.size()));
    }
    p.raw(body);
}

// ---- script-object values ----

void text_body(World& w, std::uint32_t object, Packer& body) {
    const std::uint32_t text = word(w.memory, object);
    const std::string_view s = text ? w.string_at(text) : std::string_view{};
    // A null text pointer and an empty text are both written as the length 0 with no terminator.
    // Otherwise the length counts the closing zero: "abc" becomes 4, then the three letters and 0.
    if (s.empty()) return body.squeezed(0);
    body.squeezed(std::uint32_t(s.size() + 1));
    body.raw({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    body.u8(0);
}

void value_body(ReplayWorld& rw, ValueKind kind, std::uint32_t object, Packer& body) {
    World& w = rw.world;
    vm::Memory& m = w.memory;
    switch (kind) {
    // Even a value that cannot be captured gets a body of one byte; the reader ignores its content
    // and steps over it by its length.
    case ValueKind::kNone: return body.u8(0);
    case ValueKind::kText: return text_body(w, object, body);
    case ValueKind::kData: {
        const std::vector<std::uint8_t>& data = cdata_bytes(w, object);
        body.squeezed(std::uint32_t(data.size()));
        return body.raw(data);
    }
    case ValueKind::kGuid: return body.raw({m.read(object, 16), 16});
    case ValueKind::kGuidPool: {
        const std::uint32_t array = word(m, object);
        // The reader takes a u16 count: only as many GUIDs as it will read.
        const std::uint16_t count = std::uint16_t(word(m, at(object, 4)));
        body.u8(1);
        body.u16(count);
        // With a count but no array the GUIDs are left out. The reader then finds no bytes for
        // them and restores a count of 0.
        if (count && array) body.raw({m.read(array, count * 16u), count * 16u});
        return;
    }
    case ValueKind::kVector: return body.raw({m.read(object, 12), 12});
    case ValueKind::kCoordinateSystem: return body.raw({m.read(object, 36), 36});
    case ValueKind::kPrimitiveArray: {
        const std::uint32_t array = word(m, object);
        const std::uint32_t count = word(m, at(object, 4));
        body.squeezed(count);
        // With a count but no array only the count is written; restore_value sees that the
        // elements are not there and leaves the object unchanged.
        if (count && array) {
            const std::uint32_t len = array_bytes(count, 4);
            body.raw({m.read(array, len), len});
        }
        return;
    }
    }
}

// A new array for a script object's restored value. The array made for the
// same object at the previous restore is retired: script memory gives it
// back once nothing names it, so restoring a state again and again takes no
// more memory.
std::uint32_t restored_array(ReplayWorld& rw, std::uint32_t object, std::uint32_t len) {
    if (auto it = rw.restored_arrays.find(object); it != rw.restored_arrays.end()) {
        rw.world.retire_block(it->second.first, it->second.second);
        rw.restored_arrays.erase(it);
    }
    const std::uint32_t addr = rw.world.memory.alloc(len, 8);
    rw.restored_arrays[object] = {addr, len};
    return addr;
}

// Writes a value into an existing script object, which must not be null; extract_variables checks
// that first. The reader is a copy, so how much of the body is consumed here does not affect the
// caller's position.
void restore_value(ReplayWorld& rw, ValueKind kind, std::uint32_t object, BodyReader body) {
    World& w = rw.world;
    vm::Memory& m = w.memory;
    // A body shorter than the value overwrites only the leading bytes and the object keeps the
    // rest; an empty body changes nothing.
    auto copy_at_most = [&](std::uint64_t n) {
        const auto v = body.view(n);
        if (!v.empty()) std::memcpy(m.ptr(object, std::uint32_t(v.size())), v.data(), v.size());
    };
    switch (kind) {
    case ValueKind::kNone: return;
    case ValueKind::kText: {
        const std::uint32_t n = body.squeezed();
        const auto bytes = body.view(n);
        // The text ends at the first zero or at the end of the body, so the terminator the writer
        // counted is dropped and a missing one does no harm.
        const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::size_t(zero - bytes.begin()));
        // Each distinct text is made in script memory once and then shared, so restoring the same
        // state repeatedly does not allocate a new string each time.
        auto it = rw.interned.find(text);
        if (it == rw.interned.end()) it = rw.interned.emplace(std::string(text), w.string(std::string(text))).first;
        return put_word(m, object, it->second);
    }
    case ValueKind::kData: {
        const std::uint32_t n = body.squeezed();
        const auto bytes = body.view(n);
        cdata_bytes(w, object).assign(bytes.begin(), bytes.end());
        return;
    }
    case ValueKind::kGuid: return copy_at_most(16);
    case ValueKind::kVector: return copy_at_most(12);
    case ValueKind::kCoordinateSystem: return copy_at_most(36);
    case ValueKind::kGuidPool: {
        // The leading byte that value_body writes as 1 is read only to step past it.
        body.u8();
        // Only GUIDs whose bytes are here: a stored count never sizes an
        // allocation on its own.
        const std::uint32_t count = std::min<std::uint64_t>(body.u16(), body.remaining() / 16);
        // At least one GUID's room is allocated even for a count of 0, so the object gets a real
        // array address. A stored count of 1000 with 40 bytes behind it restores 2 GUIDs in 32
        // bytes.
        const std::uint32_t array = restored_array(rw, object, std::max(count, 1u) * 16);
        body.take(m.ptr(array, count * 16), count * 16);
        put_word(m, object, array);
        put_word(m, at(object, 4), count);
        return;
    }
    case ValueKind::kPrimitiveArray: {
        const std::uint32_t count = body.squeezed();
        // Unlike the GUID pool, an array that is not wholly present is not cut down: the object
        // keeps its old array and counts. The product is taken in 64 bits so that a huge count
        // cannot wrap and pass.
        if (std::uint64_t(count) * 4 > body.remaining()) return;
        const std::uint32_t array = restored_array(rw, object, std::max(count, 1u) * 4);
        body.take(m.ptr(array, count * 4), count * 4);
        put_word(m, object, array);
        put_word(m, at(object, 4), count);
        put_word(m, at(object, 8), count);
        return;
    }
    }
}

// Handles past this index name no slot a script can read (slots are
// numbered by 16 bits): such an entry is read and dropped, never grown to.
constexpr std::uint32_t kLastHandleIndex = 0xFFFF;

// ---- the physics part ----

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void write_vec(Packer& p, const Vec3& v) {
    for (float f : v) p.f32(f);
}

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// One component that is NaN or infinite rejects the whole vector, so the result never mixes stored
// and current components. The braces matter: they fix the order of the three reads, which ordinary
// call arguments would not.
Vec3 read_vec(Packer& p, const Vec3& current) {
    Vec3 v{p.rf32(), p.rf32(), p.rf32()};
    return finite(v) ? v : current;
}

float read_float(Packer& p, float current) {
    const float v = p.rf32();
    return std::isfinite(v) ? v : current;
}

// Reads the fields in the order encode_physics writes them. A field whose flag is clear is not in
// the bytes and keeps the value of a fresh FighterState; `current` only stands in for stored
// numbers that are not finite. With `resolve` clear rw may be null, and the hit actors are the raw
// handles.
FighterState decode(ReplayWorld* rw, Packer& p, const FighterState& current, bool resolve) {
    FighterState s;
    const std::uint16_t flags = p.ru16();
    if (flags & kMomentumFollows) s.momentum = read_vec(p, current.momentum);
    if (flags & kCarriedFollows) s.carried_momentum = read_vec(p, current.carried_momentum);
    s.position = read_vec(p, current.position);
    s.heading = p.ru16();
    if (flags & kGravityFollows) {
        s.gravity_multiplier = read_float(p, current.gravity_multiplier);
        s.gravity_recover = read_float(p, current.gravity_recover);
    }
    s.jumping = (flags & kJumping) ? 1 : 0;
    s.skip_fighter_collision = (flags & kSkipFighterCollision) ? 1 : 0;
    s.resting_on_floor = (flags & kRestingOnFloor) ? 1 : 0;
    if (flags & kTurnSpeedFollows) s.turn_speed = read_float(p, current.turn_speed);
    if (flags & kWalkSpeedFollows) s.walk_speed = read_float(p, current.walk_speed);
    // The element is read before it is judged, so the position moves on either way. A handle that
    // names something other than an Actor becomes 0.
    auto actor = [&] {
        const std::uint32_t h = read_element(rw, p, resolve);
        if (!resolve) return h;
        const GameObject* o = h ? rw->world.object(h) : nullptr;
        return o && o->is("Actor") ? h : 0;
    };
    if (flags & kHitFollows) s.last_actor_hit = actor();
    if (flags & kHitByFollows) s.last_actor_hit_by = actor();
    // The guide mode lives in the flag word itself, and a nonzero mode is the only sign that
    // strength and count follow.
    s.guide_mode = (flags & kGuideModeMask) >> kGuideModeShift;
    if (s.guide_mode != 0) {
        s.guide_strength = read_float(p, current.guide_strength);
        s.guide_count = std::int32_t(p.rsqueezed());
    }
    if (flags & kInvulnerabilityFollows) s.invulnerability_frames = p.rsqueezed();
    return s;
}

// The heading a restore followed by a capture gives: the restore builds the
// upright rotation from the heading in binary32, the capture reads it back.
std::uint16_t rederived_heading(std::uint16_t heading) {
    constexpr double pi = std::numbers::pi;
    // The added half aims at the middle of the heading's step, so that binary32 rounding does not
    // push the truncation below into a neighbouring step.
    const double a = (heading + 0.5) * 2 * pi / 65536;
    const double r00 = static_cast<float>(std::cos(a));
    const double r02 = -static_cast<float>(std::sin(a));
    // The sum can exceed one full turn, and the 16-bit cast takes that off again: heading 0 gives
    // about 65536.5, truncated to 65536, which wraps to 0.
    const double turns = (std::atan2(r00, r02) + pi + pi / 2) / (2 * pi) * 65536;
    return std::uint16_t(qb::truncate_to_int32(turns));
}

}  // namespace

// ---- the packer ----

void Packer::squeezed(std::uint32_t v) {
    // Small numbers take one byte, and the prefixes FE and FF are kept for the longer forms: 253
    // is FD, 254 is FE FE 00, 65534 is FE FE FF, and 65535 is FF FF FF 00 00.
    if (v <= 253) return u8(std::uint8_t(v));
    if (v <= 65534) {
        u8(0xFE);
        return u16(std::uint16_t(v));
    }
    u8(0xFF);
    u32(v);
}

std::uint32_t Packer::rsqueezed() {
    const std::uint8_t prefix = ru8();
    if (prefix < 0xFE) return prefix;
    const std::uint64_t n = prefix == 0xFE ? 2 : 4;
    // Checked before reading so that a cut-off number gives 0 and moves to the end, just as
    // BodyReader does.
    if (remaining() < n) {
        pos = bytes.size();
        return 0;
    }
    return n == 2 ? ru16() : ru32();
}

// ---- elements ----

void add_element(ReplayWorld& rw, Packer& p, std::uint32_t handle) {
    if (p.local_form) {
        // The offset is noted before the tag is written, so it points at the element's first byte.
        // The element is always 7 bytes long: tag, length 5, kind and a four-byte handle.
        // repack_state relies on that size to skip it.
        p.links.push_back({p.bytes.size(), handle});
        p.u8(1);
        p.u8(5);
        p.u8(kByHandle);
        return p.u32(handle);
    }
    const GameObject* o = handle ? rw.world.object(handle) : nullptr;
    if (!o) return write_element_body(p, {kNull});
    const StateManager* m = manager_of(rw, o);
    // An object without a managed manager has no identity to send. It is marked differently from
    // null, though read_element answers 0 for both.
    if (!m || !m->managed) return write_element_body(p, {kUnidentified});
    std::vector<std::uint8_t> body;
    body.reserve(5 + m->name.size());
    // The body is the kind, a four-byte name length and the name without a terminator: a
    // two-letter name makes a body of 7 bytes.
    body.push_back(kByIdentity);
    std::uint8_t n[4];
    qb::store_le(n, std::uint32_t(m->name.size()));
    body.insert(body.end(), n, n + 4);
    body.insert(body.end(), m->name.begin(), m->name.end());
    write_element_body(p, body);
}

std::uint32_t extract_element(ReplayWorld& rw, Packer& p) { return read_element(&rw, p, true); }

// ---- replicated variables ----

ValueKind value_kind(const ReplayWorld& rw, std::string_view type_name) { return in_format(rw, named_kind(type_name)); }

// The entry's kind decides what its value means: for 0 it is a byte count to copy, for 2 an index
// into the class's type names, for 3 and 4 an index into `handles`. Nothing in the bytes says
// which, so extract_variables must be given an equal list.
void add_variables(ReplayWorld& rw, Packer& p, const vm::ScriptClass& cls, const std::vector<Replicated>& list,
                   std::uint32_t base, const std::vector<std::uint32_t>& handles) {
    vm::Memory& m = rw.world.memory;
    const std::vector<ValueKind>& kinds = class_kinds(rw, cls);
    p.bytes.reserve(p.bytes.size() + 8 * list.size());
    for (const Replicated& r : list) {
        switch (r.kind) {
        case 0:
            if (r.value) p.raw({m.read(at(base, r.offset), r.value), r.value});
            break;
        case 2: {
            const std::uint32_t object = word(m, at(base, r.offset));
            // A null object is written as an empty-kind value instead of being left out, because
            // the reader expects a length for each entry of this kind.
            const ValueKind kind = object ? kind_at(rw, kinds, r.value) : ValueKind::kNone;
            // The body goes straight after its length, which is filled in
            // once the body is written.
            const std::size_t length_at = p.bytes.size();
            p.u32(0);
            value_body(rw, kind, object, p);
            // The place is kept as an offset, since writing the body may move the buffer. The 4
            // taken off is the length field itself.
            qb::store_le(p.bytes.data() + length_at, std::uint32_t(p.bytes.size() - length_at - 4));
            break;
        }
        // An index past the end of `handles` is written as handle 0, so the entry still occupies
        // its place.
        case 3:
        case 4: add_element(rw, p, r.value < handles.size() ? handles[r.value] : 0); break;
        default: break;
        }
    }
}

// Walks the list as add_variables does, writing straight into the variables at `base` and into
// `handles`. Script objects are filled in place and never created here.
void extract_variables(ReplayWorld& rw, Packer& p, const vm::ScriptClass& cls, const std::vector<Replicated>& list,
                       std::uint32_t base, std::vector<std::uint32_t>& handles) {
    vm::Memory& m = rw.world.memory;
    const std::vector<ValueKind>& kinds = class_kinds(rw, cls);
    for (const Replicated& r : list) {
        switch (r.kind) {
        case 0:
            if (r.value) p.take(m.ptr(at(base, r.offset), r.value), r.value);
            break;
        case 2: {
            const std::uint32_t object = word(m, at(base, r.offset));
            const std::uint32_t length = p.ru32();
            const std::uint64_t start = std::min<std::uint64_t>(p.pos, p.bytes.size());
            const std::uint64_t n = std::min<std::uint64_t>(length, p.bytes.size() - start);
            // The position moves past the value before it is looked at, so neither a null object
            // nor a body that is only partly used can shift the entries that follow.
            p.pos = start + n;
            if (!object) break;
            BodyReader body{std::span<const std::uint8_t>(p.bytes).subspan(start, n)};
            // How the body is read depends on this class's own type table, not on anything in the
            // bytes.
            restore_value(rw, kind_at(rw, kinds, r.value), object, body);
            break;
        }
        case 3:
        case 4: {
            const std::uint32_t handle = extract_element(rw, p);
            // Dropped only after the element was read, so the next entry starts at the right byte.
            if (r.value > kLastHandleIndex) break;
            // Slots that open up between the old end and this index hold 0 until something is
            // stored in them.
            if (r.value >= handles.size()) handles.resize(r.value + 1, 0);
            handles[r.value] = handle;
            break;
        }
        default: break;
        }
    }
}

// ---- the physics part ----

void encode_physics(ReplayWorld& rw, Packer& p, const FighterState& s, bool hit_state_seen) {
    std::uint16_t flags = 0;
    // Small vectors are left out and read back as the default. A momentum of (0.006, 0.006, 0) has
    // length about 0.0085 and is dropped, while a carried momentum of the same size exceeds its
    // lower limit and is written.
    if (length(s.momentum) > 0.01f) flags |= kMomentumFollows;
    if (length(s.carried_momentum) > 0.001f) flags |= kCarriedFollows;
    if (s.jumping) flags |= kJumping;
    if (s.skip_fighter_collision) flags |= kSkipFighterCollision;
    if (s.resting_on_floor) flags |= kRestingOnFloor;
    // A NaN counts as different from 1; the recover value alone never
    // makes the pair follow.
    if (!(s.gravity_multiplier == 1.0f)) flags |= kGravityFollows;
    // A negative count means no guide data: the mode bits then stay clear, and the cast to
    // unsigned further down never meets a negative number.
    bool guide = s.guide_count >= 0;
    switch (s.guide_mode) {
    case 1:
        // Mode 1 depends on the actor that was hit. Without one the mode is not written, and the
        // state reads back with guide mode 0.
        if (s.last_actor_hit == 0)
            guide = false;
        else
            flags |= kHitFollows;
        if (hit_state_seen) flags |= kHitByFollows;
        break;
    case 2:
        if (s.last_actor_hit_by == 0 || hit_state_seen) flags |= kHitByFollows;
        break;
    default:
        if (hit_state_seen) flags |= kHitByFollows;
        break;
    }
    if (!(s.turn_speed == 0.0f)) flags |= kTurnSpeedFollows;
    if (!(s.walk_speed == 0.0f)) flags |= kWalkSpeedFollows;
    if (guide) flags |= std::uint16_t((s.guide_mode & 3) << kGuideModeShift);
    if (s.invulnerability_frames != 0) flags |= kInvulnerabilityFollows;

    // The flags go first because decode needs them to know which of the following fields are
    // there. From here on the order must match decode field by field.
    p.u16(flags);
    if (flags & kMomentumFollows) write_vec(p, s.momentum);
    if (flags & kCarriedFollows) write_vec(p, s.carried_momentum);
    write_vec(p, s.position);
    p.u16(s.heading);
    if (flags & kGravityFollows) {
        p.f32(s.gravity_multiplier);
        p.f32(s.gravity_recover);
    }
    if (flags & kTurnSpeedFollows) p.f32(s.turn_speed);
    if (flags & kWalkSpeedFollows) p.f32(s.walk_speed);
    if (flags & kHitFollows) add_element(rw, p, s.last_actor_hit);
    if (flags & kHitByFollows) add_element(rw, p, s.last_actor_hit_by);
    // Tests the written flags and not s.guide_mode, since the flags are all the reader sees; a
    // mode suppressed above must not leave its two fields behind.
    if (flags & kGuideModeMask) {
        p.f32(s.guide_strength);
        p.squeezed(std::uint32_t(s.guide_count));
    }
    if (flags & kInvulnerabilityFollows) p.squeezed(s.invulnerability_frames);
}

FighterState decode_physics(ReplayWorld& rw, Packer& p, const FighterState& current) {
    return decode(&rw, p, current, true);
}

// ---- conversion ----

std::vector<std::uint8_t> repack_state(ReplayWorld& rw, const LocalState& state, bool hit_state_seen) {
    // Copies the state through, replacing each linked element and the physics part. Elements
    // change size in the process, but the lengths of script-object values stay right because
    // value_body never writes an element inside one.
    const std::vector<std::uint8_t>& in = state.bytes;
    Packer out;
    out.bytes.reserve(in.size() + 16 * state.links.size());
    // How much of the input has been dealt with, whether copied or replaced. It never moves
    // backwards, so no input byte is written twice.
    std::uint64_t copied = 0;
    auto copy_to = [&](std::uint64_t end) {
        end = std::min<std::uint64_t>(end, in.size());
        if (end > copied) out.raw(std::span<const std::uint8_t>(in).subspan(copied, end - copied));
        copied = std::max(copied, end);
    };
    // An empty range, or one reaching past the end, counts as no physics part, and its bytes are
    // copied like the rest.
    const bool physics = state.physics_begin < state.physics_end && state.physics_end <= in.size();
    bool physics_done = !physics;
    auto convert_physics = [&] {
        copy_to(state.physics_begin);
        Packer part(in);
        part.local_form = true;  // its elements are still handles of this world
        part.pos = state.physics_begin;
        // Resolving here drops hit actors that no longer exist or are not Actors, so they do not
        // reach the output as handles.
        FighterState s = decode_physics(rw, part);
        s.heading = rederived_heading(s.heading);
        encode_physics(rw, out, s, hit_state_seen);
        copied = state.physics_end;
        physics_done = true;
    };
    for (const StateLink& link : state.links) {
        // Needs the links in ascending order of offset. The physics part is converted before the
        // first link at or after its start, and links inside it are then skipped because `copied`
        // already stands at its end.
        if (!physics_done && link.offset >= state.physics_begin) convert_physics();
        if (link.offset < copied) continue;  // never inside what was written already
        copy_to(link.offset);
        add_element(rw, out, link.handle);
        // Steps over the 7-byte local element just replaced. With a link at 4 and physics at 15 to
        // 30, bytes 0 to 3 are copied, the element is rewritten, bytes 11 to 14 are copied and
        // then the physics is encoded.
        copied = std::min<std::uint64_t>(in.size(), link.offset + 7);
    }
    if (!physics_done) convert_physics();
    copy_to(in.size());
    return std::move(out.bytes);
}

// Appends the handles the state names and leaves what `out` already holds. Link handles go in as
// recorded, zeros and repeats included; a state in network form adds none.
void state_handles(const LocalState& state, std::vector<std::uint32_t>& out) {
    if (state.network_form) return;
    for (const StateLink& link : state.links) out.push_back(link.handle);
    if (!(state.physics_begin < state.physics_end && state.physics_end <= state.bytes.size())) return;
    // Only the physics bytes are handed over, so a damaged part cannot read on into whatever
    // follows it.
    Packer part(std::vector<std::uint8_t>(state.bytes.begin() + std::ptrdiff_t(state.physics_begin),
                                          state.bytes.begin() + std::ptrdiff_t(state.physics_end)));
    // Without resolving, no world is needed, and a handle is reported even if its object has gone
    // since the capture.
    const FighterState s = decode(nullptr, part, {}, false);
    if (s.last_actor_hit) out.push_back(s.last_actor_hit);
    if (s.last_actor_hit_by) out.push_back(s.last_actor_hit_by);
}

}  // namespace game
