#pragma once
// Collision test data: mesh objects with byte channels, and a scene whose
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
#include "game/world/world.h"
#include "testkit/asset_builders.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"
#include "testkit/objects_builder.h"

namespace testkit {

// A "DataChannel\Generic" object's contents: the three names, then the bytes.
struct ByteChannel {
    std::string name = "Slippery";
    std::string type = "Byte";
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> count;  // stored instead of the real count
    Bytes contents() const;
};

// A material's contents and links: the surface chunk (1), the particle
// chunk (2) and the common-force chunk (3); links chunk 3 names the
// renderer and spawner, links chunk 4 the element.
struct MaterialRecord {
    std::uint8_t surface_version = 3;
    std::string surface;
    std::uint32_t incident_window = 0;
    float traction = 1.0f;
    std::uint8_t particle_version = 3;
    std::uint32_t orientation = 0;
    float normal_offset = 0.0f;
    std::uint8_t force_version = 3;
    std::array<float, 9> ranges{0, 1000, 0, 1000, 1, 100, 1000, 10000, 1};
    std::uint32_t force_mask = 0;
    bool uses_mesh_heights = false;
    std::optional<Ref> renderer, spawner, element;
    Bytes contents() const;
    Bytes links() const;
};

// A common force's contents: chunk 2 holds the groups, then by its version
// a constant strength (1) or an embedded strength, size, speed mode and
// period (2).
struct ForceRecord {
    std::uint8_t version = 2;
    std::uint32_t groups = 1;
    float strength = 1.0f;
    float size = 1.0f;
    std::uint32_t speed_mode = 0;
    std::uint32_t period = 0;
    Bytes contents() const;
};

// A "Mesh\Standard" object with the given geometry and channel children.
SampleData::Object add_collision_mesh(SampleData& d, const std::string& name, const std::vector<Point>& vertices,
                                      const std::vector<qb::Mesh::Face>& faces,
                                      const std::vector<ByteChannel>& channels = {});

// Two triangles meeting along the edge (0,0,0)-(1,0,0); the second is
// folded about that edge by `fold_degrees` (0 makes one flat square).
std::vector<Point> hinge_vertices(float fold_degrees);
std::vector<qb::Mesh::Face> hinge_faces();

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

    // Sets the local rotation rows (x, y, z axes).
    static void turn(game::GameObject* o, const game::Vec3& x, const game::Vec3& y, const game::Vec3& z);
    static void move(game::GameObject* o, const game::Vec3& at);

private:
    game::GameObject* affector(const std::string& name, const std::string& class_path, std::uint8_t shape,
                               const game::Vec3& at, std::uint32_t groups, game::GameObject* parent);

    std::unique_ptr<game::World> world_;
    game::GameObject* scene_ = nullptr;
};

}  // namespace testkit
