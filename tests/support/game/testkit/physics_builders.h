#pragma once
// Collision test data: src/authoring's materials, forces, simple physics
// and collision meshes with byte channels, monitors, and a scene whose
// affectors are made in code.
//
//   testkit::PhysicsScene s;
//   GameObject* ball = s.sphere("Ball", {0, 1, 0}, 1.0f);
//   GameObject* ground = s.box("Ground", {0, 0, 0}, {-5, -1, -5}, {5, 0, 5});
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "authoring/game/physics_records.h"
#include "game/world/world.h"
#include "testkit/asset_builders.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/objects_builder.h"
#include "testkit/script_native_builders.h"

namespace testkit {

using authoring::add_collision_mesh;
using authoring::ByteChannel;
using authoring::ForceRecord;
using authoring::MaterialRecord;
using authoring::simple_physics_links;
using authoring::SimplePhysicsRecord;

// A "Physics\MomentumMonitor" property's contents: a skipped block, then at
// id 2 the enabled byte and the rate.
struct MonitorRecord {
    std::uint8_t version = 2;
    bool enabled = true;
    std::int32_t rate = 0;
    Bytes contents() const;
};

// Two triangles meeting along the edge (0,0,0)-(1,0,0); the second is
// folded about that edge by `fold_degrees` (0 makes one flat square).
std::vector<Point> hinge_vertices(float fold_degrees);
std::vector<qb::Mesh::Face> hinge_faces();

// A fighter that moves under its own physics: its "Physics\Simple\Fighter"
// property names the ground-collision sphere "GroundSphere" and the
// collision groups it stands on; a push radius above 0 adds the sphere
// "OtherFighterPushSphere" (hotspot 0, that falloff).
struct GroundedFighter {
    std::string name = "F";
    FighterRecord record;
    float ground_radius = 5.0f;
    game::Vec3 ground_at{0, 5, 0};  // in the fighter's frame
    std::uint32_t groups = 1;
    float push_radius = 0.0f;
    game::Vec3 push_at{0, 10, 0};
};
// The fighter's data (a template root of the file).
SampleData::Object add_grounded_fighter(SampleData& d, const GroundedFighter& robot);

// Makes simple physics report that the object moves by `momentum` and turns
// by `turn` (axis times angle) per ms, as a moving platform does.
void set_surface_motion(game::World& world, game::GameObject* object, const game::Vec3& momentum,
                        const game::Vec3& turn);

// Navigation areas: sphere affectors of group 0x2000 at `at`, with radius
// `radius` (falloff; hotspot 0), and link properties under an area naming
// the area they lead to (third links chunk, first group).
SampleData::Object add_navigation_area(SampleData& d, const std::string& name, const game::Vec3& at, float radius,
                                       SampleData::Object parent);
SampleData::Object add_navigation_link(SampleData& d, SampleData::Object from, SampleData::Object to);

// A world with one entered scene root; affectors made in code are visible.
class PhysicsScene {
public:
    explicit PhysicsScene(const GameFolder& folder = GameFolder{});

    game::World& world() { return *world_; }
    game::GameObject* root() { return scene_; }

    game::GameObject* sphere(const std::string& name, const game::Vec3& at, float hotspot, float falloff = 0.0f,
                             std::uint32_t groups = 1, game::GameObject* parent = nullptr);
    game::GameObject* box(const std::string& name, const game::Vec3& at, const game::Vec3& lo, const game::Vec3& hi,
                          std::uint32_t groups = 1, game::GameObject* parent = nullptr);
    // Axis along the object's local z; turn() points it elsewhere.
    game::GameObject* cone(const std::string& name, const game::Vec3& at, float far, float penumbra,
                           std::uint32_t groups = 1, game::GameObject* parent = nullptr);
    game::GameObject* mesh(const std::string& name, const game::Vec3& at, const qb::ObjectRef& mesh,
                           std::uint32_t groups = 1, game::GameObject* parent = nullptr);
    game::GameObject* actor(const std::string& name, game::GameObject* parent = nullptr,
                            const std::string& class_path = "Actor");
    // A live copy of a data fighter at `at`, registered and ready, with an
    // own interest of 1 (others push it only while it is of interest).
    game::GameObject* live_fighter(const std::string& file_key, std::uint32_t index, const game::Vec3& at);

    // Sets the local rotation rows (x, y, z axes).
    static void turn(game::GameObject* o, const game::Vec3& x, const game::Vec3& y, const game::Vec3& z);
    static void move(game::GameObject* o, const game::Vec3& at);

private:
    game::GameObject* affector(const std::string& name, const std::string& class_path, std::uint8_t shape,
                               const game::Vec3& at, std::uint32_t groups, game::GameObject* parent);

    std::unique_ptr<game::World> world_;
    game::GameObject* scene_ = nullptr;
};

// Calls of the collision tester, event, results and single-collision
// natives by the part of the signature after the class, on a raw handle:
//
//   testkit::TesterCalls t(world);
//   std::uint32_t id = t.make();
//   t.on(id, "SetGroupFilter(dword)")->arg_u32(0, 2).call();
//   bool hit = t.on(id, "bool Test()")->call().result_u32();
class TesterCalls {
public:
    explicit TesterCalls(game::World& world) : values(world), world_(world) {}

    // A new tester ("NewCollisionTester()"); its id.
    std::uint32_t make();
    std::unique_ptr<ScriptFrame> call(std::string_view key, std::uint32_t self);
    std::unique_ptr<ScriptFrame> on(std::uint32_t tester, const std::string& signature);
    std::unique_ptr<ScriptFrame> event(std::uint32_t event, const std::string& signature);
    std::unique_ptr<ScriptFrame> results(std::uint32_t results, const std::string& signature);
    std::unique_ptr<ScriptFrame> single(std::uint32_t info, const std::string& signature);
    // n words from a script address; a vector result as its three floats.
    std::vector<std::uint32_t> words(std::uint32_t address, std::size_t n) const;
    game::Vec3 vec(std::uint32_t address) const;

    ScriptValues values;

private:
    game::World& world_;
};

}  // namespace testkit
