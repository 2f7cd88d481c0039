/*
 * Moves, turns and aims objects for script calls, edits rotation values in script memory, and
 * answers camera and projection questions. register_transform_natives ties signature strings to
 * handlers; a handler takes its object or address and its arguments from the NativeContext, then
 * stores its result in the object's local matrix, in script memory or as the return value. The
 * address that actor_local_orientation hands out is recorded in World::orientations, so a
 * coordinate-system handler that edits it through change_rows also turns the object. The per-axis
 * families share one handler per operation and learn their axis from the row bound at
 * registration.
 */
#include "game/natives/natives_transform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/anim.h"
#include "game/natives/vector_maths.h"
#include "game/world/fighter_records.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "vm/memory.h"
#include "data/switches.h"

namespace game {

// The recorded paths of stream players, read once per data object. It lives
// with one world: a later world never sees another's paths.
class StreamPathCache {
public:
    // Returns null when the object is not a stream player backed by a data row. An unreadable path
    // gives a non-null pointer to an empty path instead, so callers need to handle both.
    const qb::AnimPath* path_of(const GameObject* o) {
        if (!o || !o->file || o->class_path != "AnimationStreamPlayer" || o->index >= o->file->objects.size())
            return nullptr;
        // The key is the data row, not the object, so several objects made from one row share a
        // single parsed path.
        const DataRow key{o->file, o->index};
        auto found = paths_.find(key);
        if (found == paths_.end()) {
            qb::AnimPath path;
            try {
                // If the read throws, the assignment does not happen and path keeps its default
                // state, which is then cached below like a good result.
                path = qb::read_anim_path(*o->file, o->file->objects[o->index]);
            } catch (const std::exception&) {
                // An unreadable path behaves as an empty one, and is not read again.
            }
            found = paths_.emplace(key, std::move(path)).first;
        }
        // std::map does not move its nodes on insertion, so this pointer stays good while later
        // calls add other paths.
        return &found->second;
    }

private:
    std::map<DataRow, qb::AnimPath> paths_;
};

namespace {

// In local.m the elements 0 to 8 are the rotation rows and 9 to 11 the translation. The helpers
// here rely on that split to change one part and leave the other alone.
Rows rotation_of(const GameObject& o) {
    Rows rows;
    std::copy_n(o.local.m.begin(), 9, rows.begin());
    return rows;
}

// Element i sits at address + 4 * i, so element 7 is at offset 28 and the value spans 36 bytes.
// The address is not checked for 0 here; callers that accept 0 test it first.
Rows read_rows(const vm::Memory& memory, std::uint32_t address) {
    Rows rows;
    for (std::uint32_t i = 0; i < 9; ++i) std::memcpy(&rows[i], memory.read(address + 4 * i, 4), 4);
    return rows;
}

// Elements written before a failing one stay written, as a script sees them.
void write_rows(vm::Memory& memory, std::uint32_t address, const Rows& rows) {
    // One write where all nine fit; otherwise row by row, so that a bad
    // address stops the rows where it always did.
    if (address != 0 && std::uint64_t(address) + sizeof rows <= memory.top()) {
        // The bound above is summed in 64 bits. In 32 bits an address of 0xFFFFFFF0 plus 36 would
        // wrap to 20 and pass the test.
        std::memcpy(memory.ptr(address, sizeof rows), rows.data(), sizeof rows);
        return;
    }
    // Address 0 and a value that runs past the top of memory come here, where memory.ptr is asked
    // for one element at a time.
    for (std::uint32_t i = 0; i < 9; ++i) std::memcpy(memory.ptr(address + 4 * i, 4), &rows[i], 4);
}

// Writes the object's matrix but not its orientation block in script memory. A block handed out
// earlier shows the new rotation after the next actor_local_orientation call.
void set_rotation(GameObject& o, const Rows& rows) { std::copy(rows.begin(), rows.end(), o.local.m.begin()); }

Vec3 translation_of(const GameObject& o) { return {o.local.m[9], o.local.m[10], o.local.m[11]}; }

// Starts at element 9, so the rotation rows stay as they are. The vector is in the parent's frame,
// because it goes into the local matrix.
void set_translation(GameObject& o, const Vec3& t) { std::copy(t.begin(), t.end(), o.local.m.begin() + 9); }

Vec3 world_position(const GameObject& o) {
    const qb::Transform w = o.world();
    return {w.m[9], w.m[10], w.m[11]};
}

// Points the object's world Z axis along a world direction.
void point_z(GameObject& o, const Vec3& direction) {
    // Declared outside the branch because the parent pointer may refer to it until point_z_rows
    // has run.
    Rows parent_rows;
    const Rows* parent = nullptr;
    if (o.parent) {
        // The direction is in world space while the object stores a local rotation, so the
        // parent's world rows are needed to get from one to the other. Without a parent the null
        // pointer stands for no such step.
        const qb::Transform w = o.parent->world();
        std::copy_n(w.m.begin(), 9, parent_rows.begin());
        parent = &parent_rows;
    }
    // An empty result, where no rotation can be made from the direction, leaves the object turned
    // as it was.
    if (const auto rows = point_z_rows(direction, parent)) set_rotation(o, *rows);
}

// Changes the coordinate-system value at the call's own address, then lets
// its object follow when it is an orientation block.
template <class Change>
void change_rows(const NativeContext& c, Change change) {
    // For these natives the handle of the called object is itself the address of the nine floats,
    // so 0 means there is no value to change.
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    // The change works on a copy. When it returns false, neither script memory nor the linked
    // object is touched.
    Rows rows = read_rows(c.mem(), self);
    if (!change(rows)) return;
    write_rows(c.mem(), self, rows);
    // Must come after write_rows, because it reads the rows back from memory rather than taking
    // them from here.
    write_back_orientation(c.world, c.mem(), self);
}

// Places the actor where the path is at the time: its rotation from the
// rotation keys, its translation from the position keys. With `aim` the actor
// then faces the key its position reached when that key still lies ahead.
void drive_along_path(const qb::AnimPath& path, GameObject& actor, float time, bool aim) {
    std::array<float, 4> rotation;
    // Rotation and position are looked up independently. A path that yields no rotation at this
    // time keeps the actor's present one, and the position step below still runs.
    if (path.rotation(time, rotation)) {
        const qb::Transform turned = qb::transform_from({0, 0, 0}, rotation);
        std::copy_n(turned.m.begin(), 9, actor.local.m.begin());
    }
    // Set even when the path yields neither a rotation nor a position at this time.
    actor.path_driven = true;
    std::array<float, 3> position;
    std::uint64_t reached = 0;
    if (!path.position(time, position, &reached)) return;
    // The translation is stored before the aiming step, since world_position below reads it back
    // through the actor's matrix.
    actor.local.m[9] = position[0];
    actor.local.m[10] = position[1];
    actor.local.m[11] = position[2];
    // The reached value indexes path.positions, so it is checked against the size before use. At
    // the end of the path there is no key to face.
    if (!aim || reached >= path.positions.size()) return;
    const qb::PositionKey& key = path.positions[reached];
    // Element 0 of a key is its time and elements 1 to 3 its point. With time 2.0, a key at 2.5 is
    // faced, while a key at 2.0 leaves the rotation from the rotation keys in place.
    if (key[0] > time) point_z(actor, subtract_vectors({key[1], key[2], key[3]}, world_position(actor)));
}

bool debug_slide() {
    // The switch is read on the first call and kept for the life of the process, so changing it
    // later has no effect.
    static const bool on = qb::switch_on(qb::Switch::kDebugSlide);
    return on;
}

// The first object named "CameraActor" in the fighter's branch, depth first.
GameObject* camera_in(GameObject* fighter) {
    // An explicit stack replaces recursion, so a deep branch does not use up the call stack. The
    // fighter itself is tested first and must not be null.
    std::vector<GameObject*> stack{fighter};
    while (!stack.empty()) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (o->name == "CameraActor") return o;
        // Children are pushed last to first, so the first child is popped next. Pushing them
        // forwards would return a different camera when a branch has several.
        for (auto it = o->children.rbegin(); it != o->children.rend(); ++it)
            if (*it) stack.push_back(*it);
    }
    return nullptr;
}

std::uint32_t current_renderer(World& world) {
    GameObject* renderer = world.create("Renderer", "Renderer");
    return renderer ? renderer->handle : 0;
}

void actor_point_z_by_direction(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t direction = c.arg<unsigned int>(0);
    if (!self || direction == 0) return;
    // The vector is used directly as a world direction; the actor's position plays no part, unlike
    // in the two natives that follow.
    point_z(*self, read_vec(c.mem(), direction));
}

void actor_point_z(const NativeContext& c) {
    GameObject* self = c.self();
    const GameObject* target = c.arg_object(0);
    if (!self || !target) return;
    // Aims at the target's focal point, from the actor's world position. Both ends are in world
    // space, as point_z expects.
    point_z(*self, subtract_vectors(focal_point(*target), world_position(*self)));
}

void actor_point_z_vector(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t target_address = c.arg<unsigned int>(0);
    if (!self || target_address == 0) return;
    const Vec3 target = read_vec(c.mem(), target_address);
    // Here the vector is a point in the world, so the actor's position is subtracted to get a
    // direction.
    point_z(*self, subtract_vectors(target, world_position(*self)));
}

void object_is_animation_stream_player(const NativeContext& c) {
    const GameObject* o = c.arg_object(0);
    c.ret_u32(o && o->class_path == "AnimationStreamPlayer" ? 1 : 0);
}

void actor_local_orientation(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return c.ret_u32(0);
    // The block is allocated once per object and then reused, so repeated calls return the same
    // address and scripts share one value.
    if (self->orientation_block == 0) {
        self->orientation_block = c.mem().alloc(36, 8);
        // This entry is what lets write_back_orientation find the object from a bare address.
        // Without it, edits to the block would stay in script memory.
        c.world.orientations[self->orientation_block] = self;
    }
    // Refreshed on each call, because natives that turn the actor directly do not update the
    // block.
    write_rows(c.mem(), self->orientation_block, rotation_of(*self));
    c.ret_u32(self->orientation_block);
}

void coordinate_system_reset(const NativeContext& c) {
    change_rows(c, [](Rows& rows) {
        rows = kIdentityRows;
        return true;
    });
}

void coordinate_system_assign(const NativeContext& c) {
    const std::uint32_t source = c.arg<unsigned int>(0);
    // A source of 0 leaves the value as it is, whereas coordinate_system_set takes 0 to mean the
    // identity.
    if (source == 0) return;
    change_rows(c, [&](Rows& rows) {
        rows = read_rows(c.mem(), source);
        return true;
    });
}

void coordinate_system_point_z(const NativeContext& c) {
    change_rows(c, [&](Rows& rows) {
        const Vec3 v = read_vec(c.mem(), c.arg<unsigned int>(0));
        // A zero vector has no direction, so returning false keeps the old rows and skips the
        // write to memory and object.
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) return false;
        // The second argument is the Y direction to build the frame with; scripts that need
        // another one call the PointZWithY native.
        rows = rows_from_direction(v, {0, 1, 0});
        return true;
    });
}

void coordinate_system_point_z_with_y(const NativeContext& c) {
    const std::uint32_t z_address = c.arg<unsigned int>(0), y_address = c.arg<unsigned int>(1);
    if (z_address == 0 || y_address == 0) return;
    change_rows(c, [&](Rows& rows) {
        const Vec3 z = read_vec(c.mem(), z_address);
        Vec3 y = read_vec(c.mem(), y_address);
        // When the Y vector cannot be normalized it is passed on unchanged. The Z vector is handed
        // over without normalizing in either case.
        if (const auto unit = normalize_vector(y)) y = *unit;
        rows = rows_from_direction(z, y);
        return true;
    });
}

void coordinate_system_set(const NativeContext& c) {
    const std::uint32_t source = c.arg<unsigned int>(0);
    change_rows(c, [&](Rows& rows) {
        rows = source ? read_rows(c.mem(), source) : kIdentityRows;
        return true;
    });
}

void coordinate_system_rotate(const NativeContext& c) {
    const std::uint32_t by = c.arg<unsigned int>(0);
    if (by == 0) return;
    change_rows(c, [&](Rows& rows) {
        // The present rows are the left factor and the argument the right one. Matrix products do
        // not commute, so swapping them gives a different rotation.
        rows = multiply_rows(rows, read_rows(c.mem(), by));
        return true;
    });
}

void vector_rotate(const NativeContext& c) {
    const std::uint32_t self = c.self_handle(), by = c.arg<unsigned int>(0);
    if (self == 0 || by == 0) return;
    const Vec3 v = read_vec(c.mem(), self);
    // The rotated vector replaces the original at the same address. It was read in full
    // beforehand, so no component is computed from an already changed one.
    write_vec(c.mem(), self, vector_times_rows(v, read_rows(c.mem(), by)));
}

void actor_move(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t by = c.arg<unsigned int>(0);
    if (!self || by == 0) return;
    // The offset is added in the parent's frame, whichever way the actor faces. The MoveLocal
    // natives follow the actor's own axes instead.
    set_translation(*self, add_vectors(translation_of(*self), read_vec(c.mem(), by)));
}

void actor_point_z_by_rotation_deg(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t target_address = c.arg<unsigned int>(0);
    if (!self || target_address == 0) return;
    const Vec3 target = read_vec(c.mem(), target_address);
    const qb::Transform w = self->world();
    // The direction runs from the actor's world position to the target and is still in world axes;
    // the next step takes it into the actor's frame.
    const Vec3 d{target[0] - w.m[9], target[1] - w.m[10], target[2] - w.m[11]};
    Rows world_rows;
    std::copy_n(w.m.begin(), 9, world_rows.begin());
    const Vec3 local = rows_times_vector(world_rows, d);  // the target direction in the actor's own frame
    // The target lies exactly at the actor's position, so there is nothing to turn towards.
    if (local[0] == 0 && local[1] == 0 && local[2] == 0) return;
    const Vec3 angles = turn_angles(local, {c.arg<float>(1), c.arg<float>(2), c.arg<float>(3)});
    Rows rows = rotation_of(*self);
    // The turns are applied about X, then Y, then Z, and each acts on the rows left by the one
    // before, so the order affects the result. The angles go in without the kDegree factor used by
    // the handlers that take degrees from scripts.
    for (int axis = 0; axis < 3; ++axis) rotate_rows(rows, axis, angles[axis]);
    set_rotation(*self, rows);
}

void actor_move_floats(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    const Vec3 by{c.arg<float>(0), c.arg<float>(1), c.arg<float>(2)};
    set_translation(*self, add_vectors(translation_of(*self), by));
}

const qb::AnimPath* stream_path(const NativeContext& c) {
    World& w = c.world;
    // Created on first use and stored in the world, which ties the cached paths to that world. The
    // shared_ptr remembers how to delete the cache, so its holder needs no full definition of the
    // class.
    if (!w.stream_paths) w.stream_paths = std::make_shared<StreamPathCache>();
    return w.stream_paths->path_of(c.self());
}

void stream_player_set_time(const NativeContext& c) {
    // The called object is the player that supplies the path, while the actor to be moved is the
    // first argument. If either is unusable, nothing moves.
    const qb::AnimPath* path = stream_path(c);
    GameObject* actor = c.arg_object(0);
    if (path && actor) drive_along_path(*path, *actor, c.arg<float>(1), false);
}

void stream_player_set_time_and_point_along_path(const NativeContext& c) {
    const qb::AnimPath* path = stream_path(c);
    GameObject* actor = c.arg_object(0);
    if (path && actor) drive_along_path(*path, *actor, c.arg<float>(1), true);
}

void stream_player_get_time_for_distance(const NativeContext& c) {
    const qb::AnimPath* path = stream_path(c);
    // Answers 0 when the called object has no path to ask. A path that failed to load is still
    // asked, as an empty one.
    c.ret_f32(path ? path->time_for_distance(c.arg<float>(0), c.arg<float>(1)) : 0.0f);
}

// The signature strings include parameter types, which is how overloads such as the two PointZ
// forms reach different handlers. A string and its handler must agree, because the handler picks
// its arguments by position and type.
constexpr NativeEntry kBeforeFamiliesNatives[] = {
    {"CActor::PointZByDirection(class CVector)", actor_point_z_by_direction},
    {"CActor::PointZ(class CActor)", actor_point_z},
    {"CActor::PointZ(class CVector)", actor_point_z_vector},
    {"CObject::bool IsAnimationStreamPlayer(class CObject)", object_is_animation_stream_player},
    {"CActor::class CCoordinateSystem LocalOrientation()", actor_local_orientation},
    {"CObject::CCoordinateSystem::Reset()", coordinate_system_reset},
    {"CObject::CCoordinateSystem::(opp =)(class CCoordinateSystem)", coordinate_system_assign},
    {"CObject::CCoordinateSystem::PointZ(class CVector)", coordinate_system_point_z},
    {"CObject::CCoordinateSystem::PointZWithY(class CVector,class CVector)", coordinate_system_point_z_with_y},
    {"CObject::CCoordinateSystem::Set(class CCoordinateSystem)", coordinate_system_set},
    {"CObject::CCoordinateSystem::Rotate(class CCoordinateSystem)", coordinate_system_rotate},
    {"CObject::CVector::Rotate(class CCoordinateSystem)", vector_rotate},
    {"CActor::Move(class CVector)", actor_move},
    {"CActor::PointZByRotationDeg(class CVector,float,float,float)", actor_point_z_by_rotation_deg},
    {"CActor::Move(float,float,float)", actor_move_floats},
    {"CAnimationStreamPlayer::SetTime(class CActor,float)", stream_player_set_time},
    {"CAnimationStreamPlayer::SetTimeAndPointAlongPath(class CActor,float)",
     stream_player_set_time_and_point_along_path},
    {"CAnimationStreamPlayer::float GetTimeForDistance(float,float)", stream_player_get_time_for_distance},
};

void actor_move_local(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    const Vec3 by{c.arg<float>(0), c.arg<float>(1), c.arg<float>(2)};
    set_translation(*self, move_local(translation_of(*self), rotation_of(*self), by));
}

void actor_move_local_vector(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t by = c.arg<unsigned int>(0);
    if (!self || by == 0) return;
    // The rotation is read from the same local matrix as the translation, so the move follows the
    // actor's axes as expressed in the parent's frame.
    set_translation(*self, move_local(translation_of(*self), rotation_of(*self), read_vec(c.mem(), by)));
}

void actor_slide_to(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t target_address = c.arg<unsigned int>(0);
    if (!self || target_address == 0) return;
    const Vec3 target = read_vec(c.mem(), target_address);
    const float steps = c.arg<float>(1);
    const Vec3 t = translation_of(*self);
    if (debug_slide())
        std::fprintf(stderr, "[slide %u] %s from %.1f %.1f %.1f to %.1f %.1f %.1f in %.2f\n", c.world.frame,
                     self->name.c_str(), t[0], t[1], t[2], target[0], target[1], target[2], steps);
    // The start is the local translation, so the target is taken in the parent's frame too, not in
    // world space.
    set_translation(*self, slide_towards(t, target, steps));
}

void actor_rotate_to(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t target = c.arg<unsigned int>(0);
    if (!self || target == 0) return;
    // The current rotation, the target rows and the script's float go to rotate_to, and its result
    // replaces the rotation. One call makes one step; this handler keeps no progress of its own.
    set_rotation(*self, rotate_to(rotation_of(*self), read_rows(c.mem(), target), c.arg<float>(1)));
}

void object_slide_to(const NativeContext& c) { c.ret_f32(slide_to(c.arg<float>(0), c.arg<float>(1), c.arg<float>(2))); }

void object_sin_deg(const NativeContext& c) { c.ret_f32(sin_deg(c.arg<float>(0))); }

void object_cos_deg(const NativeContext& c) { c.ret_f32(cos_deg(c.arg<float>(0))); }

void object_a_tan2_deg(const NativeContext& c) { c.ret_f32(atan2_deg(c.arg<float>(0), c.arg<float>(1))); }

void scene_current_renderer(const NativeContext& c) { c.ret_u32(current_renderer(c.world)); }

void scene_num_attached_renderer(const NativeContext& c) { c.ret_u32(c.world.renderer->projects() ? 1 : 0); }

// Index 0 is the one index with an answer, matching a count that is at most 1.
void scene_attached_renderer(const NativeContext& c) { c.ret_u32(c.arg<int>(0) == 0 ? current_renderer(c.world) : 0); }

void renderer_camera_actor(const NativeContext& c) {
    World& w = c.world;
    GameObject* camera = w.renderer_camera;
    // The remembered camera is used while its handle still leads to this same object and it is
    // neither destroyed nor outside the scene. Otherwise the viewed fighter's branch is searched.
    if (camera && w.object(camera->handle) == camera && !camera->destroyed && in_scene(camera))
        return c.ret_u32(camera->handle);
    GameObject* found = w.viewed_fighter ? camera_in(w.viewed_fighter) : nullptr;
    c.ret_u32(found ? found->handle : 0);
}

void renderer_convert_from_world_to_screen(const NativeContext& c) {
    const std::uint32_t address = c.arg<unsigned int>(0);
    if (address == 0) return;
    const Vec3 v = read_vec(c.mem(), address);
    // The result overwrites the script's own vector, so the world position is lost. A renderer
    // that does not project gives zeros.
    write_vec(c.mem(), address, c.world.renderer->projects() ? c.world.renderer->world_to_screen(v) : Vec3{0, 0, 0});
}

void scene_precise_time(const NativeContext& c) {
    World& w = c.world;
    // A brain of a GUI tree keeps the scene's own time.
    const GameObject* o = c.owner();
    if (o) {
        const GameObject* top = o;
        // The step limit is tied to the number of objects in the world, so a parent chain that
        // loops cannot hang the call.
        for (std::size_t n = 0; top->parent && n <= w.objects.size(); ++n) top = top->parent;
        if (top->gui) o = nullptr;
    }
    c.ret_u32(w.precise_ms_of(o, w.gui_scene_view(c.self())));
}

void actor_focal_point(const NativeContext& c) {
    const GameObject* self = c.self();
    if (!self) return c.ret_u32(0);
    // Takes a fresh block of three floats on each call, so a vector returned earlier keeps its
    // value. The orientation block, by contrast, is reused.
    const std::uint32_t block = c.mem().alloc(12, 8);
    write_vec(c.mem(), block, focal_point(*self));
    c.ret_u32(block);
}

constexpr NativeEntry kAfterFamiliesNatives[] = {
    {"CActor::MoveLocal(float,float,float)", actor_move_local},
    {"CActor::MoveLocal(class CVector)", actor_move_local_vector},
    {"CActor::SlideTo(class CVector,float)", actor_slide_to},
    {"CActor::RotateTo(class CCoordinateSystem,float)", actor_rotate_to},
    {"CObject::float SlideTo(float,float,float)", object_slide_to},
    {"CObject::float SinDeg(float)", object_sin_deg},
    {"CObject::float CosDeg(float)", object_cos_deg},
    {"CObject::float ATan2Deg(float,float)", object_a_tan2_deg},
    {"CScene::class CRenderer CurrentRenderer()", scene_current_renderer},
    {"CScene::int NumAttachedRenderer()", scene_num_attached_renderer},
    {"CScene::class CRenderer AttachedRenderer(int)", scene_attached_renderer},
    {"CRenderer::class CActor CameraActor()", renderer_camera_actor},
    {"CRenderer::ConvertFromWorldToScreen(class CVector)", renderer_convert_from_world_to_screen},
    {"CScene::dword PreciseTime()", scene_precise_time},
    {"CActor::class CVector FocalPoint()", actor_focal_point},
};

// Families: one native per axis, each bound with its axis.
struct Axis {
    const char* letter;
    int index;
    const char* angle;  // the coordinate system's angle about the axis
};

// The addresses of these rows are bound to natives and read on later calls. As a namespace-scope
// constant the table lives as long as the program.
constexpr Axis kAxes[] = {{"X", 0, "CObject::CCoordinateSystem::float RotationXDeg()"},
                          {"Y", 1, "CObject::CCoordinateSystem::float RotationYDeg()"},
                          {"Z", 2, "CObject::CCoordinateSystem::float RotationZDeg()"}};

void rows_rotate_deg(const NativeContext& c) {
    change_rows(c, [&](Rows& rows) {
        // Because this runs inside change_rows, turning an actor's orientation block turns the
        // actor as well.
        rotate_rows(rows, c.row<Axis>().index, c.arg<float>(0) * kDegree);
        return true;
    });
}

void rows_rotate_local_deg(const NativeContext& c) {
    change_rows(c, [&](Rows& rows) {
        rotate_rows_local(rows, c.row<Axis>().index, c.arg<float>(0) * kDegree);
        return true;
    });
}

void actor_rotate_deg(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Works on the actor's matrix directly, with no script memory involved.
    Rows rows = rotation_of(*self);
    rotate_rows(rows, c.row<Axis>().index, c.arg<float>(0) * kDegree);
    set_rotation(*self, rows);
}

void actor_rotate_local_deg(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    Rows rows = rotation_of(*self);
    rotate_rows_local(rows, c.row<Axis>().index, c.arg<float>(0) * kDegree);
    set_rotation(*self, rows);
}

void actor_rotate_local(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    Rows rows = rotation_of(*self);
    // The float is passed on unscaled, unlike in the Deg form, so the script gives the angle in
    // the unit that rotate_rows_local takes.
    rotate_rows_local(rows, c.row<Axis>().index, c.arg<float>(0));
    set_rotation(*self, rows);
}

void fighter_anim_rotate_deg(const NativeContext& c) {
    // Changes the object's anim_turn and leaves its local matrix alone.
    if (GameObject* self = c.self()) anim_rotate(*self, c.row<Axis>().index, c.arg<float>(0) * kDegree);
}

void fighter_anim_rotate(const NativeContext& c) {
    if (GameObject* self = c.self()) anim_rotate(*self, c.row<Axis>().index, c.arg<float>(0));
}

void actor_move_local_axis(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    const int axis = c.row<Axis>().index;
    set_translation(*self, move_along_row(translation_of(*self), rotation_of(*self), axis, c.arg<float>(0)));
}

void vector_rotate_deg(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    const Vec3 v = read_vec(c.mem(), self);
    write_vec(c.mem(), self, rotate_vector(v, c.row<Axis>().index, c.arg<float>(0) * kDegree));
}

void rows_rotation_deg(const NativeContext& c) {
    // A value at address 0 reads as zeros: -0 about X and Y, 0 about Z.
    const std::uint32_t self = c.self_handle();
    const Rows rows = self ? read_rows(c.mem(), self) : Rows{};
    c.ret_f32(rows_angle_deg(rows, c.row<Axis>().index));
}

}  // namespace

void write_back_orientation(World& world, vm::Memory& memory, std::uint32_t address) {
    const auto found = world.orientations.find(address);
    // Most script values are not orientation blocks, and for them the change ends in memory.
    if (found == world.orientations.end()) return;
    GameObject* o = found->second;
    // The map entry can remain after its object has gone from the world. When the handle no longer
    // leads to this object, the rows are not copied.
    if (!o || world.object(o->handle) != o) return;
    set_rotation(*o, read_rows(memory, address));
}

// The turn is added to what anim_turn already holds, so several calls before it is applied build
// on one another.
void anim_rotate(GameObject& object, int axis, float angle) { rotate_rows(object.anim_turn, axis, angle); }

void register_transform_natives(World& world) {
    insert_natives(world, kBeforeFamiliesNatives);
    // The loop variable must be a reference. A copy would make &axis point at a local that is gone
    // by the time a native runs.
    for (const Axis& axis : kAxes) {
        const std::string a = axis.letter;
        // For the Y row this gives CObject::CCoordinateSystem::RotateYDeg(float). The same handler
        // serves the three names and tells them apart by the bound row.
        insert_native(world, "CObject::CCoordinateSystem::Rotate" + a + "Deg(float)", rows_rotate_deg, &axis);
        insert_native(world, "CObject::CCoordinateSystem::RotateLocal" + a + "Deg(float)", rows_rotate_local_deg,
                      &axis);
        insert_native(world, "CActor::Rotate" + a + "Deg(float)", actor_rotate_deg, &axis);
        insert_native(world, "CActor::RotateLocal" + a + "Deg(float)", actor_rotate_local_deg, &axis);
        insert_native(world, "CActor::RotateLocal" + a + "(float)", actor_rotate_local, &axis);
        insert_native(world, "CQRV2Fighter::AnimRotate" + a + "Deg(float)", fighter_anim_rotate_deg, &axis);
        insert_native(world, "CQRV2Fighter::AnimRotate" + a + "(float)", fighter_anim_rotate, &axis);
        insert_native(world, "CActor::MoveLocal" + a + "(float)", actor_move_local_axis, &axis);
        insert_native(world, "CObject::CVector::Rotate" + a + "Deg(float)", vector_rotate_deg, &axis);
    }
    // These signatures carry a return type in the middle, so their full text is kept in the table
    // rather than put together from the letter.
    for (const Axis& axis : kAxes) insert_native(world, axis.angle, rows_rotation_deg, &axis);
    insert_natives(world, kAfterFamiliesNatives);
}

}  // namespace game
