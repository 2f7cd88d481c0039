#pragma once
// The scene readers: placements and actors, materials of meshes, scale
// modifiers, and the draw items of a whole arena file.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/mesh.h"
#include "assets/texture.h"
#include "assets/value.h"
#include "data/contents.h"
#include "data/objects_file.h"
#include "data/scene.h"

namespace qb {

// A rigid placement: where the unit x, y and z axes go, then the translation.
// A point p maps to px*X + py*Y + pz*Z + T. Read as a 3x3 matrix for column
// vectors, floats 0-8 are its columns; for row vectors (p' = p*R + T), its rows.
struct Transform {
    std::array<float, 12> m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    // Maps a point through other first, then through this placement.
    Transform then(const Transform& other) const;
};

Transform place_under(const Transform& parent, const Transform& local, bool inherit_position,
                      bool inherit_rotation);

// The rotation of the quaternion (x, y, z, w), w the scalar part, used as
// stored (not normalised), and the translation position.
Transform transform_from(const std::array<float, 3>& position, const std::array<float, 4>& rotation);

struct ActorInfo {
    static constexpr std::uint32_t kLowDetail = 2, kHighDetail = 4, kActive = 8;

    std::string text;
    Transform transform;
    std::uint32_t dynamic = 2;  // 0 as the nearest actor ancestor that sets it, 1 dynamic, 2 static
    std::uint32_t flags = kLowDetail | kHighDetail;
    bool visible = true;
    bool inherit_position = true;
    bool inherit_rotation = true;

    Transform placed(const Transform& parent) const {
        return place_under(parent, transform, inherit_position, inherit_rotation);
    }
};

// Raises FormatError for a version outside 2-7 or a short record; the class
// path is not checked.
ActorInfo read_actor(const ObjectsFile& file, const ObjectInfo& info);

// The "Mesh\\Standard" objects an actor shows: with_children adds its direct
// mesh children, then come its mesh components. Neither sorted nor unique.
std::vector<ObjectRef> actor_meshes(const World& world, const ObjectRef& actor, bool with_children);

// ---- scale modifiers ----------------------------------------------------------

struct ScaleModifier {
    bool animated = false;
    // Slots 0-2 scale a mesh along x, y, z; 0 and 1 also scale u and v, 6 and
    // 7 shift them. Slots 3, 4, 5 and 8 are stored and not used.
    std::array<std::shared_ptr<FloatValue>, 9> values;

    std::array<float, 3> scale(const ValueResolver& resolver) const;
    // u scale, v scale, u shift, v shift.
    std::array<float, 4> uv(const ValueResolver& resolver) const;
};

// The readable "ScaleModifier" components of a mesh, in component order.
std::vector<std::shared_ptr<ScaleModifier>> mesh_modifiers(const World& world, const ObjectRef& mesh);

// ---- materials ------------------------------------------------------------------

struct Layer {
    enum Mode : std::uint32_t { kNone = 0, kAdd = 1, kModulate = 2, kAddToLightMap = 3,
                                kSemiTranslucent = 4 };

    std::string name;
    ObjectRef texture_manager;
    std::vector<FaceUv> uvs;
    ObjectRef image;
    bool lightmap = false;
    bool reflection = false;
    std::uint32_t mode = kNone;
    std::array<float, 4> colour{1.0f, 1.0f, 1.0f, 1.0f};
    bool new_pass = false;
    bool reflection_class = false;
    bool disabled = false;
    bool never_disable = false;
    bool has_colour_value = false;
    // Three per uvs entry: corner c of entry i is element 3i + c.
    std::vector<CornerColour> corner_colours;
    float specular = 1.0f;
    ObjectRef cube_environment;
    ObjectRef bump;
    std::shared_ptr<FloatValue> bump_factor;
    std::shared_ptr<FloatValue> rotate_value;
    std::vector<std::shared_ptr<ScaleModifier>> scale_modifiers;
};

struct Material {
    std::string name;
    std::vector<Layer> layers;
    float glow = 0.0f;

    // The first layer that is neither light map nor reflection, with an image
    // and texture coordinates; null when none is.
    const Layer* base() const;
    // The first light-map layer with an image and texture coordinates.
    const Layer* light() const;
};

// One stage of a "TextureProcess\\MultiStage" object.
struct TextureStage {
    Reference texture;
    Reference colour_value;  // none when the colour is constant
    std::array<float, 4> colour{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t mode = Layer::kNone;
    bool new_pass = false;
    bool flag = false;
    bool disabled = false;
};

// Never raises: a fault ends the list.
std::vector<TextureStage> read_multistage(const ObjectsFile::ObjectData& data);

// The materials of a mesh, one per "TextureProcess\\MultiStage" child.
std::vector<Material> read_materials(const World& world, const ObjectRef& mesh);

// ---- scene collection -------------------------------------------------------

struct DrawItem {
    std::string name;         // the actor's object name
    std::uint32_t actor = 0;  // the actor's index in its file
    bool dynamic = false;
    ObjectRef mesh_ref;
    Mesh mesh;
    Transform placement;  // in the world
    std::vector<Material> materials;
};

struct SceneOptions {
    // Selects which actor flag counts as present: bit value 4 when true, 2
    // when false. The caller takes it from the renderer's geometry detail.
    bool high_detail = true;
};

// One item for each mesh that an actor of file shows at the options' detail,
// ordered by actor, then by mesh.
std::vector<DrawItem> collect_scene(const World& world, const ObjectsFile& file, const SceneOptions& options = {});

}  // namespace qb
