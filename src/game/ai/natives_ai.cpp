// The AI native group: orders, targeting, controllers and pilots register
// from their own files; the general ones (distances, coordinate changes,
// vector and float operators, momentum, random numbers) live here.
#include "game/ai/natives_ai.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/ai/command_queue.h"
#include "game/ai/pilots.h"
#include "game/ai/targeting.h"
#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

using geom::dot;

using geom::length;

// A vector argument changed in place through self's placement.
void in_place(const NativeContext& c, Vec3 (*change)(const qb::Transform&, const Vec3&)) {
    // Self supplies the placement for the change function. With no self, or a zero address, the
    // script's vector is left as it was.
    GameObject* self = c.self();
    const std::uint32_t address = c.arg<std::uint32_t>(0);
    if (!self || address == 0) return;
    // The vector is read whole and changed as a copy before it is written back to the same
    // address, so the change function never sees a half-updated vector.
    write_vec(c.mem(), address, change(self->world(), read_vec(c.mem(), address)));
}

// An assignment operator of a script float: the result is stored and returned.
template <float (*f)(float, float)>
void float_operator(const NativeContext& c) {
    // For a script float the self handle is the address of its four bytes. Zero means there is
    // nothing to read or store, so the result is 0.
    const std::uint32_t h = c.self_handle();
    if (h == 0) {
        c.ret_f32(0.0f);
        return;
    }
    const float b = c.arg<float>(0);
    // Script memory is raw bytes, so the value is copied in and out with memcpy instead of being
    // read through a float pointer.
    float a;
    std::memcpy(&a, c.mem().read(h, 4), 4);
    const float r = f(a, b);
    std::memcpy(c.mem().ptr(h, 4), &r, 4);
    c.ret_f32(r);
}

float times(float a, float b) { return a * b; }

float plus(float a, float b) { return a + b; }

float minus(float a, float b) { return a - b; }

float over(float a, float b) { return a / b; }

// Measures between the two positions. A missing actor on either side gives 0, which a script can't
// tell from two actors at the same spot.
void actor_distance_to(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* other = c.arg_object(0);
    if (!self || !other) {
        c.ret_f32(0.0f);
        return;
    }
    c.ret_f32(geom::distance(geom::position(*self), geom::position(*other)));
}

void vector_distance_to(const NativeContext& c) {
    c.ret_f32(geom::distance(read_vec(c.mem(), c.self_handle()), read_vec(c.mem(), c.arg<std::uint32_t>(0))));
}

void actor_convert_from_world_to_local(const NativeContext& c) { in_place(c, geom::to_local); }

void actor_convert_from_local_to_world(const NativeContext& c) { in_place(c, geom::to_world); }

void actor_rotate_from_local_to_world(const NativeContext& c) { in_place(c, geom::dir_to_world); }

void actor_rotate_from_world_to_local(const NativeContext& c) { in_place(c, geom::dir_to_local); }

void object_clamp(const NativeContext& c) {
    // The lower bound is applied first and the upper one last, so the upper bound wins if they
    // cross: Clamp(5, 10, 3) goes to 10, then to 3.
    c.ret_f32(std::min(c.arg<float>(2), std::max(c.arg<float>(1), c.arg<float>(0))));
}

void object_abs(const NativeContext& c) { c.ret_f32(std::fabs(c.arg<float>(0))); }

void vector_minus(const NativeContext& c) {
    // Both operands are read before the write, so subtracting a vector from itself gives zero. The
    // difference replaces self's vector and nothing is returned.
    const Vec3 a = read_vec(c.mem(), c.self_handle()), b = read_vec(c.mem(), c.arg<std::uint32_t>(0));
    write_vec(c.mem(), c.self_handle(), {a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

void vector_dot(const NativeContext& c) {
    c.ret_f32(dot(read_vec(c.mem(), c.self_handle()), read_vec(c.mem(), c.arg<std::uint32_t>(0))));
}

// Shortens self's vector to the given length and keeps its direction: (3, 0, 4) has length 5, so a
// cap of 2.5 scales it by 0.5 to (1.5, 0, 2).
void vector_cap_length(const NativeContext& c) {
    Vec3 v = read_vec(c.mem(), c.self_handle());
    const float m = c.arg<float>(0), l = length(v);
    // Written as a negated test so that a not-a-number length also returns here. The second half
    // keeps a zero length out of the division below when the cap is negative.
    if (!(l > m && l > 0.0f)) return;
    for (float& x : v) x *= m / l;
    write_vec(c.mem(), c.self_handle(), v);
}

void vector_rotate_y_deg(const NativeContext& c) {
    const Vec3 v = read_vec(c.mem(), c.self_handle());
    // Degrees to radians. A turn of 90 takes (0, 0, 1) to (1, 0, 0) and (1, 0, 0) to (0, 0, -1); y
    // is left alone.
    const float a = c.arg<float>(0) * 0.017453292f;
    const float co = std::cos(a), s = std::sin(a);
    write_vec(c.mem(), c.self_handle(), {v[0] * co + v[2] * s, v[1], v[2] * co - v[0] * s});
}

void vector_reset(const NativeContext& c) { write_vec(c.mem(), c.self_handle(), {0.0f, 0.0f, 0.0f}); }

// Returns the address of a vector that belongs to the creature, not the momentum field itself, so
// a script that writes to the result does not change the actor's momentum.
void actor_momentum(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_u32(0);
        return;
    }
    // The 12-byte block is allocated on the first call and reused afterwards. A later call
    // therefore overwrites what an earlier result points to.
    if (self->creature().momentum_vector == 0) self->creature_mut().momentum_vector = c.world.memory.alloc(12, 8);
    // Worked on as a copy: the scaling and the sums below must not feed back into the stored
    // momentum.
    Vec3 m = self->momentum;
    if (self->has_fighter_stats) {
        // Fighters report one sixteenth of their stored momentum, and their physics objects are
        // not added.
        for (float& x : m) x *= 0.0625f;
    } else if (c.world.simple_physics) {
        SimplePhysicsSystem& physics = *c.world.simple_physics;
        for (GameObject* p : physics.physics_of(self)) {
            // An exact class match: physics objects of any other class, derived ones included, add
            // nothing.
            if (p->class_path != "Physics\\Simple") continue;
            const SimplePhysics& s = physics.state(p);
            if (!s.enabled) continue;
            // Each enabled physics object adds its momentum divided by its period, so 30 with a
            // period of 3 adds 10. A period of zero or less counts as 1, which avoids dividing by
            // zero.
            const float period = s.period > 0 ? float(s.period) : 1.0f;
            for (int i = 0; i < 3; ++i) m[std::size_t(i)] += s.momentum[std::size_t(i)] / period;
        }
    }
    write_vec(c.mem(), self->creature().momentum_vector, m);
    c.ret_u32(self->creature().momentum_vector);
}

constexpr NativeEntry kGeneralNatives[] = {
    {"CActor::float DistanceTo(class CActor)", actor_distance_to},
    {"CObject::CVector::float DistanceTo(class CVector)", vector_distance_to},
    {"CActor::ConvertFromWorldToLocal(class CVector)", actor_convert_from_world_to_local},
    {"CActor::ConvertFromLocalToWorld(class CVector)", actor_convert_from_local_to_world},
    {"CActor::RotateFromLocalToWorld(class CVector)", actor_rotate_from_local_to_world},
    {"CActor::RotateFromWorldToLocal(class CVector)", actor_rotate_from_world_to_local},
    {"CObject::float Clamp(float,float,float)", object_clamp},
    {"CObject::float Abs(float)", object_abs},
    {"CObject::CVector::(opp -)(class CVector)", vector_minus},
    {"CObject::CVector::float Dot(class CVector)", vector_dot},
    {"CObject::CVector::CapLength(float)", vector_cap_length},
    {"CObject::CVector::RotateYDeg(float)", vector_rotate_y_deg},
    {"CObject::CVector::Reset()", vector_reset},
    {"CActor::class CVector Momentum()", actor_momentum},
    {"CObject::FLOATPrimitive::float (opp *=)(float)", float_operator<times>},
    {"CObject::FLOATPrimitive::float (opp +=)(float)", float_operator<plus>},
    {"CObject::FLOATPrimitive::float (opp -)(float)", float_operator<minus>},
    {"CObject::FLOATPrimitive::float (opp -=)(float)", float_operator<minus>},
    {"CObject::FLOATPrimitive::float (opp /=)(float)", float_operator<over>},
};

void object_interface(const NativeContext& c) { c.ret_u32(c.world.interface_for(c.self(), c.arg<std::uint32_t>(0))); }

// Scripts are told that debugging is off, whatever the state of the world.
void object_is_debugging_active(const NativeContext& c) { c.ret_u32(0); }

// The draw is divided before it is multiplied: a draw of 16384 with an argument of 10 gives 0.5,
// then 5.
void object_random(const NativeContext& c) { c.ret_f32(float(crt_rand(c.world)) / 32768.0f * c.arg<float>(0)); }

void object_center_random(const NativeContext& c) {
    const float n = c.arg<float>(0);
    // Here the product is formed first and rounded to a float; half the range is then taken off in
    // double. A draw of 8192 with n = 10 gives 2.5, then -2.5. Reordering these steps can change
    // the last bits of the result.
    const float scaled = float(crt_rand(c.world)) * n / 32768.0f;
    c.ret_f32(float(double(scaled) - double(n) / 2.0));
}

void object_random_int(const NativeContext& c) {
    // The product wraps in 32 bits, as the game's own arithmetic does.
    const std::int64_t product = std::int64_t(crt_rand(c.world)) * std::int64_t(c.arg<int>(0));
    // Keeps the low 32 bits: a draw of 32767 times 100000 is 3276700000, which wraps to
    // -1018267296 and ends as -31075. Small arguments are unaffected: 16384 times 6 gives 3.
    const std::int32_t wrapped = std::int32_t(std::uint32_t(std::uint64_t(product)));
    // A division and not a shift, because it must round towards zero: -16384 gives 0 here, where
    // an arithmetic shift would give -1.
    c.ret_u32(std::uint32_t(wrapped / 32768));
}

constexpr NativeEntry kNumberNatives[] = {
    {"CObject::BInterface Interface(BGlobalID)", object_interface},
    {"CObject::bool IsDebuggingActive()", object_is_debugging_active},
    {"CObject::float Random(float)", object_random},
    {"CObject::float CenterRandom(float)", object_center_random},
    {"CObject::int Random(int)", object_random_int},
};

}  // namespace

void register_ai_natives(World& world) {
    register_command_natives(world);
    insert_natives(world, kGeneralNatives);
    register_targeting_natives(world);
    register_controller_natives(world);
    register_pilot_natives(world);
    insert_natives(world, kNumberNatives);
}

}  // namespace game

// ---- creature controllers --------------------------------------------------------

namespace game {

namespace {

// Buttons 0..5 select these flags for setting; reading 5 also counts evade.
constexpr Input::Flag kButtonFlags[6] = {Input::kLeftPunch, Input::kRightPunch, Input::kLeftKick,
                                         Input::kRightKick, Input::kJump,       Input::kDuck};

// Turns held direction flags into one code, clockwise from 0 for up: 2 is right, 4 down, 6 left,
// the odd codes are the diagonals and 8 is no direction. Opposite flags held together cancel out.
int direction_code(const Input& in) {
    const int v = (in[Input::kUp] && !in[Input::kDown]) ? 1 : (in[Input::kDown] && !in[Input::kUp]) ? -1 : 0;
    const int h = (in[Input::kRight] && !in[Input::kLeft]) ? 1 : (in[Input::kLeft] && !in[Input::kRight]) ? -1 : 0;
    // Indexed by row (down, none, up) and then column (left, none, right). Up with right gives v =
    // 1 and h = 1, so index 8 and code 1.
    static constexpr int kCodes[9] = {5, 4, 3, 6, 8, 2, 7, 0, 1};
    return kCodes[(v + 1) * 3 + (h + 1)];
}

// The controller natives act on the fighter found from self, not on the controller object. It can
// be null, so each caller checks: setters then do nothing and tests give a fixed answer.
GameObject* call_fighter(const NativeContext& c) { return fighter_above(c.self(), true); }

// A user-driven fighter is read from the world's input, any other from its own defaults. The
// setters below write only the defaults, so they don't change what this returns for a user-driven
// fighter.
const Input& fighter_input(World& world, const GameObject& f) { return f.user_input ? world.input : f.default_input; }

// Without a fighter the answer is 8, the code for no direction, which matches no row of
// kDirectionTests.
int direction_of(const NativeContext& c) {
    GameObject* f = call_fighter(c);
    if (!f) return 8;
    return f->user_input ? c.world.orientation() : direction_code(f->default_input);
}

// Matches on the class prefix with its separator, so a child of the bare class CreatureController
// is left out. The order of the children decides the index that scripts use.
std::vector<GameObject*> controllers_of(GameObject* o) {
    std::vector<GameObject*> out;
    for (GameObject* child : o->children)
        if (child->class_path.rfind("CreatureController\\", 0) == 0)
            out.push_back(child);
    return out;
}

void creature_num_controllers(const NativeContext& c) {
    c.ret_u32(c.self() ? std::uint32_t(controllers_of(c.self()).size()) : 0u);
}

// An index within the list picks a controller of a specific class. Any other index, negative ones
// included, gets a plain CreatureController child, found if there is one and created if not.
void creature_controller(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_u32(0);
        return;
    }
    const std::vector<GameObject*> list = controllers_of(self);
    const int i = c.arg<int>(0);
    if (i >= 0 && std::size_t(i) < list.size()) {
        c.ret_u32(list[std::size_t(i)]->handle);
        return;
    }
    // A plain controller made by an earlier call is reused, so repeated calls don't pile up
    // children. A destroyed one is passed over and replaced.
    for (GameObject* child : self->children)
        if (child->class_path == "CreatureController" && !child->destroyed) {
            c.ret_u32(child->handle);
            return;
        }
    GameObject* made = c.world.create_child(self, "Controller", "CreatureController");
    c.ret_u32(made ? made->handle : 0u);
}

// Each read also zeroes the axis, so a movement is handed out once and a second read before new
// input gives 0. Axes outside 0 to 3 give 0.
void creature_controller_retrieve_and_clear_analog_axis_movement(const NativeContext& c) {
    GameObject* self = c.self();
    const int a = c.arg<int>(0);
    if (!self) {
        c.ret_f32(0.0f);
        return;
    }
    float v = 0.0f;
    // Axes 0 and 1 of a user's mouse controller come from the world, so whichever such controller
    // reads first takes the movement. In all other cases the controller's own axes are used.
    if (self->user_index >= 0 && self->class_path == "CreatureController\\MouseAxis" && (a == 0 || a == 1)) {
        v = std::exchange(c.world.mouse_axes[std::size_t(a)], 0.0f);
    } else if (a >= 0 && a < 4) {
        v = std::exchange(self->analog_axes[std::size_t(a)], 0.0f);
    }
    c.ret_f32(v);
}

void creature_controller_set_default_button_down(const NativeContext& c) {
    GameObject* f = call_fighter(c);
    const int b = c.arg<int>(0);
    // The flag stays set until a script releases the button or clears all defaults. Numbers
    // outside 0 to 5 are ignored, which also keeps the table lookup in range.
    if (f && b >= 0 && b < 6) f->default_input[kButtonFlags[b]] = true;
}

void creature_controller_set_default_button_up(const NativeContext& c) {
    GameObject* f = call_fighter(c);
    const int b = c.arg<int>(0);
    if (f && b >= 0 && b < 6) f->default_input[kButtonFlags[b]] = false;
}

void creature_controller_clear_all_defaults(const NativeContext& c) {
    if (GameObject* f = call_fighter(c)) f->default_input.clear();
}

void creature_controller_get2_d_orientation(const NativeContext& c) { c.ret_u32(std::uint32_t(direction_of(c))); }

void creature_controller_is2_d_orientation_down(const NativeContext& c) {
    GameObject* f = call_fighter(c);
    if (!f) {
        // With no fighter the direction is 8, so the answer is 0.
        c.ret_u32(direction_of(c) == 4 ? 1u : 0u);
        return;
    }
    const Input& in = f->default_input;
    // Straight down only: down with left or right held does not count. The flags tested are the
    // fighter's defaults.
    c.ret_u32(in[Input::kDown] && !in[Input::kLeft] && !in[Input::kRight] ? 1u : 0u);
}

// Unknown buttons are neither down nor up: each test answers for them.
bool button_down(const NativeContext& c, bool& known) {
    GameObject* f = call_fighter(c);
    const int b = c.arg<int>(0);
    // Checked before the table is indexed. The flag also lets callers tell "not pressed" from "no
    // such button or no fighter".
    known = f && b >= 0 && b < 6;
    if (!known) return false;
    const Input& in = fighter_input(c.world, *f);
    return b == 5 ? (in[Input::kDuck] || in[Input::kEvade]) : in[kButtonFlags[b]];
}

void controller_is_button_down(const NativeContext& c) {
    bool known = false;
    c.ret_u32(button_down(c, known) ? 1u : 0u);
}

void controller_is_button_up(const NativeContext& c) {
    bool known = false;
    const bool down = button_down(c, known);
    // An unknown button or a missing fighter reports as up here and as not down in IsButtonDown.
    c.ret_u32(known && down ? 0u : 1u);
}

// Families of the 2D orientations: the defaults to set (2: left as it is),
// the direction codes to test, and the default flags to test.
struct Orientation {
    const char* name;
    // Vertical and horizontal parts: 1 is up or right, -1 is down or left, 0 is neither, and 2
    // leaves that axis untouched.
    int v, h;
};

constexpr Orientation kOrientations[] = {
    {"Up", 1, 0},           {"UpRight", 1, 1},      {"Right", 0, 1},
    {"DownRight", -1, 1},   {"Down", -1, 0},        {"DownLeft", -1, -1},
    {"Left", 0, -1},        {"UpLeft", 1, -1},      {"Middle", 0, 0},
    {"TowardsUp", 1, 2},    {"TowardsDown", -1, 2}, {"TowardsMiddleVertical", 0, 2},
    {"TowardsRight", 2, 1}, {"TowardsLeft", 2, -1}, {"TowardsMiddleHorizontal", 2, 0}};

void controller_set_default_orientation(const NativeContext& c) {
    GameObject* f = call_fighter(c);
    if (!f) return;
    const Orientation& o = c.row<Orientation>();
    // Both flags of an axis are written together, so up and down are never left set at once.
    // TowardsRight has v = 2 and h = 1: with up already held it sets right, clears left and keeps
    // up, which makes code 1.
    if (o.v != 2) {
        f->default_input[Input::kUp] = o.v == 1;
        f->default_input[Input::kDown] = o.v == -1;
    }
    if (o.h != 2) {
        f->default_input[Input::kRight] = o.h == 1;
        f->default_input[Input::kLeft] = o.h == -1;
    }
}

struct DirectionTest {
    const char* name;
    int code;
};

// The codes are those of direction_code. Straight down has no row because Is2DOrientationDown has
// its own handler in kControllerNatives.
constexpr DirectionTest kDirectionTests[] = {{"Right", 2},     {"Left", 6},     {"Up", 0},    {"UpRight", 1},
                                             {"DownRight", 3}, {"DownLeft", 5}, {"UpLeft", 7}};

// Needs the exact code, so Right is false while the direction is up-right.
void controller_is_direction(const NativeContext& c) {
    c.ret_u32(direction_of(c) == c.row<DirectionTest>().code ? 1u : 0u);
}

struct TowardsTest {
    const char* name;
    Input::Flag flag;
};

constexpr TowardsTest kTowardsTests[] = {
    {"TowardsRight", Input::kRight}, {"TowardsLeft", Input::kLeft}, {"TowardsDown", Input::kDown}};

// Tests a single default flag, so unlike the exact tests it also holds on diagonals: down with
// right satisfies both TowardsRight and TowardsDown.
void controller_is_towards(const NativeContext& c) {
    GameObject* f = call_fighter(c);
    c.ret_u32(f && f->default_input[c.row<TowardsTest>().flag] ? 1u : 0u);
}

constexpr NativeEntry kControllerNatives[] = {
    {"CCreature::int NumControllers()", creature_num_controllers},
    {"CCreature::class CCreatureController Controller(int)", creature_controller},
    {"CCreatureController::float RetrieveAndClearAnalogAxisMovement(int)",
     creature_controller_retrieve_and_clear_analog_axis_movement},
    {"CCreatureController::SetDefaultButtonDown(int)", creature_controller_set_default_button_down},
    {"CCreatureController::SetDefaultButtonUp(int)", creature_controller_set_default_button_up},
    {"CCreatureController::ClearAllDefaults()", creature_controller_clear_all_defaults},
    {"CCreatureController::byte Get2DOrientation(int)", creature_controller_get2_d_orientation},
    {"CCreatureController::bool Is2DOrientationDown(int)", creature_controller_is2_d_orientation_down},
    {"CCreatureController::bool IsButtonDown(int)", controller_is_button_down},
    {"CCreatureController::bool IsButtonUp(int)", controller_is_button_up},
};

}  // namespace

void register_controller_natives(World& world) {
    insert_natives(world, kControllerNatives);
    const std::string cc = "CCreatureController::";
    // One handler serves a whole family; the row passed along tells it which member was called.
    // The loop variable must stay a reference, since its address has to be that of the static
    // table row and not of a temporary copy.
    for (const Orientation& o : kOrientations)
        insert_native(world, cc + "SetDefault2DOrientation" + o.name + "(int)", controller_set_default_orientation, &o);
    for (const DirectionTest& t : kDirectionTests)
        insert_native(world, cc + "bool Is2DOrientation" + t.name + "(int)", controller_is_direction, &t);
    for (const TowardsTest& t : kTowardsTests)
        insert_native(world, cc + "bool Is2DOrientation" + t.name + "(int)", controller_is_towards, &t);
}

}  // namespace game
