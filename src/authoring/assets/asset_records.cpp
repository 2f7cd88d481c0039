/*
 * Turns actors, meshes and embedded constants into the bytes of stored records. The setters of the
 * record classes collect the fields, and bytes() writes them in stored order into a
 * ContentsWriter, wrapped in chunks whose ids come from version fields or are fixed. Field order
 * and the version tests define each layout.
 */
#include "authoring/assets/asset_records.h"

#include "data/contents.h"

namespace authoring {

namespace {

void put(qb::ContentsWriter& w, qb::ByteView bytes) { w.data.insert(w.data.end(), bytes.begin(), bytes.end()); }
void put_u8(qb::ContentsWriter& w, std::uint8_t v) { w.data.push_back(v); }

// The text is stored as a 32-bit length and its raw characters, with no terminator added: "Box"
// gives 3 and three bytes.
void put_text(qb::ContentsWriter& w, std::string_view text) {
    w.u32(std::uint32_t(text.size()));
    w.data.insert(w.data.end(), text.begin(), text.end());
}

// An embedded value: a chunk around an empty leading chunk and the constant.
Bytes embedded(qb::ByteView constant) {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {
        write_chunk(w, 1, [] {});
        write_chunk(w, 1, [&] { put(w, constant); });
    });
    // The move is spelled out because a member of a local is not moved implicitly on return and
    // would be copied.
    return std::move(w.data);
}

}  // namespace

qb::Transform moved(float x, float y, float z) {
    qb::Transform t;
    t.m[9] = x;
    t.m[10] = y;
    t.m[11] = z;
    return t;
}

// ---- actors and meshes ------------------------------------------------------

Bytes Actor::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version_, [&] {
        put_text(w, text_);
        // The position, elements 9 to 11, goes before the nine elements of the turn.
        for (int c = 9; c < 12; ++c) w.f32(transform_.m[c]);
        for (int c = 0; c < 9; ++c) w.f32(transform_.m[c]);
        put_u8(w, inherit_position_);
        put_u8(w, inherit_rotation_);
        put_u8(w, 0);
        put_u8(w, visible_);
        // Version 3 ends with the visible byte, 4 adds dynamic, and 5 and up add both fields.
        if (version_ >= 4) w.u32(dynamic_);
        if (version_ >= 5) w.u32(flags_);
    });
    return std::move(w.data);
}

Bytes MeshHeader::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version_, [&] {
        put_text(w, name_);
        if (version_ >= 3) w.u32(flags_);
        if (version_ >= 4) w.u32(sort_bias_);
        put(w, extra_);
    });
    // The chunk has no body, so its id is all it conveys. The vertices and faces are encoded
    // separately by MeshGeometry.
    write_chunk(w, geometry_, [] {});
    return std::move(w.data);
}

Bytes MeshGeometry::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version_, [&] {
        // Counts are stored in 16 bits, so a list may hold up to 65535 entries. An override
        // replaces the number while every vertex is still written; the face count works the same
        // way.
        w.u16(vertex_count_.value_or(std::uint16_t(vertices_.size())));
        for (const auto& v : vertices_)
            for (float c : v) w.f32(c);
        w.u16(face_count_.value_or(std::uint16_t(faces_.size())));
        for (const auto& f : faces_) {
            for (int corner = 0; corner < 3; ++corner) {
                // Vertex and aux values alternate by corner: v0, aux0, v1, aux1, v2, aux2, then
                // one smoothing value for the face.
                w.u16(f.vertex[corner]);
                w.u16(f.aux[corner]);
            }
            w.u32(f.smoothing);
        }
        put(w, inside_);
    });
    put(w, after_);
    return std::move(w.data);
}

qb::Mesh::Face face(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint32_t smoothing) {
    qb::Mesh::Face f;
    f.vertex = {a, b, c};
    f.smoothing = smoothing;
    return f;
}

// ---- embedded values --------------------------------------------------------------

Bytes embedded_float(float constant) {
    // A separate writer yields the bare bytes of the constant, which embedded() then wraps.
    qb::ContentsWriter w;
    w.f32(constant);
    return embedded(w.data);
}

Bytes embedded_color(const std::array<float, 4>& colour) {
    qb::ContentsWriter w;
    for (float c : colour) w.f32(c);
    return embedded(w.data);
}

}  // namespace authoring
