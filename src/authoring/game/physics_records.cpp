/*
 * Writes affectors, danger values, byte channels, materials, forces and simple physics bodies as
 * runs of versioned chunks. The order of the chunks is fixed, and those without data are still
 * written, empty, so the later ones keep their position. Version fields choose which values a body
 * carries. References to other objects are mostly made apart, as links, while an affector holds
 * its own within its contents. The last function adds a collision mesh and its channels straight
 * to a file.
 */
#include "authoring/game/physics_records.h"

#include "data/contents.h"

namespace authoring {

namespace {

// The terminating 0 counts as part of the block, so an empty text is stored as a block of one
// byte.
void put_block(qb::ContentsWriter& w, const std::string& text) {
    qb::Bytes b(text.begin(), text.end());
    b.push_back(0);
    w.block(b);
}

// An absent reference takes one 0 byte; a present one is a 1 followed by its bytes.
void put_optional_ref(qb::ContentsWriter& w, const std::optional<Ref>& r) {
    if (!r) {
        w.data.push_back(0);
        return;
    }
    w.data.push_back(1);
    w.data.insert(w.data.end(), r->bytes.begin(), r->bytes.end());
}

}  // namespace

Bytes AffectorRecord::bytes() const {
    Bytes contents = actor.bytes();
    qb::ContentsWriter w;
    write_chunk(w, groups_version, [&] {
        w.u32(groups);
        // Only version 3 carries the three switches; with any other version the body is the groups
        // word alone.
        if (groups_version == 3) {
            w.data.push_back(swept);
            w.data.push_back(can_encompass);
            w.data.push_back(find_encompasser);
        }
    });
    // An encompasser takes the place of the shape chunk: `shape` and `shape_version` are then not
    // used.
    if (encompasser) {
        write_chunk(w, 4, [&] {
            w.data.push_back(0);  // no first reference
            w.data.push_back(1);
            append(w.data, encompasser->bytes);
        });
    } else {
        write_chunk(w, shape_version, [&] {
            for (float v : shape) w.f32(v);
        });
    }
    if (mesh) {
        // The mesh reference lies in a chunk nested inside another. Both use the same writer, so
        // the inner one must be finished within the outer one's body.
        write_chunk(w, 2, [&] {
            write_chunk(w, 1, [&] {
                w.data.push_back(1);
                append(w.data, mesh->bytes);
            });
        });
    }
    append(contents, w.data);
    return contents;
}

Bytes DangerRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {});
    write_chunk(w, version, [&] {
        w.f32(danger);
        w.f32(extent);
    });
    return std::move(w.data);
}

Bytes ByteChannel::contents() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {
        put_block(w, "");
        put_block(w, type);
        put_block(w, name);
    });
    write_chunk(w, 1, [&] {
        w.u32(1);
        // A given count replaces only the stored number; the bytes that follow are still all of
        // `bytes`.
        w.u32(count.value_or(std::uint32_t(bytes.size())));
        for (std::uint8_t b : bytes) w.data.push_back(b);
    });
    return std::move(w.data);
}

Bytes MaterialRecord::contents() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [] {});
    write_chunk(w, surface_version, [&] {
        qb::Bytes b(surface.begin(), surface.end());
        b.push_back(0);
        w.block(b);
        // Up to version 2 the surface chunk ends after its name. The particle chunk below drops
        // its normal offset by the same rule.
        if (surface_version > 2) {
            w.u32(incident_window);
            w.f32(traction);
        }
    });
    write_chunk(w, particle_version, [&] {
        w.u32(orientation);
        if (particle_version > 2) w.f32(normal_offset);
    });
    write_chunk(w, force_version, [&] {
        for (float f : ranges) w.f32(f);
        w.u32(force_mask);
        w.data.push_back(uses_mesh_heights ? 1 : 0);
    });
    return std::move(w.data);
}

Bytes MaterialRecord::links() const {
    qb::ContentsWriter w;
    // Three empty chunks come first, so the renderer and spawner are in the fourth and the element
    // in the fifth.
    for (int i = 0; i < 3; ++i) write_chunk(w, 1, [] {});
    write_chunk(w, 1, [&] {
        put_optional_ref(w, renderer);
        put_optional_ref(w, spawner);
    });
    write_chunk(w, 1, [&] { put_optional_ref(w, element); });
    return std::move(w.data);
}

Bytes ForceRecord::contents() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [] {});
    write_chunk(w, 1, [] {});
    write_chunk(w, version, [&] {
        w.u32(groups);
        // Version 1 stores the strength as a plain float, version 2 as an embedded float with
        // three more values behind it. Any other version stores the groups only.
        if (version == 1) w.f32(strength);
        if (version == 2) {
            append(w.data, embedded_float(strength));
            w.f32(size);
            w.u32(speed_mode);
            w.u32(period);
        }
    });
    return std::move(w.data);
}

Bytes SimplePhysicsRecord::contents() const {
    qb::ContentsWriter w;
    write_chunk(w, first_version, [&] {
        put_block(w, "");
        if (first_version == 2) {
            w.data.push_back(enabled ? 1 : 0);
            w.u32(std::uint32_t(period));
        }
    });
    write_chunk(w, version, [&] {
        // Versions build on each other: below 2 the body is empty, 2 adds weight, momentum and
        // acceleration, and 3 or higher adds the bounce and collision values.
        if (version < 2) return;
        w.f32(weight);
        for (float f : momentum) w.f32(f);
        for (float f : acceleration) w.f32(f);
        if (version < 3) return;
        w.data.push_back(bounces ? 1 : 0);
        w.f32(lost_on_bounce);
        w.f32(multiplier_on_bounce);
        w.f32(variation_on_bounce);
        w.u32(collision_groups);
        w.squeezed(squeezed[0]);
        w.squeezed(squeezed[1]);
        w.data.push_back(push_out ? 1 : 0);
    });
    // The cut counts from the start of the first chunk and is made after both chunks are complete,
    // so their heads are not written anew for the shorter data. A cut at or past the end changes
    // nothing.
    if (cut_at && *cut_at < w.data.size()) w.data.resize(*cut_at);
    return std::move(w.data);
}

// Shapes and force are two groups of the third list. One shape s and one force f give the body 1 s
// 0 1 f; without shapes it starts with the 0.
Bytes simple_physics_links(const std::vector<Ref>& shapes, const std::vector<Ref>& force) {
    return reference_lists_links({{}, {}, {shapes, force}});
}

SampleData::Object add_collision_mesh(SampleData& d, const std::string& name, const std::vector<Point>& vertices,
                                      const std::vector<qb::Mesh::Face>& faces,
                                      const std::vector<ByteChannel>& channels) {
    // The mesh is added as a root, and its handle then serves as the parent of each channel, which
    // keeps the channels in the order given. A caller that wants the mesh under another object
    // links it afterwards.
    auto mesh = d.object(name, "Mesh\\Standard")
                    .contents(MeshHeader{}.bytes())
                    .ex("ObjExtCon", 0, MeshGeometry{}.vertices(vertices).faces(faces).bytes());
    for (const ByteChannel& c : channels) d.object(c.name, "DataChannel\\Generic", mesh).contents(c.contents());
    return mesh;
}

}  // namespace authoring
