#pragma once
// The stored records of collision and forces: affectors, dangers, materials,
// common forces, simple physics, and collision meshes with byte channels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "authoring/assets/asset_records.h"
#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"

namespace authoring {

// An affector's contents: the actor chunk, the groups chunk (version 3 adds
// swept, can_encompass, find_encompasser), the shape chunk, and for a mesh
// the chunk that names the mesh.
struct AffectorRecord {
    Actor actor = Actor{}.flags(0xE);
    std::uint8_t groups_version = 3;
    std::uint32_t groups = 1;
    bool swept = false;
    bool can_encompass = false;
    bool find_encompasser = false;
    std::uint8_t shape_version = 2;
    std::vector<float> shape{1.0f, 2.0f};
    // Shape chunk of version 4 instead: the encompasser reference.
    std::optional<Ref> encompasser;
    std::optional<Ref> mesh;
    Bytes bytes() const;
};

// A danger property's contents: a leading chunk, then the danger chunk.
struct DangerRecord {
    std::uint8_t version = 1;
    float danger = 0.5f;
    float extent = 3.0f;
    Bytes bytes() const;
};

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

// A "Physics\Simple" property's contents: a first chunk with a skipped
// block (and, at id 2, the enabled byte and the period), then the motion
// chunk (weight and vectors from id 2, the bounce fields from id 3).
// `cut_at` ends the bytes there, to make a malformed record.
struct SimplePhysicsRecord {
    std::uint8_t first_version = 2;
    bool enabled = true;
    std::int32_t period = 0;
    std::uint8_t version = 3;
    float weight = 0.0f;
    std::array<float, 3> momentum{};
    std::array<float, 3> acceleration{};
    bool bounces = false;
    float lost_on_bounce = 0.0f;
    float multiplier_on_bounce = 1.0f;
    float variation_on_bounce = 0.0f;
    std::uint32_t collision_groups = 0;
    std::array<std::uint32_t, 2> squeezed{};
    bool push_out = false;
    std::optional<std::size_t> cut_at;
    Bytes contents() const;
};
// Its links: the third list names the shapes (first group) and the force
// (second group).
Bytes simple_physics_links(const std::vector<Ref>& shapes, const std::vector<Ref>& force = {});

// A "Mesh\Standard" object with the given geometry and channel children.
SampleData::Object add_collision_mesh(SampleData& d, const std::string& name, const std::vector<Point>& vertices,
                                      const std::vector<qb::Mesh::Face>& faces,
                                      const std::vector<ByteChannel>& channels = {});

}  // namespace authoring
