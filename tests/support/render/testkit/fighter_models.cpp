/*
 * Encodes a fighter through two ObjectsBuilders and hands both to a DataWorld. Objects are added
 * first and then referred to by index, so whatever a link or a child list names has to be made
 * before it. Child lists are kept in one map per builder, because a parent's whole list is passed
 * on at each change. build_standard_fighter runs these steps for a body of two boxes, whose vertex
 * order, bone names and channel numbers have to agree across mesh, weights, bank and deform
 * record.
 */
#include "testkit/fighter_models.h"

#include <cmath>

#include "testkit/anim_builders.h"

namespace testkit {

namespace {

using Face = qb::Mesh::Face;

// The whole image on each side: (a, b, c) and (a, c, d) of every quad.
std::vector<qb::FaceUv> whole_image_uvs(std::size_t faces) {
    // Even faces take corners a, b, c and odd ones a, c, d, so the faces must come in pairs from
    // the same quad, as add_box appends them.
    std::vector<qb::FaceUv> uvs;
    for (std::uint32_t f = 0; f < faces; ++f) {
        if (f % 2 == 0)
            uvs.push_back({f, {{{0, 1}, {1, 1}, {1, 0}}}});
        else
            uvs.push_back({f, {{{0, 1}, {1, 0}, {0, 0}}}});
    }
    return uvs;
}

}  // namespace

void add_box(qb::Mesh& mesh, const std::array<float, 3>& lo, const std::array<float, 3>& hi) {
    // Corner numbers start after the vertices already there, so boxes can share a mesh. For a
    // second box base is 8, and its first side {0, 4, 6, 2} gives the faces (8, 12, 14) and (8,
    // 14, 10). The 16-bit indices limit the mesh to 65536 vertices.
    const auto base = std::uint16_t(mesh.vertices.size());
    for (int i = 0; i < 8; ++i)
        mesh.vertices.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    // Corners by bits: x 1, y 2, z 4. Each side as seen from outside, counter-clockwise.
    const int sides[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& s : sides) {
        const auto at = [&](int k) { return std::uint16_t(base + s[k]); };
        Face a = face(at(0), at(1), at(2));
        Face b = face(at(0), at(2), at(3));
        a.aux = b.aux = {0xFFFF, 0xFFFF, 0xFFFF};
        mesh.faces.push_back(a);
        mesh.faces.push_back(b);
    }
}

// The builders are declared before the roots in the class, so they exist when these initialisers
// add to them.
FighterFiles::FighterFiles()
    : fighter_root(fighter.add("Robot", "Actor\\Creature\\QRV2Fighter")),
      model_root(model.add("Model", "FighterModel")) {}

// Appends to the remembered list and passes the whole of it on. A child listed under a second
// parent stays in the first one's list too.
void FighterFiles::list(ObjectsBuilder& b, std::map<std::uint32_t, std::vector<std::uint32_t>>& lists, Object parent,
                        Object child) {
    std::vector<std::uint32_t>& children = lists[parent.index()];
    children.push_back(child.index());
    b.object(parent.index()).children(children);
}

FighterFiles::Object FighterFiles::actor(std::string_view name, std::optional<Object> parent) {
    Object a = fighter.add(name, "Actor").contents(Actor{}.bytes());
    list(fighter, fighter_children_, parent.value_or(fighter_root), a);
    return a;
}

FighterFiles::Object FighterFiles::bank(std::string_view name, const qb::AnimBank& bank) {
    SequenceGroup group;
    group.bank = bank;
    return fighter.add(name, "AnimationSequenceGroup").contents(group.bytes());
}

// Bind i and link i belong to the same bone, so both lists are filled in one pass and keep the
// caller's order.
FighterFiles::Object FighterFiles::deform(std::string_view name,
                                          const std::vector<std::pair<Object, qb::Transform>>& bones) {
    std::vector<qb::Transform> binds;
    std::vector<std::optional<Ref>> links;
    for (const auto& [bone, bind] : bones) {
        binds.push_back(bind);
        links.push_back(Ref::local(bone.index()));
    }
    return fighter.add(name, "ActorDeformInfo").contents(DeformInfo().bones(binds).bytes()).links(deform_links(links));
}

// Without a parent the image is in no child list and is reached only through links, such as that
// of the texture mesh() makes.
FighterFiles::Object FighterFiles::image(std::string_view name, int width, int height, const Bytes& red,
                                         const Bytes& green, const Bytes& blue, std::optional<Object> parent) {
    Object i = add_image(model, name, ImageHeader{}.name(std::string(name)).width(width).height(height),
                         ImagePlanes{}.planes({{0, red}, {1, green}, {2, blue}}));
    if (parent) model_child(i, parent);
    return i;
}

FighterFiles::Object FighterFiles::mesh(std::string_view name, const qb::Mesh& mesh, std::optional<Object> image,
                                        const std::vector<std::pair<std::string, Bytes>>& weights,
                                        std::uint32_t flags) {
    std::vector<Point> points(mesh.vertices.begin(), mesh.vertices.end());
    Object m = model.add(name, "Mesh\\Standard")
                   .contents(MeshHeader().name(std::string(name)).flags(flags).bytes())
                   .ex("ObjExtCon", 0, MeshGeometry().vertices(points).faces(mesh.faces).bytes());
    model_child(m);
    // The chain runs from the mesh's child material to the texture and on to the image. It is
    // built from the far end, as each link needs the index of an object already added.
    if (image) {
        const Object texture = model.add(std::string(name) + "Texture", "TextureManager")
                                   .ex("ObjExtCon", 0, texture_uvs(whole_image_uvs(mesh.faces.size())))
                                   .links(texture_manager_links({Ref::local(image->index())}));
        const Object material = model.add(std::string(name) + "Material", "TextureProcess\\MultiStage")
                                    .links(multistage_links(5, {Stage().texture(Ref::local(texture.index()))}));
        model_child(material, m);
    }
    for (const auto& [bone, bytes] : weights) {
        // The bone is matched by name: "Pelvis" gives "DeformPelvisVertexData".
        const Object channel =
            model.add("Deform" + bone + "VertexData", "DataChannel\\UnitFloats").contents(weight_channel(bytes));
        model_child(channel, m);
    }
    return m;
}

void FighterFiles::model_child(Object child, std::optional<Object> parent) {
    list(model, model_children_, parent.value_or(model_root), child);
}

// Erasing before inserting keeps the child from being listed twice: [A, B, C] with C becomes [C,
// A, B]. A child not yet listed is simply added in front.
void FighterFiles::model_child_first(Object child) {
    std::vector<std::uint32_t>& children = model_children_[model_root.index()];
    std::erase(children, child.index());
    children.insert(children.begin(), child.index());
    model.object(model_root.index()).children(children);
}

void FighterFiles::fighter_child(Object child, Object parent) { list(fighter, fighter_children_, parent, child); }

FighterFiles::Files FighterFiles::add_to(DataWorld& world, const std::string& key) const {
    Files files;
    files.fighter = &world.add(key, fighter);
    files.model = &world.add(key + "Model1", model);
    return files;
}

// The order matters: the base box gets vertices 0 to 7 and the torso 8 to 15, which
// build_standard_fighter relies on for the weights.
qb::Mesh standard_fighter_mesh() {
    qb::Mesh mesh;
    add_box(mesh, {-0.5f, 0.0f, -0.5f}, {0.5f, kPelvisHeight, 0.5f});
    add_box(mesh, {-0.4f, kPelvisHeight, -0.4f}, {0.4f, 2.0f * kPelvisHeight, 0.4f});
    return mesh;
}

StandardFighter build_standard_fighter(FighterFiles& files) {
    constexpr int kSide = 8;
    Bytes red(kSide * kSide, 0), green(kSide * kSide, 0), blue(kSide * kSide, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const auto i = std::size_t(y * kSide + x);
            // The band is tested first, so rows 3 and 4 are blue over the full width and each
            // pixel is set in exactly one plane.
            if (y == 3 || y == 4)
                blue[i] = 255;
            else if (x < kSide / 2)
                red[i] = 255;
            else
                green[i] = 255;
        }
    const auto mask = files.image("RGBMainBody", kSide, kSide, red, green, blue);

    const auto body = files.actor("Body");
    const auto pelvis = files.actor("Pelvis", body);

    qb::AnimBank bank;
    bank.name = "Moves";
    // Pelvis names channel 0, Body, as its parent, so its place is relative to Body.
    bank.channels = {{"Body", 0xFFFF, {0, 0, 0}, {0, 0, 0, 1}}, {"Pelvis", 0, {0, kPelvisHeight, 0}, {0, 0, 0, 1}}};
    // A quaternion takes half the angle, hence 360 rather than 180: 40 degrees give about 0.349
    // radians, and the key below gets z 0.342 and w 0.940.
    const float half = kLeanDegrees * 3.14159265f / 360.0f;
    qb::AnimSequence lean;
    lean.name = "Lean";
    // Stream for channel 1, Pelvis, with no position keys and a single rotation key at time 0.
    lean.streams.push_back({1, {}, {{0, 0, 0, std::sin(half), std::cos(half)}}});
    bank.sequences = {{"Stand", {}}, lean};
    const auto moves = files.bank("Moves", bank);
    // The bind height of Pelvis is the same constant as in its bank channel, so the two agree.
    const auto deform = files.deform(
        "Deform", {{body, qb::Transform{}}, {pelvis, qb::transform_from({0, kPelvisHeight, 0}, {0, 0, 0, 1})}});

    const qb::Mesh mesh = standard_fighter_mesh();
    Bytes body_weights(mesh.vertices.size(), 0), pelvis_weights(mesh.vertices.size(), 0);
    // Each vertex belongs wholly to one bone: the first box to Body, the second to Pelvis.
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) (v < 8 ? body_weights : pelvis_weights)[v] = 255;
    const auto body_mesh = files.mesh("BodyMesh", mesh, mask, {{"Body", body_weights}, {"Pelvis", pelvis_weights}});
    // The members are all of one type, so a wrong order here would still compile.
    return {body, pelvis, moves, deform, body_mesh, mask};
}

}  // namespace testkit
