// The skinned parts of a fighter: each extra deform record of the fighter's
// animation file that weights a mesh of the model, with a bank of its own
// and a body bone to hang from.
#include <algorithm>
#include <map>

#include "render/data_faults.h"
#include "render/fighter_renderer.h"

namespace render {

namespace {

constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;
constexpr std::uint32_t kNoParent = qb::ObjectsFile::kNoParent;

// Per object, the last object that lists it as a child; a record that cannot
// be read lists nothing.
std::vector<std::uint32_t> parent_map(const qb::World& world, const qb::ObjectsFile& file) {
    std::vector<std::uint32_t> parents(file.objects.size(), kNoParent);
    for (std::uint32_t i = 0; i < file.objects.size(); ++i) {
        try {
            for (const std::uint32_t child : file.children(file.objects[i]))
                if (child < parents.size()) parents[child] = i;
        } catch (const std::exception& e) {
            read_fault(&world, file, file.objects[i].name, e);
        }
    }
    return parents;
}

// The model's children after the body mesh, then those before it.
std::vector<std::uint32_t> candidate_meshes(const std::vector<std::uint32_t>& children, std::uint32_t body) {
    const auto at = std::find(children.begin(), children.end(), body);
    if (at == children.end()) return children;
    std::vector<std::uint32_t> out(at + 1, children.end());
    out.insert(out.end(), children.begin(), at);
    return out;
}

bool weighted(const std::vector<qb::SkinBone>& bones) {
    return std::any_of(bones.begin(), bones.end(), [](const qb::SkinBone& bone) {
        return std::any_of(bone.weights.begin(), bone.weights.end(), [](std::uint8_t w) { return w != 0; });
    });
}

struct Root {
    std::int32_t channel = -1;
    std::string name;
};

// Walks up from the part's top object to the nearest ancestor that is a body
// channel. The parent links come from stored child lists, which may loop: a
// walk that comes back to an object it passed finds no root.
std::optional<Root> find_root(const qb::ObjectsFile& file, const std::vector<std::uint32_t>& parents,
                              const std::string& top_name, const qb::AnimBank& body) {
    std::uint32_t current = 0;
    while (current < file.objects.size() &&
           (file.objects[current].name != top_name || file.objects[current].class_path != "Actor"))
        ++current;
    if (current == file.objects.size()) return std::nullopt;
    std::vector<bool> passed(file.objects.size(), false);
    passed[current] = true;
    for (std::uint32_t parent = parents[current]; parent != kNoParent; parent = parents[current]) {
        if (passed[parent]) return std::nullopt;
        passed[parent] = true;
        const std::uint32_t channel = body.channel(file.objects[parent].name);
        if (channel != kNoChannel) return Root{std::int32_t(channel), file.objects[current].name};
        current = parent;
    }
    return std::nullopt;
}

// The banks of the animation file, each read at most once.
class Banks {
public:
    Banks(const qb::World& world, const qb::ObjectsFile& file, const qb::ObjectInfo* body_bank)
        : world_(world), file_(file), body_bank_(body_bank) {}

    // The first bank other than the body's with a channel of that name.
    const qb::AnimBank* with_channel(const std::string& name) {
        for (std::uint32_t i = 0; i < file_.objects.size(); ++i) {
            const qb::ObjectInfo& info = file_.objects[i];
            if (&info == body_bank_ || info.class_path != "AnimationSequenceGroup") continue;
            const std::optional<qb::AnimBank>& bank = read(i);
            if (bank && bank->channel(name) != kNoChannel) return &*bank;
        }
        return nullptr;
    }

private:
    const std::optional<qb::AnimBank>& read(std::uint32_t i) {
        const auto found = read_.find(i);
        if (found != read_.end()) return found->second;
        std::optional<qb::AnimBank> bank;
        try {
            bank = qb::read_anim_bank(file_, file_.objects[i]);
        } catch (const std::exception& e) {
            read_fault(&world_, file_, file_.objects[i].name, e);
        }
        return read_.emplace(i, std::move(bank)).first->second;
    }

    const qb::World& world_;
    const qb::ObjectsFile& file_;
    const qb::ObjectInfo* body_bank_;
    std::map<std::uint32_t, std::optional<qb::AnimBank>> read_;
};

}  // namespace

std::vector<FighterRenderer::Attachment> find_attachments(const qb::World& world, const qb::ObjectsFile& model_file,
                                                          unsigned long long model_index, unsigned int body_mesh_index,
                                                          const qb::ObjectsFile& anim_file,
                                                          const qb::ObjectInfo* body_deform,
                                                          const qb::ObjectInfo* body_bank, const qb::AnimBank& body) {
    std::vector<FighterRenderer::Attachment> found;
    if (model_index >= model_file.objects.size()) return found;
    const std::vector<std::uint32_t> parents = parent_map(world, anim_file);
    std::vector<std::uint32_t> children =
        model_file.children(model_file.objects[std::size_t(model_index)]);
    std::erase_if(children, [&](std::uint32_t c) { return c >= model_file.objects.size(); });
    const std::vector<std::uint32_t> candidates = candidate_meshes(children, body_mesh_index);
    Banks banks(world, anim_file, body_bank);

    for (const qb::ObjectInfo& deform : anim_file.objects) {
        if (&deform == body_deform || deform.class_path != "ActorDeformInfo") continue;

        std::optional<std::uint32_t> chosen;
        std::vector<qb::SkinBone> skin;
        for (const std::uint32_t candidate : candidates) {
            if (candidate == body_mesh_index || model_file.objects[candidate].class_path != "Mesh\\Standard") continue;
            try {
                skin = qb::read_skin(anim_file, deform, model_file, candidate);
            } catch (const std::exception& e) {
                read_fault(&world, anim_file, deform.name, e);
                continue;
            }
            if (!weighted(skin)) continue;
            chosen = candidate;
            break;
        }
        if (!chosen) continue;

        const qb::AnimBank* bank = banks.with_channel(skin[0].name);
        if (!bank) continue;
        const std::optional<Root> root = find_root(anim_file, parents, skin[0].name, body);
        if (!root) continue;

        FighterRenderer::Attachment a;
        a.mesh = qb::read_mesh(model_file, model_file.objects[*chosen]);
        a.materials = qb::read_materials(world, {&model_file, *chosen});
        a.bank = *bank;
        a.root_channel = root->channel;
        a.root_name = root->name;
        for (const qb::SkinBone& bone : skin) {
            const std::uint32_t channel = a.bank.channel(bone.name);
            a.bone_channels.push_back(channel == kNoChannel ? -1 : std::int32_t(channel));
            a.inverse_binds.push_back(inverse_placement(bone.bind));
        }
        a.bones = std::move(skin);
        found.push_back(std::move(a));
    }
    return found;
}

}  // namespace render
