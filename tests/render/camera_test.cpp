/*
 * Checks how a camera frame comes about: which source supplies the view, the eye and matrices it
 * yields, and the lens record behind the projection. Objects come from Tree, built by hand in
 * memory, and placed() gives them simple positions and yaws. The CameraStep tests send a
 * CameraChoice through one GameCamera and compare the returned CameraFrame, then the state the
 * camera keeps for later steps, so the order of step calls within a test matters. The remaining
 * tests call the lens, scale, search and listener functions directly.
 */
#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>

#include "render/matrix.h"
#include "testkit/camera_builders.h"
#include "testkit/expect.h"
#include "testkit/objects_builder.h"

namespace {

using render::Matrix;
using render::ViewKind;
using game::GameObject;
using game::Vec3;

constexpr float kPi = std::numbers::pi_v<float>;

// A placement turned by yaw about y: its forward axis is (sin, 0, cos).
qb::Transform placed(const Vec3& position, float yaw = 0.0f) {
    // Three axis rows come first and the position last, in elements 9 to 11. Yaw 0 gives the
    // identity rotation; yaw pi/2 turns the third row to (1, 0, 0), so the object faces +x.
    const float c = std::cos(yaw), s = std::sin(yaw);
    return {{c, 0, -s, 0, 1, 0, s, 0, c, position[0], position[1], position[2]}};
}

// Objects built by hand, with stable addresses.
class Tree {
public:
    // Links both ways: the child stores its parent, and the parent lists its children in call
    // order. Tests depend on that order when they index children or expect the first match.
    GameObject& add(std::string name, GameObject* parent = nullptr, const qb::Transform& local = {},
                    std::string class_path = "Actor") {
        GameObject& o = objects_.emplace_back();
        o.name = std::move(name);
        o.class_path = std::move(class_path);
        o.is_actor = true;
        o.local = local;
        o.parent = parent;
        if (parent) parent->children.push_back(&o);
        return o;
    }
    // A "Camera" lens child made from an objects file with these contents.
    GameObject& lens(GameObject& camera, const std::vector<std::uint8_t>& contents) {
        testkit::ObjectsBuilder b;
        b.add("Lens", "Camera").contents(contents);
        const qb::ObjectsFile& file = files_.emplace_back(b.open());
        GameObject& o = add("Lens", &camera, {}, "Camera");
        o.is_actor = false;
        // The lens record is read through this pointer; a child without a file is passed over, as
        // WhichChildDecides shows.
        o.file = &file;
        return o;
    }

private:
    // Deques, because emplace_back at the end leaves references to existing elements valid. The
    // parent, child and file pointers, and the references held by tests, would dangle if a growing
    // vector moved its elements.
    std::deque<GameObject> objects_;
    std::deque<qb::ObjectsFile> files_;
};

// Multiplies a column-major matrix by the point with w = 1, so elements 12 to 14 act as the
// translation. With a view matrix, a point in front of the eye comes out with negative z.
std::array<float, 4> apply(const Matrix& m, const Vec3& p) {
    std::array<float, 4> out{};
    for (std::size_t r = 0; r < 4; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    return out;
}

// Here f is a scale, 1 / tan(half the vertical field), not an angle; callers convert degrees with
// lens_scale first.
Matrix perspective(float f, float aspect, float near, float far) {
    Matrix p;
    glu::perspective(p.data(), f, aspect, near, far);
    return p;
}

TEST(CameraLens, Records) {
    qb::ContentsWriter fov_only;
    // A block length of 0, then the field of view: the chunk's data ends after these eight bytes.
    // The 7 and 8 appended behind it look like planes, and a reader that ignored the chunk's size
    // would return {33, 7, 8}.
    fov_only.u32(0);
    fov_only.f32(33.0f);
    std::vector<std::uint8_t> overlong = testkit::chunk(4, fov_only.data);
    qb::ContentsWriter after;
    after.f32(7.0f);
    after.f32(8.0f);
    overlong.insert(overlong.end(), after.data.begin(), after.data.end());

    // Values the data does not supply stay at 80, 10 and 100000, while those read before the end
    // are kept, such as the 33. In the row with the overlong block, the bytes 200, 0, 0, 0 give a
    // length of 200 with one byte behind it, so not even the field of view is reached.
    const struct {
        const char* name;
        std::vector<std::uint8_t> contents;
        render::Lens expected;
    } cases[] = {
        {"version 4", testkit::CameraLensRecord{.block = {1, 2, 3}, .field_of_view = 60, .near = 5, .far = 5000}.bytes(),
         {60, 5, 5000}},
        {"version 3: no planes", testkit::CameraLensRecord{.version = 3, .field_of_view = 45}.bytes(), {45, 10, 100000}},
        {"version 2: no block", testkit::CameraLensRecord{.version = 2, .field_of_view = 50, .near = 1, .far = 2000}.bytes(),
         {50, 1, 2000}},
        // The planes would lie past the chunk's end: the reading stops there.
        {"planes after the chunk", overlong, {33, 10, 100000}},
        {"block longer than the data", testkit::chunk(4, testkit::bytes({200, 0, 0, 0, 1})), {80, 10, 100000}},
        {"no data", {}, {80, 10, 100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        GameObject& camera = tree.add("Camera");
        tree.lens(camera, c.contents);
        const render::Lens lens = render::camera_lens(&camera);
        EXPECT_EQ(lens.field_of_view, c.expected.field_of_view);
        EXPECT_EQ(lens.near, c.expected.near);
        EXPECT_EQ(lens.far, c.expected.far);
    }
}

TEST(CameraLens, WhichChildDecides) {
    Tree tree;
    GameObject& camera = tree.add("Camera");
    EXPECT_EQ(render::camera_lens(nullptr).field_of_view, 80.0f);
    EXPECT_EQ(render::camera_lens(&camera).field_of_view, 80.0f);
    // Made at run time (no objects file), or of another class: passed over.
    tree.add("Lens", &camera, {}, "Camera");
    tree.add("Lens", &camera, {}, "Camera\\Zoom");
    // Two usable lenses under one camera: the first in child order decides, so the 20 has no
    // effect.
    tree.lens(camera, testkit::CameraLensRecord{.field_of_view = 60}.bytes());
    tree.lens(camera, testkit::CameraLensRecord{.field_of_view = 20}.bytes());
    EXPECT_EQ(render::camera_lens(&camera).field_of_view, 60.0f);
    // The observe command's override wins over the record.
    camera.children[2]->fov_override = 33.0f;
    // Index 2 is the lens holding 60, behind the two that are passed over. The override replaces
    // the field of view alone; the far plane is unaffected.
    const render::Lens lens = render::camera_lens(&camera);
    EXPECT_EQ(lens.field_of_view, 33.0f);
    EXPECT_EQ(lens.far, 100000.0f);
}

// The scale is 1 / (0.75 * tan(half the field)), where 0.75 turns the horizontal half-width of a
// 4:3 picture into its half-height. For 60 degrees: tan 30 = 0.57735, times 0.75 = 0.43301,
// inverted = 2.309401.
TEST(LensScale, HorizontalFieldOfAFourByThreePicture) {
    const struct {
        float field_of_view, f;
    } cases[] = {{70.5f, 1.886623f}, {80.0f, 1.0f / (0.75f * std::tan(40.0f * kPi / 180.0f))}, {60.0f, 2.309401f}};
    for (const auto& c : cases) EXPECT_NEAR(render::lens_scale(c.field_of_view), c.f, 2e-6f) << c.field_of_view;
    // The orbit's scale is a vertical field of 50 degrees.
    EXPECT_NEAR(render::kOrbitScale, 1.0f / std::tan(25.0f * kPi / 180.0f), 1e-6f);
}

class CameraStep : public testing::Test {
protected:
    Tree tree;
    // Yaw, yaw offset and the last main view matrix carry over from step to step, but each test
    // starts with a fresh camera.
    render::GameCamera camera;
    // Empty at first; a step installs the screen projection here unless a function is already
    // present.
    std::function<Vec3(const Vec3&)> hook;

    render::CameraFrame step(const render::CameraChoice& choice) { return camera.step(choice, hook); }
};

TEST_F(CameraStep, OrbitsTheWorldOriginWithoutAFighter) {
    const render::CameraFrame frame = step({.width = 1024, .height = 768});
    EXPECT_EQ(frame.kind, ViewKind::Orbit);
    // Facing atan2(-0, -1) = -pi, turned by the starting yaw offset.
    const float yaw = -kPi + 0.6f;
    // The orbit circles a point 48 above the origin at distance 300 and pitch 0.18. With this yaw
    // the eye lies near (-166.7, 101.7, -243.6).
    const Vec3 eye{300 * std::sin(yaw) * std::cos(0.18f), 48 + 300 * std::sin(0.18f), 300 * std::cos(yaw) * std::cos(0.18f)};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(frame.eye[i], eye[i], 1e-3f);
    // The target lies 300 ahead on the view's -z axis.
    const auto target = apply(frame.view, {0, 48, 0});
    EXPECT_NEAR(target[0], 0.0f, 1e-3f);
    EXPECT_NEAR(target[1], 0.0f, 1e-3f);
    EXPECT_NEAR(target[2], -300.0f, 1e-3f);
    EXPECT_EQ(frame.projection, perspective(2.144507f, 1024.0f / 768.0f, 2.0f, 20000.0f));
    Matrix vp;
    glu::mul(vp.data(), frame.projection.data(), frame.view.data());
    EXPECT_EQ(frame.view_projection, vp);
    // The offset shrinks to 97 percent after the frame has used it: the eye above was still placed
    // with 0.6, and the next step would use 0.582.
    EXPECT_FLOAT_EQ(camera.yaw_offset, 0.6f * 0.97f);
}

TEST_F(CameraStep, SnapFollowsTheFacingEveryFrame) {
    GameObject& fighter = tree.add("Bot", nullptr, placed({100, 0, -50}));
    float offset = 0.6f;
    for (const float turn : {0.3f, 2.0f, -2.5f}) {
        SCOPED_TRACE(turn);
        fighter.local = placed({100, 0, -50}, turn);
        const render::CameraFrame frame = step({.default_viewed = &fighter, .snap = true});
        // With snap the smoothed yaw equals the facing at once, without easing. A turn of 0.3
        // gives 0.3 - pi, about -2.84.
        const float facing = std::atan2(-std::sin(turn), -std::cos(turn));
        EXPECT_FLOAT_EQ(camera.smoothed_yaw, facing);
        // The eye sits at the yaw around the raised target.
        const float yaw = std::atan2(frame.eye[0] - 100.0f, frame.eye[2] + 50.0f);
        // The remainder compares the angles modulo a full turn, so a sum beyond pi would still
        // match the range atan2 returns.
        EXPECT_NEAR(std::remainder(yaw - (facing + offset), 2 * kPi), 0.0f, 1e-4f);
        offset *= 0.97f;
    }
}

TEST_F(CameraStep, SmoothedYawTurnsTheShortWay) {
    // A placement turned by yaw faces atan2(-sin yaw, -cos yaw) = yaw - pi.
    GameObject& fighter = tree.add("Bot", nullptr, placed({}, 3.1f + kPi));
    step({.default_viewed = &fighter});
    // The first step takes the facing as it is, since there is no earlier yaw to ease from.
    const float first = camera.smoothed_yaw;
    EXPECT_NEAR(first, 3.1f, 1e-5f);
    // Now just above -pi: 0.083 away across pi, not 6.2 the long way.
    fighter.local = placed({}, -3.1f + kPi);
    step({.default_viewed = &fighter});
    // Each step covers 6 percent of the remaining angle: 0.06 * 0.0832 is about 0.005, giving
    // 3.105. Going the long way would give about 2.73.
    EXPECT_NEAR(camera.smoothed_yaw, first + 0.06f * (2 * kPi - 6.2f), 1e-5f);
}

TEST_F(CameraStep, SceneCameraSeesThroughItsLens) {
    GameObject& scene_camera = tree.add("Cam", nullptr, placed({10, 20, 30}, 0.5f));
    tree.lens(scene_camera, testkit::CameraLensRecord{.field_of_view = 60, .near = 4, .far = 4000}.bytes());
    const render::CameraFrame frame = step({.scene_camera = &scene_camera, .width = 800, .height = 600});
    EXPECT_EQ(frame.kind, ViewKind::CameraObject);
    EXPECT_EQ(frame.eye, (std::array<float, 3>{10, 20, 30}));
    Matrix v;
    // This is the third row of placed() at yaw 0.5, so the view must look along the object's own
    // forward axis.
    const float forward[3] = {std::sin(0.5f), 0, std::cos(0.5f)}, up[3] = {0, 1, 0};
    glu::look_view(v.data(), frame.eye.data(), forward, up);
    EXPECT_EQ(frame.view, v);
    EXPECT_EQ(frame.projection, perspective(render::lens_scale(60), 800.0f / 600.0f, 4, 4000));
    EXPECT_EQ(camera.last_view_projection, frame.view_projection);
}

TEST_F(CameraStep, WhichViewIsChosen) {
    GameObject& scene_camera = tree.add("SceneCam", nullptr, placed({0, 0, 500}));
    GameObject& forced = tree.add("Forced", nullptr, placed({0, 0, -500}));
    GameObject& fighter = tree.add("Bot", nullptr, placed({5, 0, 5}));
    GameObject& rig = tree.add("Rig", &fighter);
    // Two levels below the fighter, so the search must go deeper than direct children. The rig
    // adds no offset, which puts the eye at z = 5 - 200 = -195.
    tree.add("CameraActor", &rig, placed({0, 80, -200}));
    GameObject& bare = tree.add("Bare");
    fighter.creature_registered = true;
    bare.creature_registered = true;
    // The copy holds the same child pointers, so its camera actor can still be found and the flag
    // alone makes the difference.
    GameObject unregistered_fighter = fighter;  // the same tree, not yet a creature
    unregistered_fighter.creature_registered = false;
    const struct {
        const char* name;
        render::CameraChoice choice;
        ViewKind kind;
        float eye_z;
    } cases[] = {
        {"override first", {.camera_override = &forced, .scene_camera = &scene_camera, .viewed_fighter = &fighter},
         ViewKind::CameraObject, -500},
        {"then the scene camera", {.scene_camera = &scene_camera, .viewed_fighter = &fighter}, ViewKind::CameraObject,
         500},
        {"then the fighter's camera actor", {.viewed_fighter = &fighter}, ViewKind::Fighter, -195},
        {"a fighter without a camera actor", {.viewed_fighter = &bare}, ViewKind::Orbit, 0},
        {"a fighter not yet a creature", {.viewed_fighter = &unregistered_fighter}, ViewKind::Orbit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const render::CameraFrame frame = step(c.choice);
        EXPECT_EQ(frame.kind, c.kind);
        // The orbit eye depends on yaw state kept between steps, so the 0 in those rows is a
        // filler and is not compared.
        if (c.kind != ViewKind::Orbit) {
            EXPECT_EQ(frame.eye[2], c.eye_z);
        }
        if (c.kind == ViewKind::Fighter) {
            // The fighter view uses a fixed field of 70.5 degrees. The choice sets no width or
            // height, and the defaults give the 4:3 aspect.
            EXPECT_EQ(frame.projection, perspective(render::lens_scale(70.5f), 1024.0f / 768.0f, 10, 100000));
        }
    }
}

TEST_F(CameraStep, EyeSwitch) {
    // Six comma-separated numbers are needed, the eye and then the point looked at. A leading
    // blank and trailing text are accepted; too few numbers or none fall back to the orbit.
    const struct {
        const char* text;
        bool used;
    } cases[] = {
        {"0,100,300,0,50,0", true},
        {" 1.5,2,3,4,5,6 trailing", true},
        {"1,2,3,4,5", false},
        {"a,b,c,d,e,f", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const render::CameraFrame frame = step({.eye_switch = c.text});
        EXPECT_EQ(frame.kind, c.used ? ViewKind::Eye : ViewKind::Orbit);
    }
    const render::CameraFrame frame = step({.eye_switch = "0,100,300,0,50,0"});
    EXPECT_EQ(frame.eye, (std::array<float, 3>{0, 100, 300}));
    const auto looked_at = apply(frame.view, {0, 50, 0});
    EXPECT_NEAR(looked_at[0], 0.0f, 1e-4f);
    EXPECT_NEAR(looked_at[1], 0.0f, 1e-4f);
    // The point lies straight ahead at the distance between the two positions, sqrt(50 * 50 + 300
    // * 300), about 304.14.
    EXPECT_NEAR(looked_at[2], -std::sqrt(50.0f * 50.0f + 300.0f * 300.0f), 1e-3f);
    EXPECT_EQ(frame.projection, perspective(render::kOrbitScale, 1024.0f / 768.0f, 2, 20000));
    // Not while a render-to-texture view draws.
    GameObject& forced = tree.add("Forced", nullptr, placed({0, 0, -500}));
    EXPECT_EQ(step({.camera_override = &forced, .eye_switch = "0,100,300,0,50,0"}).kind, ViewKind::CameraObject);
}

TEST_F(CameraStep, ScreenProjectionAnswersForTheMainView) {
    GameObject& forced = tree.add("Forced", nullptr, placed({0, 0, -500}));
    const render::CameraFrame main = step({.eye_switch = "0,0,100,0,0,0"});
    ASSERT_TRUE(hook);
    // A render-to-texture view leaves the kept matrix alone.
    step({.camera_override = &forced});
    EXPECT_EQ(camera.last_view_projection, main.view_projection);
    // The hook returns the picture position, with 0.5 as the middle on both axes, and w as the
    // third value. It still answers for the eye at z = 100, although another view was stepped in
    // between.
    const Vec3 centre = hook({0, 0, 0});
    EXPECT_NEAR(centre[0], 0.5f, 1e-6f);
    EXPECT_NEAR(centre[1], 0.5f, 1e-6f);
    EXPECT_NEAR(centre[2], 100.0f, 1e-3f);  // w is the distance in front
    // Up and to the right land up and to the right of the centre.
    const Vec3 corner = hook({10, 10, 0});
    EXPECT_GT(corner[0], 0.5f);
    EXPECT_GT(corner[1], 0.5f);
    // Behind the eye: no position, and w not positive.
    const Vec3 behind = hook({0, 0, 200});
    EXPECT_EQ(behind[0], 0.0f);
    EXPECT_EQ(behind[1], 0.0f);
    EXPECT_LE(behind[2], 0.0f);
    // A hook already there stays.
    hook = [](const Vec3&) { return Vec3{7, 7, 7}; };
    step({});
    EXPECT_EQ(hook({0, 0, 0}), (Vec3{7, 7, 7}));
}

TEST(FindBelow, DepthFirstAndNeverTheObjectItself) {
    Tree tree;
    GameObject& fighter = tree.add("CameraActor");
    GameObject& a = tree.add("A", &fighter);
    GameObject& deep = tree.add("CameraActor", &tree.add("A1", &a));
    tree.add("CameraActor", &fighter);  // later child: found after a's subtree
    // The search finishes the subtree of A before looking at the next child, so the deeper match
    // wins over the direct one. The starting object has the same name and is still not returned.
    EXPECT_EQ(render::find_below(&fighter, "CameraActor"), &deep);
    EXPECT_EQ(render::find_below(&fighter, "Missing"), nullptr);
    EXPECT_EQ(render::find_below(nullptr, "A"), nullptr);
}

TEST(EarPlacement, Cases) {
    Tree tree;
    GameObject& scene_camera = tree.add("Cam", nullptr, placed({1, 2, 3}, 0.4f));
    GameObject& fighter = tree.add("Bot", nullptr, placed({100, 0, 0}, 1.0f));
    GameObject& lone = tree.add("Lone", nullptr, placed({-5, 0, 0}, 2.0f));
    GameObject& with_camera = tree.add("Bot2", nullptr, placed({0, 0, 100}));
    tree.add("CameraActor", &with_camera, placed({0, 50, -100}, 0.3f));
    tree.add("Listener", &fighter, placed({0, 10, 0}));
    tree.add("CameraActor", &fighter, placed({0, 60, -120}, -0.2f));

    // A scene camera decides alone, even with a fighter present; with neither, the result is a
    // default Transform.
    EXPECT_EQ(render::ear_placement(&scene_camera, &fighter).m, scene_camera.world().m);
    EXPECT_EQ(render::ear_placement(nullptr, nullptr).m, qb::Transform{}.m);
    // Without a listener or camera actor: the fighter itself.
    EXPECT_EQ(render::ear_placement(nullptr, &lone).m, lone.world().m);
    // The camera actor's rotation and position without a listener.
    EXPECT_EQ(render::ear_placement(nullptr, &with_camera).m, with_camera.children[0]->world().m);
    // The camera actor's rotation at the listener's position.
    const qb::Transform ear = render::ear_placement(nullptr, &fighter);
    // The children are in the order added: listener first, camera actor second. Yaws 1.0 and -0.2
    // about the same axis add to 0.8 for the rotation, while the position is the listener's, (100,
    // 10, 0).
    const qb::Transform turned = fighter.children[1]->world(), at = fighter.children[0]->world();
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(ear.m[i], turned.m[i]);
    for (std::size_t i = 9; i < 12; ++i) EXPECT_EQ(ear.m[i], at.m[i]);
}

}  // namespace
