/*
 * Turns the records of a model file and an optional animation file into batches, and each frame
 * turns an animation state into a pose, skinned vertices and draw calls. load() must come first:
 * it sets the context, reads the bank before the attachments that look up channels in it, and ends
 * in build(), which set_paint() runs again. A frame goes from take_pose() to draw_pose(), then to
 * the attachments, which hang from that same body pose. The owner, the lighting point and the
 * uploaded vertices stay behind from that draw, and draw_glow() and draw_flat() rely on them.
 */
#include "render/fighter_renderer.h"

#include <stdexcept>

#include "render/context.h"
#include "render/data_faults.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/mesh_program.h"

namespace render {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// What a bank's channel lookup gives for a name it does not have; channel_of turns it into the -1
// that the signed channel lists use.
constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;

bool valid_sequence(const qb::AnimBank& bank, std::int32_t sequence) {
    return sequence >= 0 && std::size_t(sequence) < bank.sequences.size();
}

std::int32_t channel_of(const qb::AnimBank& bank, const std::string& name) {
    const std::uint32_t channel = bank.channel(name);
    return channel == kNoChannel ? -1 : std::int32_t(channel);
}

// The children of an object that index into its file; none when its data
// record cannot be read.
std::vector<std::uint32_t> children_of(const qb::ObjectsFile& file, std::uint32_t object) {
    std::vector<std::uint32_t> out = file.children(file.objects[object]);
    // Callers subscript file.objects with these results unchecked, so an index past the table must
    // go here: with 10 objects, 9 stays and 10 is dropped.
    std::erase_if(out, [&](std::uint32_t c) { return c >= file.objects.size(); });
    return out;
}

// The pose of a sequence under the serial and blending rules shared by the
// body and its parts: a new serial freezes the pose drawn last when the new
// sequence blends in.
std::vector<qb::Transform> sequence_pose(const qb::AnimBank& bank, std::int32_t sequence, float time, bool blending,
                                         float blend_time, std::int32_t serial, bool keep_body,
                                         std::int32_t& last_serial, const std::vector<qb::Transform>& last_pose,
                                         std::vector<qb::Transform>& blend_from) {
    // Must run before the caller stores the new pose: last_pose still holds the previous frame
    // here, which is the pose to blend away from. Later frames with the same serial keep that
    // frozen pose instead of chasing their own output.
    if (serial != last_serial) {
        last_serial = serial;
        if (blending) blend_from = last_pose;
    }
    const qb::AnimSequence& s = bank.sequences[std::size_t(sequence)];
    if (!blending) return bank.pose(s, time, keep_body);
    // Nothing has been frozen yet, as on a first draw, so the new sequence shows at once, without
    // a blend.
    if (blend_from.empty()) return bank.pose(s, blend_time, keep_body);
    // While blending, the two times swap roles: with time 0.25 and blend_time 1.5, the sequence is
    // sampled at 1.5 and blend_weight(0.25) sets the mix.
    return qb::blend_poses(blend_from, bank.pose(s, blend_time, keep_body), blend_weight(time));
}

void delete_painted(Context& cx, TextureCache& painted) {
    for (const auto& [key, texture] : painted) {
        if (texture == 0) continue;
        // GL may hand a deleted name out again, so the context has to drop its detail entry first;
        // otherwise a later texture with the same number could inherit it.
        forget_detail_texture(cx, texture);
        const GLuint name = texture;
        glDeleteTextures(1, &name);
    }
    painted.clear();
}

std::array<float, 3> translation(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }

}  // namespace

// ---- load ---------------------------------------------------------------------------

void FighterRenderer::load(Context& context, const qb::World& world, const qb::ObjectsFile& model_file,
                           const qb::ObjectsFile* anim_file, unsigned long long model_index) {
    cx = &context;
    const auto& objects = model_file.objects;
    std::uint32_t model = 0;
    // The index is only a hint: one that is out of range, such as kSearchModel, or that names an
    // object of another class falls back to the first FighterModel in the file.
    if (model_index < objects.size() && objects[std::size_t(model_index)].class_path == "FighterModel") {
        model = std::uint32_t(model_index);
    } else {
        while (model < objects.size() && objects[model].class_path != "FighterModel") ++model;
        if (model == objects.size())
            throw std::runtime_error(qb::error_in_file(model_file, "", "no FighterModel found"));
    }
    // What fails names its file: the animation file's records name theirs,
    // anything else is the model's.
    try {
        load_model(world, model_file, anim_file, model);
    } catch (const std::exception& e) {
        qb::rethrow_out_of_memory(e);
        const std::string_view what = e.what();
        // A message that already starts with the animation file's name goes on unchanged, so it is
        // not blamed on the model file too. An unnamed animation file would leave only ": " as the
        // prefix to match, hence the test for an empty name.
        if (anim_file && !anim_file->name().empty() && what.starts_with(anim_file->name() + ": ")) throw;
        qb::rethrow_in_file(model_file, objects[model].name, e);
    }
}

void FighterRenderer::load_model(const qb::World& world, const qb::ObjectsFile& model_file,
                                 const qb::ObjectsFile* anim_file, std::uint32_t model) {
    const auto& objects = model_file.objects;

    // The last mesh child is the body. Without one the body stays empty and
    // has no materials; its parts are still looked for among the children.
    auto body = std::uint32_t(objects.size());
    // Each mesh child overwrites the one before, so with mesh children 4 and 7 the body is 7. If
    // there is none, body keeps the past-the-end index that the materials test below checks for.
    for (const std::uint32_t child : children_of(model_file, model)) {
        if (objects[child].class_path != "Mesh\\Standard") continue;
        mesh = qb::read_mesh(model_file, objects[child]);
        body = child;
    }
    // texture_for reports unreadable images through this pointer, so it has to be set before
    // build() runs.
    cx->world = &world;
    if (body < objects.size()) materials = qb::read_materials(world, {&model_file, body});

    if (anim_file) {
        const qb::ObjectInfo* group = nullptr;
        const qb::ObjectInfo* deform = nullptr;
        for (const qb::ObjectInfo& info : anim_file->objects) {
            if (!group && info.class_path == "AnimationSequenceGroup") group = &info;
            if (!deform && info.class_path == "ActorDeformInfo") deform = &info;
        }
        // Both records are needed to skin. With either one absent, skinned is not set here, and
        // take_pose() gives no pose for an unskinned model, so the bind positions are drawn.
        if (group && deform) {
            bank = qb::read_anim_bank(*anim_file, *group);
            bones = qb::read_skin(*anim_file, *deform, model_file, body);
            // bone_channels and inverse_binds run parallel to bones: entry i of each belongs to
            // bone i, and a bone without a channel keeps its place with -1.
            for (const qb::SkinBone& bone : bones) {
                bone_channels.push_back(channel_of(bank, bone.name));
                inverse_binds.push_back(inverse_placement(bone.bind));
            }
            skinned = true;
            // Needs the bank read above, since a part's root is looked up among the body's
            // channels, and must come before build(), which makes the parts' batches.
            load_attachments(world, model_file, model, body, *anim_file, deform, group);
        }
    }

    // The overlays of the paint: "RGBScaled" images anywhere below the model,
    // depth first. Each object is taken once, so a child list that loops ends.
    scaled_images.clear();
    std::vector<bool> taken(objects.size(), false);
    std::vector<std::uint32_t> stack = children_of(model_file, model);
    while (!stack.empty()) {
        const std::uint32_t object = stack.back();
        stack.pop_back();
        // An object can be pushed several times before it is first taken, so the test belongs at
        // the pop.
        if (taken[object]) continue;
        taken[object] = true;
        const qb::ObjectInfo& info = objects[object];
        if (info.class_path == "Image\\Standard" && info.name.starts_with("RGBScaled")) {
            try {
                scaled_images.push_back(qb::read_image(model_file, info, 0));
            } catch (const std::exception& e) {
                read_fault(&world, model_file, info.name, e);
            }
        }
        try {
            // The last child pushed is the first taken: of children 5 and 8, everything below 8 is
            // visited before 5. scaled_images is filled in that order.
            for (const std::uint32_t child : children_of(model_file, object)) stack.push_back(child);
        } catch (const std::exception& e) {
            read_fault(&world, model_file, info.name, e);
        }
    }

    program = mesh_program(*cx);
    // Default colours until set_paint() brings the pilot's; painted is left alone, so they do not
    // use up its one effective call.
    paint = {Rgb{1.0f, 0.88f, 0.8f}, Rgb{0.36f, 0.56f, 0.48f}, Rgb{0.48f, 0.96f, 1.28f}};
    // Comes after the overlays, the paint and the attachments are in place, because it uses all
    // three. loaded is set only once this has returned without an exception.
    build();
    loaded = true;
}

// ---- batches and paint ----------------------------------------------------------------

void FighterRenderer::build() {
    release_batches(batches);
    // Painted textures have the old colours baked in and must be made again. The ordinary ones in
    // textures do not depend on the paint and are kept.
    delete_painted(*cx, paint_textures);
    const TextureSource texture = [this](const qb::ObjectRef& image) { return texture_for(image); };
    batches =
        build_batches(*cx, mesh, materials, qb::Transform{}, texture, nullptr, nullptr, true, MeshScale{}, nullptr);
    for (Attachment& a : attachments) {
        release_batches(a.batches);
        a.batches = build_batches(*cx, a.mesh, a.materials, qb::Transform{}, texture, nullptr, nullptr, true,
                                  MeshScale{}, nullptr);
    }
}

unsigned FighterRenderer::texture_for(const qb::ObjectRef& image) {
    if (!image) return 0;
    const std::string& name = image.info().name;
    if (!name.starts_with("RGBMain") && !name.starts_with("ReflectionMask")) return texture_of(*cx, textures, image);

    const ImageKey key{image.file, image.index};
    // A stored 0 counts as found too, so an image that failed is read and reported once per build,
    // not once for each material that uses it.
    if (const auto found = paint_textures.find(key); found != paint_textures.end()) return found->second;
    unsigned texture = 0;
    try {
        const qb::Image mask = qb::read_image(*image.file, image.info(), 0);
        if (!mask.planes.empty()) {
            const qb::Image painted_image = paint_image(mask, paint, name == "ReflectionMask", scaled_images);
            const std::vector<std::uint8_t> rgba = painted_image.rgba();
            texture = glu::texture_rgba(painted_image.width, painted_image.height, rgba.data());
            // Ties the unpainted mask to the new texture name; delete_painted undoes this before
            // it deletes the texture.
            if (texture != 0) detail_texture(*cx, texture, mask);
        }
    } catch (const std::exception& e) {
        texture = 0;
        read_fault(cx->world, image, e);
    }
    paint_textures[key] = texture;
    return texture;
}

// Needs an earlier load(), since build() uses the context set there, and that context must be
// current because textures and batches are replaced.
void FighterRenderer::set_paint(const Paint& colours) {
    if (painted) return;
    paint = colours;
    painted = true;
    build();
}

void FighterRenderer::release() {
    release_batches(batches);
    for (Attachment& a : attachments) release_batches(a.batches);
    // Never loaded: no GL name was made.
    if (cx) {
        delete_painted(*cx, paint_textures);
        release_textures(*cx, textures);
    }
    loaded = false;
}

// ---- poses ------------------------------------------------------------------------------

std::optional<std::vector<qb::Transform>> FighterRenderer::take_pose(const AnimState& state) {
    if (!skinned) return std::nullopt;
    // A finished pose wins over mixing and sequences, and is taken as it is, without follow(). One
    // of another size would not line up with the bank's channels and is ignored.
    if (state.pose && state.pose->size() == bank.channels.size()) {
        last_pose = *state.pose;
        return *state.pose;
    }
    std::vector<qb::Transform> pose;
    // If either sequence of the mix is invalid, the plain sequence below is tried instead. A mix
    // leaves the serial and the frozen pose untouched, but its result still becomes last_pose, so
    // a later blend can start from it.
    if (state.mixing && valid_sequence(bank, state.mix_from) && valid_sequence(bank, state.mix_to)) {
        pose = qb::blend_poses(bank.pose(bank.sequences[std::size_t(state.mix_from)], state.mix_from_time, false),
                               bank.pose(bank.sequences[std::size_t(state.mix_to)], state.mix_to_time, false),
                               blend_weight(state.time));
    } else if (!valid_sequence(bank, state.sequence)) {
        return std::nullopt;
    } else {
        pose = sequence_pose(bank, state.sequence, state.time, state.blending, state.blend_time, state.serial, false,
                             last_serial, last_pose, blend_from);
    }
    follow(pose, state);
    // Stored after follow(), so a blend that begins next frame starts from the pose as it was
    // drawn, moved pelvis included.
    last_pose = pose;
    return pose;
}

void FighterRenderer::follow(std::vector<qb::Transform>& pose, const AnimState& state) const {
    if (!state.follow) return;
    const std::uint32_t pelvis = bank.channel("Pelvis");
    if (pelvis == kNoChannel || pelvis >= pose.size()) return;
    // Undoes the pelvis placement, then applies the wanted one. Without rotation, a pelvis at (0,
    // 2, 0) and a target of (5, 3, 0) shift every channel by (5, 1, 0). It is worked out before
    // the loop because the loop overwrites the pelvis too.
    const qb::Transform m = state.follow->then(inverse_placement(pose[pelvis]));
    for (qb::Transform& t : pose) t = m.then(t);
}

std::vector<qb::Transform> FighterRenderer::Attachment::take_pose(const AttachmentState* state) {
    std::vector<qb::Transform> pose;
    if (state && state->overrides.empty() && valid_sequence(bank, state->sequence)) {
        pose = sequence_pose(bank, state->sequence, state->time, state->blending, state->blend_time, state->serial,
                             true, last_serial, last_pose, blend_from);
    } else {
        // A sequence with no content gives the rest pose. This branch serves a null state, an
        // invalid sequence and overrides, and leaves last_serial alone, so a sequence that blends
        // in later with a new serial starts from the pose stored here.
        pose = bank.pose(qb::AnimSequence{}, 0.0f, true);
        if (state)
            for (const auto& [name, placement] : state->overrides) {
                const std::uint32_t channel = bank.channel(name);
                // An override for a name this part's bank lacks is skipped; the others still
                // apply.
                if (channel != kNoChannel && channel < pose.size()) pose[channel] = placement;
            }
    }
    last_pose = pose;
    return pose;
}

// ---- drawing ----------------------------------------------------------------------------

void FighterRenderer::draw(const float* vp, const float* eye, const qb::Transform& placement, const AnimState& state) {
    owner = state.owner;
    const std::optional<std::vector<qb::Transform>> pose = take_pose(state);
    // Without a body pose there is no bone for the parts to hang from, so only the body is drawn.
    if (!pose) {
        draw_pose(vp, eye, placement, nullptr);
        return;
    }
    draw_pose(vp, eye, placement, &*pose);
    draw_attachments(vp, eye, placement, *pose, state);
}

void FighterRenderer::draw(const float* vp, const float* eye, const qb::Transform& placement, int sequence,
                           float time) {
    owner = nullptr;
    if (!skinned || !valid_sequence(bank, sequence)) {
        draw_pose(vp, eye, placement, nullptr);
        return;
    }
    // Reads the bank directly, so this form neither uses nor disturbs the blending memory of the
    // other draw().
    const std::vector<qb::Transform> pose = bank.pose(bank.sequences[std::size_t(sequence)], time, false);
    draw_pose(vp, eye, placement, &pose);
}

void FighterRenderer::draw_pose(const float* vp, const float* eye, const qb::Transform& placement,
                                const std::vector<qb::Transform>* pose) {
    if (pose)
        skin_vertices(mesh, bones, bone_channels, inverse_binds, *pose, qb::Transform{}, positions_, scratch_);
    else
        positions_.assign(mesh.vertices.begin(), mesh.vertices.end());
    // The placement goes into the vertices themselves, which is why upload_and_draw sets an
    // identity model matrix; a real one there would place them twice.
    for (Point3& p : positions_) p = place(placement, p);
    // Kept for the parts and for draw_glow(), so the whole fighter is lit from one point, the
    // origin of its placement.
    light_position = translation(placement);
    upload_and_draw(batches, mesh, vp, eye);
}

void FighterRenderer::upload_and_draw(std::vector<MeshBatch>& target, const qb::Mesh& source, const float* vp,
                                      const float* eye) {
    if (program == 0) return;
    // positions_ is shared by the body and the parts and holds one mesh at a time, so each must be
    // uploaded before the next is skinned.
    upload_vertices(*cx, target, source, positions_);
    use_mesh_program(*cx, program, vp, eye);
    set_model(*cx, program, kIdentity);
    draw_batches(*cx, program, target, -1, &light_position, owner);
}

void FighterRenderer::draw_attachments(const float* vp, const float* eye, const qb::Transform& placement,
                                       const std::vector<qb::Transform>& body_pose, const AnimState& state) {
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        Attachment& a = attachments[i];
        // A part whose root bone is not in this pose is left out for the frame, and its blending
        // memory stands still.
        if (a.root_channel < 0 || std::size_t(a.root_channel) >= body_pose.size()) continue;
        // States match parts by index. With three parts and two states, the third gets null and
        // takes its rest pose.
        const AttachmentState* part = i < state.attachments.size() ? &state.attachments[i] : nullptr;
        const std::vector<qb::Transform> pose = a.take_pose(part);
        // The body bone's transform carries the part from its own skeleton's space into the
        // body's; the loop below then places it in the world just as the body was.
        skin_vertices(a.mesh, a.bones, a.bone_channels, a.inverse_binds, pose, body_pose[std::size_t(a.root_channel)],
                      positions_, scratch_);
        for (Point3& p : positions_) p = place(placement, p);
        upload_and_draw(a.batches, a.mesh, vp, eye);
    }
}

void FighterRenderer::draw_flat() const {
    const auto flat = [](const std::vector<MeshBatch>& list) {
        for (const MeshBatch& batch : list) {
            tarnek_glBindVertexArray(batch.vao);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(batch.vertex_count));
        }
    };
    flat(batches);
    for (const Attachment& a : attachments) flat(a.batches);
    // Leaves no batch's vertex array bound, so later vertex setup elsewhere cannot change the last
    // one drawn.
    tarnek_glBindVertexArray(0);
}

void FighterRenderer::draw_glow(const float* vp, const float* eye) {
    // An empty body list ends the call before cx is used, which also covers a renderer that was
    // never loaded. The parts' glow is skipped with it.
    if (batches.empty() || program == 0) return;
    // Bound again because other passes may have changed the program since draw(). The vertices are
    // not uploaded again: the glow uses those of the last draw.
    use_mesh_program(*cx, program, vp, eye);
    set_model(*cx, program, kIdentity);
    draw_glow_batches(*cx, program, batches, &light_position, owner);
    for (const Attachment& a : attachments) draw_glow_batches(*cx, program, a.batches, &light_position, owner);
}

// ---- attachments ------------------------------------------------------------------------

void FighterRenderer::load_attachments(const qb::World& world, const qb::ObjectsFile& model_file,
                                       unsigned long long model_index, unsigned int body_mesh_index,
                                       const qb::ObjectsFile& anim_file, const qb::ObjectInfo* body_deform,
                                       const qb::ObjectInfo* body_bank) {
    for (Attachment& a :
         find_attachments(world, model_file, model_index, body_mesh_index, anim_file, body_deform, body_bank, bank))
        attachments.push_back(std::move(a));
}

// Each name is that of the object just below the body channel the part hangs from, as find_root
// recorded it. The index of a name here is the index its state must have in
// AnimState::attachments.
std::vector<std::string> FighterRenderer::attachment_roots() const {
    std::vector<std::string> roots;
    for (const Attachment& a : attachments) roots.push_back(a.root_name);
    return roots;
}

}  // namespace render
