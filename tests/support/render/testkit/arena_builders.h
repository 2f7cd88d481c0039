#pragma once
// Arena files for the renderer's tests, laid out as the game stores an
// arena: an environment object ("Actor\\Creature\\Environment") at the root,
// actors under it that show meshes through their component links, each mesh
// with one multi-stage material over a texture manager and an image, the
// fighting-surface meshes, and lights under sphere and cone affectors.
//
//   testkit::ArenaBuilder a;
//   const auto checker = a.checker_image("Checker", {230, 230, 230, 255}, {40, 40, 40, 255});
//   a.piece("Floor", testkit::quad_mesh(100), testkit::moved(0, 0, 0), testkit::PieceOptions().image(checker));
//   a.fighting_surface("FightingSurfaceCollision", {{-100, 0, -100}, ...}, {testkit::face(0, 1, 2)});
//   testkit::DataWorld world;
//   world.add("COREImages", testkit::core_images());
//   const qb::ObjectsFile& file = world.add("Arena", a.builder());
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "assets/scene.h"
#include "render/matrix.h"
#include "render/scene_lights.h"
#include "testkit/asset_builders.h"
#include "testkit/lighting_builders.h"
#include "testkit/objects_builder.h"

namespace testkit {

using Object = ObjectsBuilder::Object;

struct PieceOptions {
    // none: a white image
    TESTKIT_FIELD(std::optional<Object>, image, )
    // 0x18 vertex-lit, 0x08 projector-lit, 0 unlit
    TESTKIT_FIELD(std::uint32_t, mesh_flags, 0x18)
    // world units per texture repeat, planar in x-z
    TESTKIT_FIELD(float, tile, 50.0f)
    // none: the environment
    TESTKIT_FIELD(std::optional<Object>, parent, )
    // the actor's placement mode; 1 makes its items position-static
    TESTKIT_FIELD(std::uint32_t, dynamic, 2)
    // store a built octree with the mesh
    TESTKIT_FIELD(bool, octree, false)
};

struct Piece {
    Object actor;
    Object mesh;
};

// Stored cone values: inner and outer range, near distance, axial start,
// inner and outer half-angle in degrees.
struct ConeShape {
    TESTKIT_FIELD(float, inner, 0)
    TESTKIT_FIELD(float, outer, 100)
    TESTKIT_FIELD(float, near, 0)
    TESTKIT_FIELD(float, axial_start, 0)
    TESTKIT_FIELD(float, inner_angle, 10)
    TESTKIT_FIELD(float, outer_angle, 20)
};

class ArenaBuilder {
public:
    // The environment object is entry 0, named name, with the ambient colour.
    explicit ArenaBuilder(const std::string& name = "Arena",
                          const std::array<float, 4>& ambient = {0.3f, 0.3f, 0.3f, 1});

    ObjectsBuilder& builder() { return b_; }
    Object environment() const { return environment_; }

    Object solid_image(const std::string& name, const std::array<std::uint8_t, 4>& rgba);
    // 8 x 8 pixels in 2 x 2 squares of two colours.
    Object checker_image(const std::string& name, const std::array<std::uint8_t, 4>& a,
                         const std::array<std::uint8_t, 4>& b);

    // An actor placed at `at` under its parent that shows the mesh.
    Piece piece(const std::string& name, const qb::Mesh& mesh, const qb::Transform& at,
                const PieceOptions& options = {});
    // A plain actor with no mesh (a group, or a parent in a test of chains).
    Object actor(const std::string& name, const qb::Transform& at, std::optional<Object> parent = std::nullopt,
                 std::uint32_t dynamic = 2);
    // A "Mesh\\Standard" collision mesh (not shown by any actor) under the environment.
    Object fighting_surface(const std::string& name, const std::vector<Point>& vertices,
                            const std::vector<qb::Mesh::Face>& faces);
    // A light under a new sphere (radii inner, outer) or cone affector.
    Object sphere_light(const std::string& name, const Point& at, float inner, float outer, const Light& light,
                        std::optional<Object> parent = std::nullopt);
    Object cone_light(const std::string& name, const qb::Transform& placement, const ConeShape& shape,
                      const Light& light, std::optional<Object> parent = std::nullopt);

    Bytes bytes() const { return b_.bytes(); }

private:
    Object material_of(const std::string& name, const qb::Mesh& mesh, const PieceOptions& options);
    void adopt(Object parent, Object child);

    ObjectsBuilder b_;
    Object environment_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> children_;
    std::optional<Object> white_;
};

// The contents of an environment object whose last chunk (id 5) carries the
// six cube faces (slots 0 to 5 and an ignored seventh; none: flag 0).
Bytes environment_cube_contents(const std::vector<std::optional<Ref>>& slots, std::uint8_t id = 5);

// A "COREImages" file with the splash images: "LightMap", a round spot
// bright in the middle and dark at its rim, and "ShadowAttenuation", a ramp
// from bright at near to dark at far.
Bytes core_images();

// The lights of an arena file (qb::read_scene_lights) as the gathering would
// make them, except that each reaches every owner: handles are the light
// objects' indices plus one.
std::vector<render::SceneLight> arena_lights(const qb::World& world, const qb::ObjectsFile& file);

// The lit test arena "Arena" (object names in quotes): a checker floor
// "Floor" of 300 x 300 around the origin at y 0, projector-lit and
// position-static; an orange vertex-lit box "Crate" (50 on a side) at
// (60, 25, -40) and a blue pillar "Pillar" (30 x 80 x 30) at (-70, 40, 30);
// the fighting surface "FightingSurfaceCollision" over the floor; a sphere
// light "Lamp" at (0, 80, 60), radii 40 and 220; and a cone light "Spot" at
// (-60, 150, -40) pointing straight down, range 250, half-angles 15 and 25
// degrees. Ambient 0.35, 0.35, 0.4.
Bytes lit_arena();
// The Spot's placement: at (-60, 150, -40), its z axis down.
qb::Transform spot_placement();

// A camera at eye looking at target, with y up, and its matrices.
struct ViewCamera {
    ViewCamera(const Point& eye, const Point& target, int width, int height, float fov_degrees = 60.0f,
               float near = 1.0f, float far = 5000.0f);

    // The point of the plane y = height seen through the middle of pixel
    // (x, y), y counted from the bottom row; none when the ray misses it.
    std::optional<Point> plane_point(int x, int y, float height) const;

    Point eye, forward, right, up;
    int width, height;
    float f;  // 1 / tan of the vertical half-angle
    float view[16], projection[16], vp[16];
};

// A box of half sizes (hx, hy, hz) around the origin, faces outwards, two
// triangles a side.
qb::Mesh box_mesh(float hx, float hy, float hz);

// A grid of n x n squares of side `step` in the x-z plane at height 0,
// facing up: 2 n^2 faces (n up to 180).
qb::Mesh grid_mesh(int n, float step);

}  // namespace testkit
