/*
 * Encodes images, material stages, texture links and texture coordinates, and assembles them into
 * complete textured meshes in an ObjectsBuilder. The encoders return plain bytes; add_image and
 * add_textured_mesh attach these to objects. Objects refer to each other by index, so whatever is
 * referred to has to be added first.
 */
#include "authoring/assets/material_records.h"

#include "data/contents.h"

namespace authoring {

namespace {

void put(qb::ContentsWriter& w, qb::ByteView bytes) { w.data.insert(w.data.end(), bytes.begin(), bytes.end()); }
void put_u8(qb::ContentsWriter& w, std::uint8_t v) { w.data.push_back(v); }
void put_ref(qb::ContentsWriter& w, const Ref& ref) { put(w, ref.bytes); }

void put_text(qb::ContentsWriter& w, std::string_view text) {
    w.u32(std::uint32_t(text.size()));
    w.data.insert(w.data.end(), text.begin(), text.end());
}

}  // namespace

Bytes ImageHeader::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version_, [&] {
        put_text(w, name_);
        w.u32(format_);
        w.u32(std::uint32_t(width_));
        w.u32(std::uint32_t(height_));
        // This byte and the detail pair are present only when their fields are set, whatever the
        // version, so the caller must choose a combination that suits the version.
        if (mipmapped_) put_u8(w, *mipmapped_);
        if (detail_) {
            w.f32(1.0f);
            put_u8(w, *detail_);
        }
        put(w, extra_);
    });
    return std::move(w.data);
}

Bytes raw_planes(const std::vector<Plane>& planes) {
    qb::ContentsWriter w;
    put_u8(w, 0);
    // Each plane is its number followed by its bytes, without a length. The size has to be known
    // from elsewhere: a 256 x 40 image at one byte per pixel takes 10240 bytes per plane.
    for (const auto& [plane, bytes] : planes) {
        w.u32(std::uint32_t(plane));
        put(w, bytes);
    }
    // Ends the list with all 32 bits set where the next plane number would stand, so no plane can
    // be numbered -1.
    w.u32(std::uint32_t(-1));
    return std::move(w.data);
}

// Built from single characters because the name starts with a NUL, at which a C string would end.
// The result is always two characters long.
std::string image_payload_name(std::uint8_t sub_image) { return std::string{char(0), char(sub_image)}; }

ObjectsBuilder::Object add_image(ObjectsBuilder& builder, std::string_view name, const ImageHeader& header,
                                 const Bytes& planes, std::string_view class_path) {
    return builder.add(name, class_path).contents(header.bytes()).ex(image_payload_name(0), 0, planes);
}

// The version selects the layout of each stage as well as the chunk id. Version 5, for example,
// stores the texture, a colour marker with its value, the mode number, the new pass byte and a
// zero. A given count replaces the stored number only; all stages are written.
Bytes multistage_links(std::uint8_t version, const std::vector<Stage>& stages, std::optional<std::int32_t> count) {
    qb::ContentsWriter w;
    write_chunk(w, 0, [] {});
    write_chunk(w, 0, [] {});
    write_chunk(w, version, [&] {
        w.u32(std::uint32_t(count.value_or(std::int32_t(stages.size()))));
        for (const Stage& s : stages) {
            put_ref(w, s.texture_);
            if (version == 1) {
                put_text(w, s.mode_name_);
                for (float c : s.colour_) w.f32(c);
                // A version 1 stage ends here, with the mode name ahead of the colour and none of
                // the later fields.
                continue;
            }
            // The marker tells which form follows: 1 for a reference to a colour value, 0 for the
            // plain colour floats.
            put_u8(w, s.colour_value_ ? 1 : 0);
            if (s.colour_value_)
                put_ref(w, *s.colour_value_);
            else
                for (float c : s.colour_) w.f32(c);
            // Version 4 stores the mode by name, the other versions that get this far by number.
            if (version == 4)
                put_text(w, s.mode_name_);
            else
                w.u32(s.mode_);
            put_u8(w, s.new_pass_);
            w.u32(0);
            // The end of a stage differs by version: 6 has the flag alone, 7 the flag and a zero,
            // 8 the flag and the disabled byte.
            if (version >= 6) put_u8(w, s.flag_);
            if (version == 7) put_u8(w, 0);
            if (version == 8) put_u8(w, s.disabled_);
        }
    });
    return std::move(w.data);
}

Bytes texture_manager_links(const std::vector<Ref>& refs, std::uint8_t id, std::optional<std::int32_t> count) {
    qb::ContentsWriter w;
    write_chunk(w, 0, [] {});
    write_chunk(w, id, [&] {
        w.u32(std::uint32_t(count.value_or(std::int32_t(refs.size()))));
        for (const Ref& ref : refs) put_ref(w, ref);
    });
    return std::move(w.data);
}

// Every entry carries its own face number, so the list may cover some of the faces and be in any
// order.
Bytes texture_uvs(const std::vector<qb::FaceUv>& uvs, std::uint8_t version) {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.u32(std::uint32_t(uvs.size()));
        for (const qb::FaceUv& entry : uvs) {
            w.u32(entry.face);
            for (const auto& corner : entry.uv) {
                w.f32(corner[0]);
                w.f32(corner[1]);
            }
        }
    });
    return std::move(w.data);
}

// Builds a chain from the mesh to its child material, to the texture manager used by the
// material's one stage, to the image. It is added from the far end, since each link needs the
// index of the object behind it. The texture coordinates sit on the texture manager but number the
// faces of the mesh.
ObjectsBuilder::Object add_textured_mesh(ObjectsBuilder& builder, std::string_view name, const qb::Mesh& mesh,
                                         const std::vector<qb::FaceUv>& uvs, Ref image,
                                         const std::vector<ObjectsBuilder::Object>& more) {
    const std::string n(name);
    const auto texture = builder.add(n + "Texture", "TextureManager")
                             .ex("ObjExtCon", 0, texture_uvs(uvs))
                             .links(texture_manager_links({image}));
    const auto material = builder.add(n + "Material", "TextureProcess\\MultiStage")
                              .links(multistage_links(5, {Stage().texture(Ref::local(texture.index()))}));
    return builder.add(name, "Mesh\\Standard")
        .contents(MeshHeader().name(n).bytes())
        .ex("ObjExtCon", 0, MeshGeometry().vertices(mesh.vertices).faces(mesh.faces).bytes())
        .children([&] {
            // The material is always the first child, and the extra objects follow in the order
            // given.
            std::vector<std::uint32_t> children{material.index()};
            for (const ObjectsBuilder::Object& o : more) children.push_back(o.index());
            return children;
        }());
}

// A box is left, bottom, right, top. Box i owns vertices 4i to 4i + 3 and faces 2i and 2i + 1, an
// order that callers pairing texture coordinates with faces depend on. Box 2 starts at vertex 8
// and gives the faces (8, 9, 10) and (8, 10, 11), which share the diagonal from bottom left to top
// right.
qb::Mesh letter_quads(const std::vector<LetterBox>& boxes) {
    qb::Mesh mesh;
    for (const LetterBox& b : boxes) {
        // Taken before the four corners are pushed, so it is the index of this box's bottom left
        // corner.
        const auto first = std::uint16_t(mesh.vertices.size());
        mesh.vertices.push_back({b[0], b[1], 0});
        mesh.vertices.push_back({b[2], b[1], 0});
        mesh.vertices.push_back({b[2], b[3], 0});
        mesh.vertices.push_back({b[0], b[3], 0});
        mesh.faces.push_back(face(first, std::uint16_t(first + 1), std::uint16_t(first + 2)));
        mesh.faces.push_back(face(first, std::uint16_t(first + 2), std::uint16_t(first + 3)));
    }
    return mesh;
}

}  // namespace authoring
