#pragma once
// Fighters for the renderer's tests: the fighter's own objects file (its
// actor tree, animation banks and deform records) and its model file (a
// "FighterModel" whose children are the skinned meshes with their materials
// and weight channels), made with the asset test kit's encoders.
//
//   testkit::DataWorld world;
//   const testkit::FighterFiles files = testkit::standard_fighter();
//   const auto loaded = files.add_to(world);
//   render::FighterRenderer r;
//   r.load(world, *loaded.model, loaded.fighter, render::FighterRenderer::kSearchModel);
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/anim.h"
#include "assets/mesh.h"
#include "testkit/asset_builders.h"
#include "testkit/objects_builder.h"

namespace testkit {

// Appends a box from lo to hi: 8 corners, 12 faces wound counter-clockwise
// seen from outside, each side two faces (a, b, c) and (a, c, d).
void add_box(qb::Mesh& mesh, const std::array<float, 3>& lo, const std::array<float, 3>& hi);

class FighterFiles {
public:
    using Object = ObjectsBuilder::Object;

    FighterFiles();
    FighterFiles(const FighterFiles&) = delete;
    FighterFiles& operator=(const FighterFiles&) = delete;

    // An "Actor" of the fighter's tree under parent (the fighter when none).
    Object actor(std::string_view name, std::optional<Object> parent = {});
    // An "AnimationSequenceGroup" of the fighter's file.
    Object bank(std::string_view name, const qb::AnimBank& bank);
    // An "ActorDeformInfo" naming bones (actors of the fighter's tree) with
    // their bind placements.
    Object deform(std::string_view name, const std::vector<std::pair<Object, qb::Transform>>& bones);
    // An image of the model file from its three colour planes (width x height
    // bytes each), listed under parent when one is given.
    Object image(std::string_view name, int width, int height, const Bytes& red, const Bytes& green, const Bytes& blue,
                 std::optional<Object> parent = {});
    // A "Mesh\\Standard" child of the model, every face showing the image
    // whole (when given), with one weight channel per named bone.
    Object mesh(std::string_view name, const qb::Mesh& mesh, std::optional<Object> image,
                const std::vector<std::pair<std::string, Bytes>>& weights, std::uint32_t flags = 0x18);
    // Lists child under parent in the model file (parent: the model when none).
    void model_child(Object child, std::optional<Object> parent = {});
    // Moves a child of the model to the front of its child list (the body is
    // the model's last mesh child).
    void model_child_first(Object child);
    // Lists child under parent in the fighter's file as well (a second parent
    // listed later wins, as readers of parent links take it).
    void fighter_child(Object child, Object parent);

    struct Files {
        const qb::ObjectsFile* fighter = nullptr;
        const qb::ObjectsFile* model = nullptr;
    };
    // Adds the fighter's file under key and the model file under key + "Model1".
    Files add_to(DataWorld& world, const std::string& key = "Robot") const;

    ObjectsBuilder fighter{0x20000};
    ObjectsBuilder model{0x30000};
    Object fighter_root;  // "Actor\\Creature\\QRV2Fighter"
    Object model_root;  // "FighterModel"

private:
    void list(ObjectsBuilder& b, std::map<std::uint32_t, std::vector<std::uint32_t>>& lists, Object parent,
              Object child);

    std::map<std::uint32_t, std::vector<std::uint32_t>> fighter_children_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> model_children_;
};

// The height of the standard fighter's "Pelvis" bone: the torso turns about
// the point (0, kPelvisHeight, 0).
inline constexpr float kPelvisHeight = 1.0f;
inline constexpr float kLeanDegrees = 40.0f;

// The test kit's fighter: a base box (x and z within 0.5, y 0 to 1) weighted
// to "Body" and a torso box above it (y 1 to 2) weighted to "Pelvis", both
// showing the "RGBMain" paint mask: its left half takes paint colour 1, its
// right half colour 2, and a band across the middle colour 3. The bank
// "Moves" has the channels "Body" and "Pelvis" (at height 1 above "Body")
// and the sequences "Stand" (no keys) and "Lean" (the pelvis turned
// kLeanDegrees about z from time 0 on).
struct StandardFighter {
    FighterFiles::Object body, pelvis;  // the bone actors
    FighterFiles::Object bank, deform;  // in the fighter's file
    FighterFiles::Object mesh, mask;  // in the model file
};
StandardFighter build_standard_fighter(FighterFiles& files);

// The standard fighter's mesh, as the model file stores it.
qb::Mesh standard_fighter_mesh();

}  // namespace testkit
