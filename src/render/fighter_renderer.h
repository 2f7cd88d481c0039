#pragma once
// One fighter model: the body mesh skinned on the processor from the
// fighter's animation bank, painted in its pilot's colours, and the skinned
// parts that hang from the body's bones. Every draw poses the vertices,
// places them in the world and uploads them, so the batches are drawn with
// an identity model matrix and the shadow pass can draw the same vertices
// again without skinning.
//
// GL objects are released by release(), with the context current, at the
// owner's reset points (a model-picker switch, the end of a match); the
// destructor makes no GL call. Main thread only.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/anim.h"
#include "assets/image.h"
#include "assets/mesh.h"
#include "assets/scene.h"
#include "data/scene.h"
#include "render/batches.h"
#include "render/paint.h"
#include "render/skinning.h"
#include "render/textures.h"

namespace render {

class Context;

class FighterRenderer {
public:
    // One part's animation for a frame, in the order of attachment_roots().
    struct AttachmentState {
        std::int32_t sequence = -1;  // negative or out of range: the rest pose
        float time = 0.0f;  // sequence time; the blend weight while blending
        bool blending = false;
        float blend_time = 0.0f;
        std::int32_t serial = 0;
        // When not empty: the rest pose with these channels set to these
        // model-space placements; the sequence fields are ignored.
        std::vector<std::pair<std::string, qb::Transform>> overrides;
    };

    // What the game view knows of the fighter's animation this frame.
    struct AnimState {
        std::int32_t sequence = -1;
        float time = 0.0f;  // sequence time; the weight while blending or mixing
        bool blending = false;
        float blend_time = 0.0f;
        std::int32_t serial = 0;  // changes whenever a new sequence starts
        bool mixing = false;
        std::int32_t mix_from = 0;
        std::int32_t mix_to = 0;
        float mix_from_time = 0.0f;
        float mix_to_time = 0.0f;
        const qb::Transform* follow = nullptr;  // the pose is moved so that "Pelvis" lands here
        const std::vector<qb::Transform>* pose = nullptr;  // a finished pose, used when its size fits
        const void* owner = nullptr;
        std::vector<AttachmentState> attachments;
    };

    // A skinned part with its own skeleton and bank, hanging from one body bone.
    struct Attachment {
        qb::Mesh mesh;
        std::vector<qb::Material> materials;
        std::vector<MeshBatch> batches;
        std::vector<qb::SkinBone> bones;
        std::vector<std::int32_t> bone_channels;
        std::vector<qb::Transform> inverse_binds;
        qb::AnimBank bank;
        std::int32_t root_channel = -1;
        std::string root_name;
        std::vector<qb::Transform> last_pose;
        std::vector<qb::Transform> blend_from;
        std::int32_t last_serial = 0;

        // The part's pose for a frame (null: no state for it), with its
        // blending memory brought forward.
        std::vector<qb::Transform> take_pose(const AttachmentState* state);
    };

    // An index past any object table: let load() search for the model.
    static constexpr unsigned long long kSearchModel = std::numeric_limits<unsigned long long>::max();

    // Reads the model and builds the batches. Raises std::runtime_error
    // "<file>: no FighterModel found" for a model file without one; reader
    // and shader errors propagate, named by their file and the model
    // (qb::error_in_file). A paint overlay or a child list that cannot be
    // read is left out and said (qb::World::read_error). The renderer draws
    // in that context from then on: its GL names are the context's.
    void load(Context& cx, const qb::World& world, const qb::ObjectsFile& model_file, const qb::ObjectsFile* anim_file,
              unsigned long long model_index);
    // (Re)creates the body and attachment batches with the current paint.
    void build();
    // The first call paints; later calls change nothing.
    void set_paint(const Paint& colours);

    void draw(const float* vp, const float* eye, const qb::Transform& placement, const AnimState& state);
    // The model picker's form: the body alone, one sequence at one time, no owner.
    void draw(const float* vp, const float* eye, const qb::Transform& placement, int sequence, float time);
    // Skins (a null pose: the bind positions), places, uploads and draws the body.
    void draw_pose(const float* vp, const float* eye, const qb::Transform& placement,
                   const std::vector<qb::Transform>* pose);
    // Moves the pose rigidly so that "Pelvis" lands on the state's follow placement.
    void follow(std::vector<qb::Transform>& pose, const AnimState& state) const;
    // The vertices as last uploaded, with whatever program the caller bound.
    void draw_flat() const;
    void draw_glow(const float* vp, const float* eye);

    // The body pose of a frame by the state's rules, its blending memory
    // brought forward; nothing for the bind pose.
    std::optional<std::vector<qb::Transform>> take_pose(const AnimState& state);

    void load_model(const qb::World& world, const qb::ObjectsFile& model_file, const qb::ObjectsFile* anim_file,
                    std::uint32_t model);
    void load_attachments(const qb::World& world, const qb::ObjectsFile& model_file, unsigned long long model_index,
                          unsigned int body_mesh_index, const qb::ObjectsFile& anim_file,
                          const qb::ObjectInfo* body_deform, const qb::ObjectInfo* body_bank);
    void draw_attachments(const float* vp, const float* eye, const qb::Transform& placement,
                          const std::vector<qb::Transform>& body_pose, const AnimState& state);
    // The object of the fighter each attachment stands for, in attachment order.
    std::vector<std::string> attachment_roots() const;

    // Deletes every GL object this renderer made (batches, painted and
    // ordinary textures) and forgets them; the model data stays. Call with
    // the context current before dropping or replacing the renderer.
    void release();

    qb::AnimBank bank;
    bool skinned = false;
    qb::Mesh mesh;
    std::vector<qb::Material> materials;
    std::vector<MeshBatch> batches;
    std::vector<qb::SkinBone> bones;
    std::vector<std::int32_t> bone_channels;
    std::vector<qb::Transform> inverse_binds;
    std::vector<qb::Transform> last_pose;
    std::vector<qb::Transform> blend_from;
    std::int32_t last_serial = 0;
    Paint paint{};
    bool painted = false;
    std::array<float, 3> light_position{};
    TextureCache textures;
    TextureCache paint_textures;
    std::vector<qb::Image> scaled_images;
    std::vector<Attachment> attachments;
    const void* owner = nullptr;
    Context* cx = nullptr;  // the context of the last load
    unsigned program = 0;
    bool loaded = false;  // set by a load that succeeded

private:
    unsigned texture_for(const qb::ObjectRef& image);
    void upload_and_draw(std::vector<MeshBatch>& target, const qb::Mesh& source, const float* vp, const float* eye);

    std::vector<Point3> positions_;  // per-frame room, kept to spare allocations
    SkinScratch scratch_;
};

// The attachments of a fighter's animation file, found as load() finds them
// (no GL: their batches come from the next build). Exposed for tests.
std::vector<FighterRenderer::Attachment> find_attachments(const qb::World& world, const qb::ObjectsFile& model_file,
                                                          unsigned long long model_index, unsigned int body_mesh_index,
                                                          const qb::ObjectsFile& anim_file,
                                                          const qb::ObjectInfo* body_deform,
                                                          const qb::ObjectInfo* body_bank, const qb::AnimBank& body);

}  // namespace render
