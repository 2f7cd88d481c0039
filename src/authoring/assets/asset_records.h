#pragma once
// Encoders of the stored layouts that the asset readers take from objects and
// that the sample game stores: actors, meshes and their "ObjExtCon" geometry,
// and values embedded in other records. Each gives the bytes of one part of
// an object, to be put into an ObjectsBuilder object:
//
//   authoring::ObjectsBuilder b;
//   auto mesh = b.add("Box", "Mesh\\Standard").contents(authoring::MeshHeader{}.bytes())
//                   .ex("ObjExtCon", 0, authoring::MeshGeometry{}.vertices({...}).faces({...}).bytes());
//   b.add("Prop", "Actor").contents(authoring::Actor{}.transform(authoring::moved(0, 5, 0)).bytes());
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/mesh.h"
#include "assets/scene.h"
#include "authoring/objects_builder.h"

// A record field: a member name_ and a chainable setter name(value).
#define AUTHORING_FIELD(Type, name, ...) \
    auto& name(Type value) {             \
        name##_ = std::move(value);      \
        return *this;                    \
    }                                    \
    Type name##_ = Type{__VA_ARGS__};

namespace authoring {

using Point = std::array<float, 3>;

// A placement that moves by (x, y, z) and does not turn.
qb::Transform moved(float x, float y, float z);

class Actor {
public:
    // 2 to 7; dynamic from 4, flags from 5
    AUTHORING_FIELD(std::uint8_t, version, 5)
    // stored as given: trailing NULs are the caller's
    AUTHORING_FIELD(std::string, text, )
    AUTHORING_FIELD(qb::Transform, transform, )
    AUTHORING_FIELD(bool, inherit_position, true)
    AUTHORING_FIELD(bool, inherit_rotation, true)
    AUTHORING_FIELD(bool, visible, true)
    AUTHORING_FIELD(std::uint32_t, dynamic, 2)
    AUTHORING_FIELD(std::uint32_t, flags, 6)

    Bytes bytes() const;
};

class MeshHeader {
public:
    // flags from 3, bias from 4
    AUTHORING_FIELD(std::uint8_t, version, 4)
    AUTHORING_FIELD(std::string, name, "mesh")
    AUTHORING_FIELD(std::uint32_t, flags, 0)
    AUTHORING_FIELD(std::uint32_t, sort_bias, 0)
    // more bytes inside the header chunk
    AUTHORING_FIELD(Bytes, extra, )
    // the geometry chunk's id: 6 and up in "ObjExtCon"
    AUTHORING_FIELD(std::uint8_t, geometry, 6)

    Bytes bytes() const;
};

// The "ObjExtCon" payload of a mesh.
class MeshGeometry {
public:
    AUTHORING_FIELD(std::uint8_t, version, 1)
    AUTHORING_FIELD(std::vector<Point>, vertices, )
    AUTHORING_FIELD(std::vector<qb::Mesh::Face>, faces, )
    // stored counts, when they must lie
    AUTHORING_FIELD(std::optional<std::uint16_t>, vertex_count, )
    AUTHORING_FIELD(std::optional<std::uint16_t>, face_count, )
    // after the faces, inside the chunk
    AUTHORING_FIELD(Bytes, inside, )
    // after the chunk
    AUTHORING_FIELD(Bytes, after, )

    Bytes bytes() const;
};

qb::Mesh::Face face(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint32_t smoothing = 1);

// Values as other records embed them: a chunk around a value's leading
// chunk and its constant chunk.
Bytes embedded_float(float constant);
Bytes embedded_color(const std::array<float, 4>& colour);

}  // namespace authoring
