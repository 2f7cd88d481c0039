#pragma once
// Encoders of the stored layouts that the asset readers take from objects:
// image headers and pixel planes, value objects, scale modifiers, data
// channels, multi-stage materials and texture managers, besides the actors,
// meshes and embedded values of src/authoring. Each gives the bytes of one
// part of an object (contents, links or an extended-data payload), to be put
// into an ObjectsBuilder object:
//
//   testkit::ObjectsBuilder b;
//   auto mesh = b.add("Box", "Mesh\\Standard").contents(testkit::MeshHeader{}.bytes())
//                   .ex("ObjExtCon", 0, testkit::MeshGeometry{.vertices = {...}}.bytes());
//   b.add("Prop", "Actor").contents(testkit::Actor{}.bytes())
//                   .links(testkit::components({testkit::Ref::local(mesh.index())}));
//   testkit::DataWorld world;
//   const qb::ObjectsFile& file = world.add("arena", b);
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/mesh.h"
#include "assets/scene.h"
#include "assets/texture.h"
#include "authoring/assets/asset_records.h"
#include "authoring/assets/material_records.h"
#include "data/scene.h"
#include "testkit/objects_builder.h"
#include "testkit/temp_dir.h"


// A builder field: a member name_ and a chainable setter name(value).
#define TESTKIT_FIELD(...) AUTHORING_FIELD(__VA_ARGS__)

namespace testkit {

using authoring::Actor;
using authoring::embedded_color;
using authoring::embedded_float;
using authoring::face;
using authoring::MeshGeometry;
using authoring::MeshHeader;
using authoring::moved;
using authoring::image_payload_name;
using authoring::ImageHeader;
using authoring::multistage_links;
using authoring::Point;
using authoring::Stage;
using authoring::texture_manager_links;
using authoring::texture_uvs;

using authoring::Colour;
using authoring::Plane;

// A world over an empty data folder, filled with objects files made by
// builders.
class DataWorld {
public:
    DataWorld();
    const qb::ObjectsFile& add(const std::string& key, const ObjectsBuilder& builder);
    // Raises the reader's error for bytes that are no objects file.
    const qb::ObjectsFile& add(const std::string& key, const Bytes& bytes);
    const qb::World& world() const { return *world_; }
    operator const qb::World&() const { return *world_; }
    qb::ObjectRef ref(const qb::ObjectsFile& file, std::uint32_t index) const { return {&file, index}; }

private:
    TempDir dir_;
    std::unique_ptr<qb::World> world_;
};

// A u32-length block of the raw bytes of text (NULs inside text kept).
Bytes text_block(std::string_view text);

// Links bytes of a component list: a first chunk that readers skip, then a
// chunk of the given id with a presence byte and a reference per entry.
Bytes components(const std::vector<Ref>& refs, std::uint8_t id = 1, bool terminate = true);

// ---- actors and meshes: Actor, MeshHeader, MeshGeometry and face() (src/authoring)

// ---- images -------------------------------------------------------------------


// The pixel payload: plane records and a terminator, raw or packed.
class ImagePlanes {
public:
    TESTKIT_FIELD(std::vector<Plane>, planes, )
    TESTKIT_FIELD(std::int32_t, terminator, -1)
    // 0 or 1 raw; 2 and up packed
    TESTKIT_FIELD(std::uint8_t, mark, 0)
    // packs with method 0 under mark 2
    TESTKIT_FIELD(bool, packed, false)

    Bytes bytes() const;
};


// An image object with planes; each plane holds width x height bytes.
ObjectsBuilder::Object add_image(ObjectsBuilder& builder, std::string_view name,
                                 const ImageHeader& header, const ImagePlanes& planes,
                                 std::string_view class_path = "Image\\Standard");

// The contents of an "Image\\AVI" object: the header chunk, then a chunk of
// id 2 holding a chunk of id 1 with a presence byte and the AVI file as a
// block. The ids and the presence byte can be changed to make contents that
// carry no AVI.
Bytes avi_image_contents(const ImageHeader& header, const Bytes& avi, std::uint8_t outer_id = 2,
                         std::uint8_t inner_id = 1, std::uint8_t present = 1);

// ---- values ---------------------------------------------------------------------

// The curve chunk of an interpolated float.
class Curve {
public:
    // 0 and 1 carry nothing; 3 one byte more; 4 the rate
    TESTKIT_FIELD(std::uint8_t, version, 4)
    TESTKIT_FIELD(float, from, 0.0f)
    TESTKIT_FIELD(float, to, 1.0f)
    TESTKIT_FIELD(std::string, name, "Lerp Type")
    // 2: invert; 3: also split and its point
    TESTKIT_FIELD(std::uint8_t, options, 3)
    TESTKIT_FIELD(bool, invert, false)
    TESTKIT_FIELD(bool, split, false)
    TESTKIT_FIELD(float, split_point, 0.5f)
    // "Gamma", "Bias", "Gain": a chunk of id 1
    TESTKIT_FIELD(std::optional<float>, parameter, )
    // "Spline Type"
    TESTKIT_FIELD(std::vector<float>, points, )
    TESTKIT_FIELD(std::optional<std::uint32_t>, point_count, )
    TESTKIT_FIELD(float, rate, 1.0f)

    Bytes bytes() const;
};

// Contents of value objects: a leading chunk, the constant chunk, and the
// class's third chunk.
Bytes float_value(float constant);
Bytes inter_value(const Curve& curve, float constant = 0.0f);
Bytes math_value(std::uint32_t function, float constant = 0.0f);
Bytes color_value(const std::array<float, 4>& colour);
Bytes modulated_value(const std::array<float, 4>& base, float modulator,
                      const std::array<float, 4>& constant = {1, 1, 1, 1});
Bytes bool_value(bool value);

// Inline values, as other objects embed them: embedded_float() and
// embedded_color() (src/authoring).

// A stored reference chunk (id 1, presence byte, reference); none is flag 0.
Bytes advanced_reference(const std::optional<Ref>& ref);

// Links naming operands of a math function or the parts of a modulated colour:
// a first chunk, then a chunk of id 1 with entries of a flag and a reference
// (none: flag 0). Modulated colours wrap each entry in a chunk of id 1.
Bytes operand_links(const std::vector<std::optional<Ref>>& operands);
Bytes modulated_links(const std::optional<Ref>& colour, const std::optional<Ref>& modulator);
Bytes image_map_links(const Ref& image);

// ---- scale modifiers, data channels, materials -----------------------------

class ScaleModifierValues {
public:
    TESTKIT_FIELD(std::uint8_t, version, 2)
    TESTKIT_FIELD(bool, animated, false)
    // 9 embedded values for version 2, 3 for version 1
    TESTKIT_FIELD(std::vector<float>, values, )

    Bytes bytes() const;
};
// Links replacing slots: a first chunk, then a chunk of the given id holding
// one stored reference chunk per slot.
Bytes scale_modifier_links(std::uint8_t id, const std::vector<std::optional<Ref>>& slots);

class DataChannel {
public:
    // stored as given
    TESTKIT_FIELD(std::string, name, "ColorRGB")
    TESTKIT_FIELD(std::uint8_t, id, 1)
    TESTKIT_FIELD(std::int32_t, stride, 3)
    // default: elements / stride
    TESTKIT_FIELD(std::optional<std::int32_t>, count, )
    TESTKIT_FIELD(Bytes, elements, )

    Bytes bytes() const;
};


// Multi-stage materials and texture managers: Stage, multistage_links(),
// texture_manager_links() and texture_uvs() (src/authoring).

}  // namespace testkit
