/*
 * Turns an object's script and motion state into bytes and puts them back. register_state finds
 * the object's manager, writes one section per brain and, for a creature, its position,
 * orientation and physics, then places the result in the manager's timeline by time. restore walks
 * such bytes in the same order, while split_state and split_frames only cut them up. The sections
 * carry no lengths, so writer and readers must agree on the order of brains, the replicated lists
 * and the creature flags. Restored brains are pulsed only after all of the object's brain sections
 * have been read.
 */
#include "game/record/state_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <numbers>
#include <string>

#include "data/contents.h"
#include "data/float_int.h"
#include "data/switches.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/record/replay_clocks.h"
#include "game/record/replay_world.h"
#include "game/record/state_settings.h"
#include "game/world/brain.h"
#include "game/world/references.h"
#include "game/world/world.h"

namespace game {

namespace {

// The frame list's flags byte.
enum FrameFlag : std::uint8_t {
    kMoreFrames = 0x01,
    kIndex16 = 0x02,
    kIndex32 = 0x04,
    kIndexWidth = kIndex16 | kIndex32,  // both set: the list ends here, with no frame
    kPosition16 = 0x08,
};
// The byte 0x06 where a flags byte is due ends the list. add_frames sets at most one width bit per
// frame, so no frame it writes can be taken for this mark.
constexpr std::uint8_t kNoFrames = kIndexWidth;

// Walks up the tree stop after this many steps (a damaged tree may hold a
// cycle).
std::size_t walk_bound(const World& w) { return w.objects.size() + 1; }

bool under_menu_layer(const World& w, const GameObject* o) {
    // Only the topmost object's flag decides; a gui flag on a parent in between does not count.
    for (std::size_t n = walk_bound(w); o->parent && n > 0; --n) o = o->parent;
    return o->gui;
}

bool is_creature(const GameObject* o) { return o->is("Actor\\Creature"); }

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// ---- brain sections ----

void add_frames(ReplayWorld& rw, Packer& p, Brain& b) {
    // A brain with nothing running still writes this one byte, because the readers expect a flags
    // byte after the behaviors' variables of every brain.
    if (!b.executor) return p.u8(kNoFrames);
    const std::vector<vm::Executor::FrameStatus> frames = b.executor->status();
    if (frames.empty()) return p.u8(kNoFrames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const vm::Executor::FrameStatus& f = frames[i];
        const std::uint32_t index = f.method->index;
        // For example, method index 300 at offset 20 with another frame to follow gives flags 0x01
        // | 0x02 = 0x03, then two index bytes and one position byte.
        std::uint8_t flags = i + 1 < frames.size() ? kMoreFrames : 0;
        if (index > 0xFFFF)
            flags |= kIndex32;
        else if (index > 0xFF)
            flags |= kIndex16;
        if (f.offset > 0xFF) flags |= kPosition16;
        p.u8(flags);
        if (flags & kIndex32)
            p.u32(index);
        else if (flags & kIndex16)
            p.u16(std::uint16_t(index));
        else
            p.u8(std::uint8_t(index));
        // Only the low 16 bits of a long method's position are kept.
        if (flags & kPosition16)
            p.u16(std::uint16_t(f.offset));
        else
            p.u8(std::uint8_t(f.offset));
        // The variables follow the frame's header without a length of their own, so a reader must
        // know the method to find where the next frame begins.
        add_variables(rw, p, b.cls, f.method->compiled->replicated, f.frame_address, *f.param_instances);
    }
}

void add_brain(ReplayWorld& rw, Packer& p, Brain& b) {
    // Member variables come first, one replicated list per behavior, and the frames after them.
    // restore_brain, split_state and split_frames step through the same lists in this order.
    if (b.cls.compiled)
        for (const vm::BehaviorCode& behavior : b.cls.compiled->behaviors)
            add_variables(rw, p, b.cls, behavior.replicated, b.instance.members, b.instance.slots);
    add_frames(rw, p, b);
}

// One entry of a frame list as it was read.
struct FrameEntry {
    vm::ScriptMethod* method = nullptr;
    std::uint32_t position = 0;
    std::uint64_t variables_at = 0;  // where the frame's variables begin
};

// Moves past one frame's variables without reading them into anything.
void skip_variables(ReplayWorld& rw, Packer& p, const std::vector<Replicated>& list) {
    // Kind 0 is a run of r.value bytes, kind 2 a 32-bit length and that many bytes, kinds 3 and 4
    // an element that is extracted and dropped; other kinds take no bytes. A length that runs past
    // the data stops at its end: 50 bytes from position 90 of 100 leave the position at 100.
    for (const Replicated& r : list) {
        switch (r.kind) {
        case 0: p.pos = std::min<std::uint64_t>(p.pos + r.value, p.bytes.size()); break;
        case 2: {
            const std::uint32_t n = p.ru32();
            p.pos = std::min<std::uint64_t>(p.pos + n, p.bytes.size());
            break;
        }
        case 3:
        case 4: (void)extract_element(rw, p); break;
        default: break;
        }
    }
}

// Reads a frame list: the entries, or none with `ended` false when the list
// stops (the no-frames flags, or a method the class does not have).
std::vector<FrameEntry> read_frames(ReplayWorld& rw, Packer& p, const vm::ScriptClass& cls, bool& ended) {
    // This walk only notes where each frame's variables begin, so a list is known to be complete
    // before any executor frame is replaced. `ended` becomes true only after at least one entry
    // was read.
    std::vector<FrameEntry> out;
    ended = false;
    for (;;) {
        const std::uint8_t flags = p.ru8();
        if ((flags & kIndexWidth) == kIndexWidth) return out;
        std::uint32_t index = 0;
        if (flags & kIndex32)
            index = p.ru32();
        else if (flags & kIndex16)
            index = p.ru16();
        else
            index = p.ru8();
        const std::uint32_t position = flags & kPosition16 ? p.ru16() : p.ru8();
        vm::ScriptMethod* m = index < cls.methods_by_index.size() ? cls.methods_by_index[index] : nullptr;
        // Without the method's replicated list the extent of its variables is unknown, so the walk
        // cannot go on past this frame.
        if (!m || !m->compiled) return out;
        out.push_back({m, position, p.pos});
        skip_variables(rw, p, m->compiled->replicated);
        if (!(flags & kMoreFrames)) break;
    }
    ended = true;
    return out;
}

// The pulse byte of the "ClassExecutor" below the object that runs the
// brain's class; none when there is none or its record is older.
bool executor_asks_pulse(World& w, const GameObject* o, const Brain& b) {
    // The first child found to run the class decides. Pulsing is the default: no such child, a
    // chunk id of 3 or less, or contents that cannot be read all answer true, and only a zero byte
    // in a newer record answers false.
    for (const GameObject* c : o->children) {
        if (!c || !c->is("ClassExecutor") || !c->file || c->index >= c->file->objects.size()) continue;
        const qb::ObjectRef ref{c->file, c->index};
        bool runs_class = false;
        try {
            for (const ReferenceList& list : reference_lists(w.data, ref))
                for (const ReferenceGroup& group : list)
                    for (const qb::ObjectRef& r : group)
                        if (r && r.info().class_path == "Class" && r.info().name == b.cls.name) runs_class = true;
        } catch (const std::exception&) {
        }
        if (!runs_class) continue;
        try {
            qb::Contents in{c->file->object_data(c->file->objects[c->index]).contents, 0};
            if (qb::begin_chunk(in).id <= 3) return true;
            in.block();
            in.block();
            in.u32();
            in.u8();
            return in.u8() != 0;
        } catch (const std::exception&) {
            return true;
        }
    }
    return true;
}

bool pulse_after_restore(World& w, const GameObject* o, const Brain& b) {
    // A property flag of 0 or 1 settles the question by itself; a negative one leaves it to the
    // executor's record.
    if (b.property_flag >= 0) return b.property_flag != 0;
    return executor_asks_pulse(w, o, b);
}

void pulse_restored(World& w, Brain& b) {
    // There is nothing to resume without frames, and a brain restored into a sleep of 1 or more,
    // or already stopped, must not be run on by the restore.
    if (!b.executor || b.executor->frames.empty() || b.instance.sleep >= 1 || b.instance.stop) return;
    if (b.executor->running > 0) return;  // a restore reached from its own run: it goes on by itself
    try {
        b.executor->pulse();
    } catch (const std::exception& e) {
        w.log_error(b.object->name + ": " + e.what(), e);
        // The exception ends here, so the object's other brains still get their pulse, and the
        // stop flag keeps this function from running the brain again.
        b.instance.stop = true;
    }
}

// Reads one brain's section into it; true when it is to be pulsed.
bool restore_brain(ReplayWorld& rw, Packer& p, Brain& b) {
    World& w = rw.world;
    try {
        if (b.cls.compiled)
            for (const vm::BehaviorCode& behavior : b.cls.compiled->behaviors)
                extract_variables(rw, p, b.cls, behavior.replicated, b.instance.members, b.instance.slots);
    } catch (const vm::MemoryError& e) {
        w.log_error(b.object->name + ": " + e.what(), e);
    }
    bool ended = false;
    const std::vector<FrameEntry> entries = read_frames(rw, p, b.cls, ended);
    // A list that did not end properly, the no-frames byte included, leaves the executor with the
    // frames it has; only member variables have been restored by then.
    if (!ended || !b.executor) return false;
    // Frames are never replaced under a run of their own executor (a native
    // of this brain that led here): its variables are restored, its frames
    // stay.
    if (b.executor->running > 0) return false;
    const std::uint64_t list_end = p.pos;
    std::vector<vm::Executor::RestoreFrame> saved;
    saved.reserve(entries.size());
    for (const FrameEntry& e : entries) saved.push_back({e.method, e.position});
    std::size_t n = 0;
    const std::string fault =
        b.executor->restore(saved, [&](vm::ScriptMethod& m, std::uint32_t address, std::vector<std::uint32_t>& values) {
            // The executor calls back while it rebuilds the frames, and each frame's bytes are
            // found again by the start noted in the first walk. The counter relies on one call per
            // entry, in list order.
            p.pos = entries[n++].variables_at;
            try {
                extract_variables(rw, p, b.cls, m.compiled->replicated, address, values);
            } catch (const vm::MemoryError& e) {
                w.log_error(b.object->name + ": " + e.what(), e);
            }
        });
    // The callbacks moved the read position about; the next brain's section, or the creature's,
    // begins where the frame list ended.
    p.pos = list_end;
    if (!fault.empty()) {
        // The brain stays as it was; the state is at fault, not the script.
        w.script_errors.push_back(b.object->name + ": " + fault);
        return false;
    }
    return pulse_after_restore(w, b.object, b);
}

// ---- the creature section ----

// The creature's own simple physics when its states carry its momentum.
SimplePhysics* captured_physics(World& w, GameObject* o) {
    // add_creature and restore_creature both ask this, and the three momentum floats are in the
    // bytes only when it answered with physics at capture. A different answer at restore would
    // read the section wrongly.
    if (!w.simple_physics) return nullptr;
    GameObject* property = w.simple_physics->creature_physics(o);
    if (!property || property->class_path != "Physics\\Simple") return nullptr;
    SimplePhysics& s = w.simple_physics->state(property);
    return s.capture_momentum ? &s : nullptr;
}

// The counterpart of apply_fighter_state: a value added to one has to be added to the other. The
// two actors are stored as handles, 0 for none, because a pointer could not outlive its object.
// Without a force system the last two fields keep their defaults.
FighterState fighter_state(World& w, GameObject* f) {
    FighterState s;
    s.momentum = f->momentum;
    s.position = {f->local.m[9], f->local.m[10], f->local.m[11]};
    s.heading = heading_of(f->local);
    s.gravity_multiplier = f->gravity_multiplier;
    s.gravity_recover = f->gravity_recover;
    s.turn_speed = f->turn_rate;
    s.walk_speed = f->move_speed;
    const GameObject::CreaturePart& c = f->creature();
    s.guide_strength = c.guide_rate;
    s.guide_count = c.guide_frames;
    s.guide_mode = c.guide_mode;
    s.jumping = f->jump_flag ? 1 : 0;
    s.resting_on_floor = f->on_floor ? 1 : 0;
    s.last_actor_hit = c.last_actor_hit ? c.last_actor_hit->handle : 0;
    s.last_actor_hit_by = f->last_actor_hit_by ? f->last_actor_hit_by->handle : 0;
    s.invulnerability_frames = std::uint32_t(f->invulnerable_frames);
    if (w.forces) {
        const ForceSystem::FighterSurfaces& surfaces = w.forces->surfaces(*f);
        s.carried_momentum = surfaces.acceleration;
        s.skip_fighter_collision = surfaces.skip_fighter_collision ? 1 : 0;
    }
    return s;
}

void apply_fighter_state(World& w, GameObject* f, const FighterState& s) {
    f->momentum = s.momentum;
    f->local.m[9] = s.position[0];
    f->local.m[10] = s.position[1];
    f->local.m[11] = s.position[2];
    // Only the heading is carried, so any tilt the fighter had gives way to an upright rotation.
    // The position in m[9] to m[11] is not touched by this call.
    set_upright(f->local, s.heading);
    f->gravity_multiplier = s.gravity_multiplier;
    f->gravity_recover = s.gravity_recover;
    f->turn_rate = s.turn_speed;
    f->move_speed = s.walk_speed;
    GameObject::CreaturePart& c = f->creature_mut();
    c.guide_rate = s.guide_strength;
    c.guide_frames = s.guide_count;
    c.guide_mode = s.guide_mode;
    f->jump_flag = s.jumping != 0;
    f->on_floor = s.resting_on_floor != 0;
    // The handles are looked up at the time of the restore, so no pointer from the time of capture
    // is ever followed.
    c.last_actor_hit = s.last_actor_hit ? w.object(s.last_actor_hit) : nullptr;
    f->last_actor_hit_by = s.last_actor_hit_by ? w.object(s.last_actor_hit_by) : nullptr;
    f->invulnerable_frames = std::int32_t(s.invulnerability_frames);
    f->moved = true;
    if (w.forces) {
        ForceSystem::FighterSurfaces& surfaces = w.forces->surfaces(*f);
        surfaces.acceleration = s.carried_momentum;
        surfaces.skip_fighter_collision = s.skip_fighter_collision != 0;
    }
}

void add_fighter(ReplayWorld& rw, Packer& p, StateManager& m, GameObject* f, LocalState& out) {
    World& w = rw.world;
    // Small momentum is noise: zeroed in the fighter itself, so that the
    // state leaves it out and the fighter goes on as the state says.
    if (length(f->momentum) <= 0.01f) f->momentum = {0, 0, 0};
    if (w.forces) {
        Vec3& carried = w.forces->surfaces(*f).acceleration;
        if (length(carried) <= 0.001f) carried = {0, 0, 0};
    }
    const FighterState s = fighter_state(w, f);
    const std::size_t links_before = p.links.size();
    // The range is kept as offsets into the packer's bytes; they hold for the finished state
    // because register_state moves those same bytes into it.
    out.physics_begin = p.bytes.size();
    encode_physics(rw, p, s, m.hit_state_seen);
    out.physics_end = p.bytes.size();
    // The physics part's elements are found by its range, never by links.
    p.links.resize(links_before);
    // The mark is used up by this state. register_state sets it again after a capture with
    // get_hit, so it always reaches the fighter's following state, not the one being captured.
    m.hit_state_seen = false;
}

void add_creature(ReplayWorld& rw, Packer& p, StateManager& m, GameObject* o, LocalState& out) {
    World& w = rw.world;
    // The flags themselves are not stored: restore_creature asks for them again and must get the
    // same answer. With both set, six floats (24 bytes) come before the physics.
    const CreatureFlags flags = creature_flags(o);
    if (flags.capture_position)
        for (int i = 0; i < 3; ++i) p.f32(o->local.m[9 + i]);
    if (flags.capture_orientation)
        for (const float a : orientation_angles(o->local)) p.f32(a);
    if (o->has_fighter_stats) return add_fighter(rw, p, m, o, out);
    if (SimplePhysics* s = captured_physics(w, o))
        for (const float v : s->momentum) p.f32(v);
}

void read_vec(Packer& p, Vec3& into) {
    Vec3 v;
    // All three numbers are read even if one is bad, so that the read position stays in step. The
    // vector is taken whole or not at all: (1, NaN, 3) changes none of the three.
    for (float& x : v) x = p.rf32();
    // A number that is not finite keeps what the object has.
    if (finite(v)) into = v;
}

void restore_creature(ReplayWorld& rw, Packer& p, GameObject* o, std::uint32_t time, const std::vector<Brain*>& pulse,
                      Clock* clock, std::uint32_t period) {
    World& w = rw.world;
    const CreatureFlags flags = creature_flags(o);
    if (flags.capture_position) {
        Vec3 position{o->local.m[9], o->local.m[10], o->local.m[11]};
        read_vec(p, position);
        for (int i = 0; i < 3; ++i) o->local.m[9 + i] = position[i];
        o->moved = true;
    }
    if (flags.capture_orientation) {
        Vec3 angles{};
        for (float& a : angles) a = p.rf32();
        if (finite(angles)) set_orientation(o->local, angles);
        o->moved = true;
    }
    // With a clock, `time` is a tick: base 5000, period 33 and tick 10 give 5330 ms. Without one
    // it is in milliseconds already.
    const std::uint32_t at = clock ? clock->base + period * time : time;
    const std::uint32_t handle = o->handle;
    // The pulses come after position and orientation are set but before the physics is read, so
    // what the scripts do to the momentum gives way to the state's own.
    w.at_scene_ms(at, [&] {
        for (Brain* b : pulse) pulse_restored(w, *b);
    });
    // A pulse may have destroyed the creature: its record stays readable,
    // the bookkeeping has let it go.
    if (w.object(handle) != o) return;
    // restore() set this before the pulses; setting it again leaves the creature on the state's
    // tick whatever the scripts did.
    if (clock) o->tick_count = time;
    if (o->has_fighter_stats) {
        // Taken after the pulses, so the values handed to the decoder are those the scripts left,
        // not those from before the restore.
        const FighterState current = fighter_state(w, o);
        apply_fighter_state(w, o, decode_physics(rw, p, current));
    } else if (SimplePhysics* s = captured_physics(w, o)) {
        read_vec(p, s->momentum);
    }
    if (!clock) return;
    // A creature that is not delta-ticked gets its time set at once; a delta-ticked one is queued,
    // and its handle is entered only once however many restores precede the update. The passage
    // through float rounds times above 16777216 ms.
    if (flags.delta_ticked == 0)
        restored_set_time(rw, o, std::uint32_t(float(w.scene_ms)));
    else if (std::find(rw.pending_time_updates.begin(), rw.pending_time_updates.end(), handle) ==
             rw.pending_time_updates.end())
        rw.pending_time_updates.push_back(handle);
    // The clock is looked up again because a script or the time update may have removed it; after
    // the pulses the `clock` pointer is only tested for null, never followed.
    if (const auto it = rw.clocks.find(handle); it != rw.clocks.end()) it->second.last_restored = 0;
}

// ---- capture ----

StateManager* capture_manager(ReplayWorld& rw, GameObject* o) {
    // A recording or networked world gives objects of its session a full manager through join. Any
    // other capture gets a bare one, marked for the next join to complete, and an entry left under
    // this handle by an earlier object is reset first.
    if ((rw.recording() || rw.role != NetRole::kNone) && in_session(rw, o)) return join(rw, o);
    StateManager& m = rw.managers[o->handle];
    if (m.object == o) return &m;
    m = StateManager{};
    m.object = o;
    m.managed = false;
    m.rejoin = true;
    if (is_creature(o))
        if (const std::uint32_t period = rw.world.creature_rate(o))
            m.units_per_second = std::uint32_t(1000.0f / period);
    return &m;
}

// The authority and significance a networked capture stores.
void network_weights(ReplayWorld& rw, StateManager& m, GameObject* o, std::uint8_t& authority,
                     std::uint8_t& significance) {
    // The defaults have to be filled in first, since the rules below compare actual authority
    // values.
    if (authority == std::uint8_t(Authority::kDefault)) authority = m.default_authority;
    if (significance == std::uint8_t(Significance::kDefault)) significance = m.default_significance;
    const bool server = rw.role == NetRole::kServer;
    // A locally controlled creature at 0 or 1 goes to 3 on the server and 2 on a client.
    // Everything else gains one on the server, so 1 becomes 2, and stays as it is on a client.
    // Nothing is raised past 3, the largest value the two stored bits hold.
    if (is_creature(o) && locally_controlled(rw, o) && authority <= 1)
        authority = server ? 3 : 2;
    else if (authority < 3 && server)
        ++authority;
    ++rw.counters.registered;
}

// Every capture counts toward a trim: at most about 40 states between two.
void count_toward_trim(ReplayWorld& rw, StateManager& m) {
    // One call adds two to the counter. From 0, the 21st call reaches 41 here, trims and leaves 1;
    // from 1, the 20th call reaches 41 at the second test, trims and leaves 0.
    if (++m.states_since_trim > 40) {
        clean_old_states(rw, m, false);
        m.states_since_trim = 1;
        return;
    }
    if (++m.states_since_trim == 41) {
        clean_old_states(rw, m, false);
        m.states_since_trim = 0;
    }
}

void place(StateManager& m, LocalState state) {
    auto& line = m.timeline;
    // The search runs from the newest end, where a new state usually belongs. In a line of 10, 20,
    // 30 a state at 20 replaces the old one and a state at 25 goes in before 30, which keeps times
    // ascending and single.
    auto it = line.end();
    while (it != line.begin() && std::prev(it)->time >= state.time) --it;
    if (it != line.end() && it->time == state.time)
        *it = std::move(state);
    else
        line.insert(it, std::move(state));
}

}  // namespace

// ---- orientation ----

Vec3 orientation_angles(const qb::Transform& t) {
    const auto& r = t.m;
    if (r[0] == 0.0f && r[1] == 0.0f) return {std::atan2(-r[3], -r[6]), std::numbers::pi_v<float> / 2, 0.0f};
    // A rotation that drifted from orthonormal may hold r02 past 1.
    return {std::atan2(r[5], r[8]), std::asin(-std::clamp(r[2], -1.0f, 1.0f)), std::atan2(r[1], r[0])};
}

// Undoes orientation_angles as long as the cosine of a[1] is positive: r[2] alone gives a[1], r[5]
// and r[8] are the sine and cosine of a[0], and r[1] and r[0] those of a[2], both pairs scaled by
// that cosine. The position is left alone.
void set_orientation(qb::Transform& t, const Vec3& a) {
    const float sx = std::sin(a[0]), cx = std::cos(a[0]);
    const float sy = std::sin(a[1]), cy = std::cos(a[1]);
    const float sz = std::sin(a[2]), cz = std::cos(a[2]);
    auto& r = t.m;
    r[0] = cy * cz;
    r[1] = cy * sz;
    r[2] = -sy;
    r[3] = sx * sy * cz - cx * sz;
    r[4] = sx * sy * sz + cx * cz;
    r[5] = sx * cy;
    r[6] = cx * sy * cz + sx * sz;
    r[7] = cx * sy * sz - sx * cz;
    r[8] = cx * cy;
}

std::uint16_t heading_of(const qb::Transform& t) {
    constexpr double pi = std::numbers::pi;
    // A full turn is 65536 steps, and the narrowing to 16 bits wraps it. The identity rotation
    // gives atan2(1, 0) = pi/2, a sum of 2 pi and so 65536, which becomes heading 0.
    const double turns = (std::atan2(double(t.m[0]), double(t.m[2])) + pi + pi / 2) / (2 * pi) * 65536;
    return std::uint16_t(qb::truncate_to_int64(turns));
}

void set_upright(qb::Transform& t, std::uint16_t heading) {
    constexpr double pi = std::numbers::pi;
    // The half step puts the angle in the middle of its heading's range, so that the truncation in
    // heading_of gives the same number back: 16384 is set as 16384.5 steps and read as 16384.
    const double a = (heading + 0.5) * 2 * pi / 65536;
    auto& r = t.m;
    std::fill(r.begin(), r.begin() + 9, 0.0f);
    r[0] = float(std::cos(a));
    r[2] = -float(std::sin(a));
    r[6] = float(std::sin(a));
    r[8] = float(std::cos(a));
    r[4] = 1.0f;
}

// ---- capture ----

void register_state(ReplayWorld& rw, GameObject* o, const StateCapture& capture) {
    World& w = rw.world;
    if (!o || !state_manager_child(o) || under_menu_layer(w, o)) return;
    StateManager* m = capture_manager(rw, o);
    // A replayed object takes its states from elsewhere, so its own captures are dropped before
    // anything is written.
    if (!m || m->replayed) return;
    std::uint8_t authority = std::uint8_t(capture.authority);
    std::uint8_t significance = std::uint8_t(capture.significance);
    if (m->networked) {
        if (m->reapply) return;
        network_weights(rw, *m, o, authority, significance);
    }

    LocalState state;
    state.time = local_time(w, o);
    Packer p;
    p.local_form = true;
    // restore and split_state go through brains_of in the same way, and nothing in the bytes tells
    // the sections apart, so the order and number of brains must match.
    for (Brain* b : brains_of(w, o)) add_brain(rw, p, *b);
    if (is_creature(o)) add_creature(rw, p, *m, o, state);
    state.bytes = std::move(p.bytes);
    state.links = std::move(p.links);
    if (m->networked) {
        state.authority = authority & 3;
        state.significance = significance & 3;
        // Counted up before use, so the first serial is 1 and differs from the 0 that a new
        // manager's last_serial and encoded_serial start with.
        state.serial = ++rw.state_serial;
        m->last_serial = state.serial;
    }
    // The trim runs before the new state is placed, so it never drops the state just captured.
    count_toward_trim(rw, *m);
    place(*m, std::move(state));
    if (capture.get_hit) m->hit_state_seen = true;
}

// ---- restore ----

void restore(ReplayWorld& rw, StateManager& m, std::uint32_t time, std::span<const std::uint8_t> bytes,
             bool local_form) {
    World& w = rw.world;
    GameObject* o = m.object;
    if (!o) return;
    if (qb::switch_on(qb::Switch::kDebugReplay) || (!m.replayed && qb::switch_on(qb::Switch::kDebugStates))) {
        const std::string name(m.name.c_str());  // up to its first zero byte
        std::fprintf(stderr, "[replay %u] %s takes its %u state\n", w.frame, name.c_str(), time);
    }
    // The bytes are copied because the physics is read only after scripts have run, and by then
    // the caller's storage need no longer hold them.
    Packer p(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    p.local_form = local_form;
    const bool creature = is_creature(o);
    const std::uint32_t period = creature ? w.creature_rate(o) : 0;
    Clock* clock = nullptr;
    if (period != 0) {
        // The tick and the restored time are set before any brain is read or pulsed;
        // restore_creature clears last_restored again at its end.
        clock = &rw.clocks[o->handle];
        o->tick_count = time;
        clock->last_restored = time;
    }
    if (creature) o->hooked_state = nullptr;

    std::vector<Brain*> pulse;
    // The pulses are put off until every brain has its variables and frames back, so that no
    // script runs against a sibling brain that is still in its old state.
    for (Brain* b : brains_of(w, o))
        if (restore_brain(rw, p, *b)) pulse.push_back(b);
    if (!creature) {
        // An object that is no creature has no further section, and its brains are pulsed at the
        // scene's present time.
        for (Brain* b : pulse) pulse_restored(w, *b);
        return;
    }
    restore_creature(rw, p, o, time, pulse, clock, period);
}

// ---- splitting and interruption ----

SplitState split_state(ReplayWorld& rw, GameObject* o, std::span<const std::uint8_t> bytes) {
    SplitState out;
    Packer p(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // The walk mirrors restore without touching a brain: variables are skipped and the frame list
    // is only read, so each section's bytes are those between two read positions.
    for (Brain* b : brains_of(rw.world, o)) {
        const std::uint64_t begin = p.pos;
        if (b->cls.compiled)
            for (const vm::BehaviorCode& behavior : b->cls.compiled->behaviors)
                skip_variables(rw, p, behavior.replicated);
        bool ended = false;
        const std::vector<FrameEntry> entries = read_frames(rw, p, b->cls, ended);
        BrainSection section;
        // The section names the method of the last frame listed; it stays null when the list holds
        // no frames or breaks off.
        if (ended && !entries.empty()) section.method = entries.back().method;
        const std::uint64_t end = std::min<std::uint64_t>(p.pos, p.bytes.size());
        section.bytes.assign(p.bytes.begin() + std::ptrdiff_t(begin), p.bytes.begin() + std::ptrdiff_t(end));
        out.sections.push_back(std::move(section));
    }
    // This is where the brain sections stop and the creature's part, if there is one, begins.
    out.end = std::min<std::uint64_t>(p.pos, p.bytes.size());
    return out;
}

std::vector<const vm::ScriptMethod*> split_frames(ReplayWorld& rw, GameObject* o, std::span<const std::uint8_t> bytes) {
    std::vector<const vm::ScriptMethod*> out;
    const std::vector<Brain*> brains = brains_of(rw.world, o);
    if (brains.empty()) return out;
    Packer p(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Only the object's first brain is looked at, and a list that breaks off yields no methods at
    // all rather than the part that was read.
    const Brain& b = *brains.front();
    if (b.cls.compiled)
        for (const vm::BehaviorCode& behavior : b.cls.compiled->behaviors) skip_variables(rw, p, behavior.replicated);
    bool ended = false;
    const std::vector<FrameEntry> entries = read_frames(rw, p, b.cls, ended);
    if (!ended) return out;
    for (const FrameEntry& e : entries) out.push_back(e.method);
    return out;
}

namespace {

// A method's name as the rule compares it: past the last ':', past the last
// '.' before the first '(', without a trailing "()".
std::string_view short_method_name(std::string_view name) {
    // For example "A::B.Fall(byte)" loses "A::", then "B.", and stays "Fall(byte)", while
    // "B.FromBlock()" becomes "FromBlock". A dot inside the parameter list does not count.
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    const std::size_t paren = name.find('(');
    const std::string_view head = name.substr(0, paren);
    if (const std::size_t dot = head.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    if (name.ends_with("()")) name.remove_suffix(2);
    return name;
}

}  // namespace

bool can_state_interrupt(const GameObject* object, std::string_view from, std::string_view to) {
    if (!object || !object->has_fighter_stats) return false;
    from = short_method_name(from);
    to = short_method_name(to);
    // Parameter lists other than "()" are part of the comparison, so "Fall" without "(byte)" does
    // not match. Every pair not named here is refused.
    if (from == "Fall(byte)") return to == "HitEvade(byte)";
    if (from == "Block(class CAttackInfo,bool)")
        return to == "FromBlock" || to == "RightBlockCounter" || to == "LeftBlockCounter";
    return false;
}

}  // namespace game
