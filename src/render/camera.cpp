/*
 * Turns the viewed objects and a little state kept between frames into one frame's view and
 * projection. GameCamera::step first eases the orbit towards the fighter's facing, then picks a
 * camera object, the fighter's camera actor or the orbit, and lets a parsed fixed eye replace that
 * choice. The view-projection it keeps from frames without a camera override feeds the screen
 * projection hook. Camera lenses are read from object records over defaults, and the listener's
 * placement comes from the same subtree search that finds the fighter's camera.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "data/contents.h"
#include "render/data_faults.h"
#include "render/matrix.h"

namespace render {

namespace {

constexpr float kDegrees = 0.017453292f;
constexpr float kTwoPi = 6.28318531f;

// A placement holds its rotation's three axes, then its position; a camera
// looks along the third axis with the second one up.
std::array<float, 3> up_of(const qb::Transform& t) { return {t.m[3], t.m[4], t.m[5]}; }
std::array<float, 3> forward_of(const qb::Transform& t) { return {t.m[6], t.m[7], t.m[8]}; }
std::array<float, 3> position_of(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }

Matrix perspective(float f, float aspect, float near, float far) {
    Matrix p;
    glu::perspective(p.data(), f, aspect, near, far);
    return p;
}

// A camera at the placement's position looking along its forward axis.
void look_through(CameraFrame& frame, const qb::Transform& placement, const Lens& lens, float aspect) {
    frame.eye = position_of(placement);
    const auto forward = forward_of(placement), up = up_of(placement);
    glu::look_view(frame.view.data(), frame.eye.data(), forward.data(), up.data());
    frame.projection = perspective(lens_scale(lens.field_of_view), aspect, lens.near, lens.far);
}

// Rotations about x and y for column vectors, and a translation.
Matrix rotation_x(float angle) {
    // Matrices are written column by column, so each group of four is the image of one axis: a
    // positive angle here turns +y towards +z, and in rotation_y +z towards +x.
    const float c = std::cos(angle), s = std::sin(angle);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}
Matrix rotation_y(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}
Matrix translation(const std::array<float, 3>& by) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, by[0], by[1], by[2], 1};
}

// The right-hand factor acts on a point first, so the order of arguments matters.
Matrix product(const Matrix& a, const Matrix& b) {
    Matrix out;
    glu::mul(out.data(), a.data(), b.data());
    return out;
}

// "%f,%f,%f,%f,%f,%f": the eye, then the point it looks at.
bool parse_eye(const char* text, std::array<float, 6>& out) {
    // Fewer than six numbers fail the whole text even though out may already be partly written, so
    // out counts only when this returns true. Text after the sixth number is ignored.
    return text && std::sscanf(text, "%f,%f,%f,%f,%f,%f", &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]) == 6;
}

}  // namespace

Lens camera_lens(const game::GameObject* camera, const qb::World* faults) {
    Lens lens;
    if (!camera) return lens;
    const auto is_lens = [](const game::GameObject* c) { return c && c->file && c->class_path == "Camera"; };
    const auto found = std::find_if(camera->children.begin(), camera->children.end(), is_lens);
    if (found == camera->children.end()) return lens;
    const game::GameObject& child = **found;
    try {
        qb::Contents in{child.file->object_data(child.file->objects.at(child.index)).contents, 0};
        const qb::ChunkHead head = qb::begin_chunk(in);
        // Reads stop at the chunk's end, not only at the data's.
        if (head.end < in.data.size()) in.data.resize(head.end);
        // Records with an id above 2 carry a length-prefixed block before the field of view; its
        // count must be read and skipped, or the floats would come from the wrong offset.
        if (head.id > 2) in.skip(in.u32());
        lens.field_of_view = in.f32();
        // Record id 3 holds no planes, so near and far keep their defaults of 10 and 100000.
        if (head.id != 3) {
            lens.near = in.f32();
            lens.far = in.f32();
        }
    } catch (const std::exception& e) {
        // A malformed record keeps what was read before the fault.
        read_fault(faults, *child.file, child.name, e);
    }
    // Applied after the read, so a positive override also wins over a record that failed half way;
    // near and far stay as read.
    if (child.fov_override > 0.0f) lens.field_of_view = child.fov_override;
    return lens;
}

float lens_scale(float field_of_view) {
    // A field of 90 degrees gives tan 45 = 1 and a scale of 1 / 0.75 = 1.333.
    return 1.0f / (0.75f * std::tan(field_of_view * 0.5f * kDegrees));
}

CameraFrame GameCamera::step(const CameraChoice& choice, std::function<game::Vec3(const game::Vec3&)>& screen_hook) {
    // Both sides become floats before dividing: 1024 by 768 gives 1.333, where integers would give
    // 1. The height must not be zero.
    const float aspect = float(choice.width) / float(choice.height);

    // 1. The orbit moves every frame, whichever view is used.
    std::array<float, 3> target{0.0f, 0.0f, 0.0f};
    // The same angle, minus pi, that a forward axis of +z gives below, so a missing fighter is
    // treated as one at the origin facing +z.
    float facing = std::atan2(-0.0f, -1.0f);
    if (choice.default_viewed) {
        const qb::Transform placed = choice.default_viewed->world();
        target = position_of(placed);
        const auto f = forward_of(placed);
        // Negating the axis makes the angle point behind the fighter: forward +x gives -pi/2,
        // which puts the eye on the -x side.
        facing = std::atan2(-f[0], -f[2]);
    }
    target[1] += 0.8f * target_height;
    if (choice.snap || !yaw_initialised) {
        smoothed_yaw = facing;
        yaw_initialised = true;
    } else {
        // Covers 6% of the remaining angle per call. From -3.0 to a facing of 3.0 the difference
        // 6.0 wraps to -0.283, so the yaw moves to -3.017 rather than back through zero.
        smoothed_yaw += 0.06f * std::remainder(facing - smoothed_yaw, kTwoPi);  // the shorter way round
    }
    const float yaw = smoothed_yaw + yaw_offset;
    // With the starting distance of 300 and pitch of 0.18, the eye sits about 295 behind and 54
    // above the target.
    const std::array<float, 3> orbit_eye{target[0] + distance * (std::sin(yaw) * std::cos(pitch)),
                                         target[1] + distance * std::sin(pitch),
                                         target[2] + distance * (std::cos(yaw) * std::cos(pitch))};
    // Shrunk after use, so the first frame sees the full 0.6 and the next 0.582; about 23 frames
    // halve it.
    yaw_offset *= 0.97f;

    // 2. The view.
    CameraFrame frame;
    const game::GameObject* camera = choice.camera_override ? choice.camera_override : choice.scene_camera;
    const game::GameObject* fighter_camera =
        choice.viewed_fighter && choice.viewed_fighter->creature_registered
            ? find_below(choice.viewed_fighter, "CameraActor")
            : nullptr;
    if (camera) {
        frame.kind = ViewKind::CameraObject;
        look_through(frame, camera->world(), camera_lens(camera), aspect);
    } else if (fighter_camera) {
        frame.kind = ViewKind::Fighter;
        look_through(frame, fighter_camera->world(), kFighterLens, aspect);
    } else {
        frame.kind = ViewKind::Orbit;
        frame.eye = orbit_eye;
        // The eye moves to the origin first, then the yaw and the pitch are undone; this leaves
        // the target straight ahead on -z at the orbit distance. Another order would swing the
        // scene about the wrong point.
        frame.view = product(product(rotation_x(pitch), rotation_y(-yaw)),
                             translation({-orbit_eye[0], -orbit_eye[1], -orbit_eye[2]}));
        frame.projection = perspective(kOrbitScale, aspect, kOrbitNear, kOrbitFar);
    }

    // 3. A fixed eye from the environment, for pictures framed by hand.
    std::array<float, 6> eye_switch{};
    if (!choice.camera_override && parse_eye(choice.eye_switch, eye_switch)) {
        frame.kind = ViewKind::Eye;
        frame.eye = {eye_switch[0], eye_switch[1], eye_switch[2]};
        std::array<float, 3> direction{eye_switch[3] - eye_switch[0], eye_switch[4] - eye_switch[1],
                                       eye_switch[5] - eye_switch[2]};
        const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                       direction[2] * direction[2]);
        // When the eye and its target coincide the direction stays zero, since dividing would fill
        // it with NaN.
        if (length > 0.0f)
            for (float& d : direction) d /= length;
        const float up[3] = {0.0f, 1.0f, 0.0f};
        glu::look_view(frame.view.data(), frame.eye.data(), direction.data(), up);
        frame.projection = perspective(kOrbitScale, aspect, kOrbitNear, kOrbitFar);
    }

    frame.view_projection = product(frame.projection, frame.view);
    // A render-to-texture view must not replace the matrix that the world's screen positions are
    // computed from.
    if (!choice.camera_override) last_view_projection = frame.view_projection;
    // The hook reads the member when it is called, so one installation follows all later frames.
    if (!screen_hook) screen_hook = [this](const game::Vec3& p) { return screen_projection(last_view_projection, p); };
    return frame;
}

game::Vec3 screen_projection(const Matrix& vp, const game::Vec3& p) {
    float clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = vp[std::size_t(r)] * p[0] + vp[std::size_t(4 + r)] * p[1] + vp[std::size_t(8 + r)] * p[2] +
                  vp[std::size_t(12 + r)];
    const float w = clip[3];
    // Written as a negation so that a NaN w is rejected along with zero and negative ones. Past
    // it, clip x 50, y -25 and w 100 give 0.75 and 0.375.
    if (!(w > 0.0f)) return {0.0f, 0.0f, w};
    return {(clip[0] / w + 1.0f) * 0.5f, (clip[1] / w + 1.0f) * 0.5f, w};
}

const game::GameObject* find_below(const game::GameObject* object, std::string_view name) {
    if (!object) return nullptr;
    // Children pushed last first, so they come off the stack in order.
    std::vector<const game::GameObject*> stack(object->children.rbegin(), object->children.rend());
    while (!stack.empty()) {
        const game::GameObject* o = stack.back();
        stack.pop_back();
        // Null children are allowed and skipped. Names are tested as objects leave the stack,
        // which makes the first match the first in depth-first order.
        if (!o) continue;
        if (o->name == name) return o;
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
    return nullptr;
}

qb::Transform ear_placement(const game::GameObject* scene_camera, const game::GameObject* viewed_fighter) {
    if (scene_camera) return scene_camera->world();
    if (!viewed_fighter) return {};
    const game::GameObject* turned = find_below(viewed_fighter, "CameraActor");
    if (!turned) turned = viewed_fighter;
    const game::GameObject* placed = find_below(viewed_fighter, "Listener");
    if (!placed) placed = turned;
    qb::Transform ear = turned->world();
    const qb::Transform at = placed->world();
    // Elements 9 to 11 are the position; the axes before them stay those of the turned object, so
    // the ear can sit at one object and face as another.
    for (int i = 9; i < 12; ++i) ear.m[std::size_t(i)] = at.m[std::size_t(i)];
    return ear;
}

}  // namespace render
