/*
 * Produces varied sample objects files and finds the offset fields inside a written one.
 * layout_of() walks the file twice over: first through the header to the object table, then
 * through each object's data record by the offset found there. name_one_record() uses those places
 * to overwrite offsets without moving any bytes.
 */
#include "testkit/objects_builder.h"

#include <string>

namespace testkit {

// ---- samples ----------------------------------------------------------------------

std::vector<Bytes> sample_objects_files() {
    std::vector<Bytes> out;
    out.push_back(ObjectsBuilder().bytes());

    ObjectsBuilder scene;
    const auto mesh = scene.add("Hull", "Mesh\\Standard").text("vertices").ex("ObjExtCon", 1, Bytes(40, 7));
    const auto image = scene.add("Paint", "Image").text("pixels").packed().stamp(3).flag(1);
    // The explicit length 5 keeps the zero byte at the end of the extended-data name, which a
    // plain C string would lose.
    scene.add("Ship", "Actor")
        .children({mesh, image})
        .link_chunk(1, {})
        .link_chunk(2, {Ref::local(mesh.index()), Ref::pool(scene.pool(guid(1))), Ref::local16(1)})
        .ex(std::string_view("VMC2\0", 5), 13, Bytes{1, 2, 3});
    out.push_back(scene.bytes());

    // Starts from a copy of the scene, so the same objects are written again with other field
    // widths, info versions and tails.
    ObjectsBuilder odd = scene;
    odd.signature_without_nul().wide_header_size().wide_contents_size();
    odd.contents_tail(Bytes{9}).header_tail(Bytes{8}).trailing(Bytes{1, 2});
    odd.object(0).info_version(1).wide_size().wide_ext_size().info_tail(Bytes{5}).ext_tail(Bytes{6});
    odd.object(1).info_version(2);
    odd.object(2).info_version(3).child_refs({Ref::pool32(0), Ref::none(), Ref::empty_kind(9), Ref::local(0)});
    out.push_back(odd.bytes());

    ObjectsBuilder versions;
    versions.contents_version(2).contents_tail(Bytes{1, 2, 3});
    versions.add("", "").packed_stream(pack_stored(Bytes{'a', 'b'}));
    versions.add("x", "y").flags(6).text("six");
    out.push_back(versions.bytes());

    ObjectsBuilder many;
    // Contents grow from 0 to 39 bytes, so the empty case is included; every fifth object also has
    // extended data, empty for object 0.
    for (std::uint32_t i = 0; i < 40; ++i) {
        auto o = many.add("O" + std::to_string(i), "C").contents(Bytes(i, std::uint8_t(i)));
        if (i % 5 == 0) o.ex("E" + std::to_string(i), std::uint8_t(i), Bytes(i, 1));
    }
    // Links the objects as a binary tree. The last parent is 18, with children 37 and 38, so
    // object 39 stays outside it.
    for (std::uint32_t i = 0; 2 * i + 2 < 40; ++i) many.object(i).children({2 * i + 1, 2 * i + 2});
    out.push_back(many.bytes());
    return out;
}

// ---- layout -----------------------------------------------------------------------

namespace {

void skip_block(qbo::Reader& r) {
    const std::uint32_t n = r.u32();
    r.seek(r.pos + n);
}

// Skips one object-info record; returns where its data_offset field lies.
std::size_t skip_info(qbo::Reader& r) {
    r.u8();
    r.seek(r.sized());
    const std::uint64_t ext_end = r.sized();
    // The data offset is the first field of the second sized part; seeking to that part's end
    // steps over whatever else it holds.
    const auto at = std::size_t(r.pos);
    r.seek(ext_end);
    return at;
}

}  // namespace

FileLayout layout_of(qb::ByteView file) {
    FileLayout layout;
    qbo::Reader r(file);
    skip_block(r);  // signature
    r.u8();         // format
    layout.agent_entries_at = std::size_t(r.pos);
    r.u32();
    r.u32();  // header length
    layout.header_at = std::size_t(r.pos);

    std::uint64_t end = 0;
    // Only enters the header chunk, as the transfer agent's record lies inside it; the contents
    // chunk after that is skipped whole.
    r.chunk(end);
    skip_info(r);  // the transfer agent
    r.chunk(end);
    r.seek(end);  // contents chunk
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count; ++i) layout.data_offset_at.push_back(skip_info(r));

    // Records are reached by their stored offsets, counted from the start of the file, so they may
    // lie in any order.
    for (auto at : layout.data_offset_at) {
        r.seek(get_u32(file, at));
        for (int i = 0; i < 3; ++i) skip_block(r);  // contents, links, children
        auto& entries = layout.payload_offset_at.emplace_back();
        const std::uint32_t entry_count = r.u32();
        for (std::uint32_t j = 0; j < entry_count; ++j) {
            skip_block(r);
            // Each entry is a length-prefixed block followed by its payload offset; the payload
            // itself is not visited.
            entries.push_back(std::size_t(r.pos));
            r.u32();
        }
    }
    return layout;
}

void name_one_record(Bytes& file) {
    const FileLayout layout = layout_of(file);
    if (layout.data_offset_at.empty()) return;
    const std::uint32_t first = get_u32(file, layout.data_offset_at[0]);
    for (const std::size_t at : layout.data_offset_at) put_u32(file, at, first);
}

std::uint32_t get_u32(qb::ByteView bytes, std::size_t at) {
    // Lowest byte first: 78 56 34 12 reads as 0x12345678.
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
           std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * i));
}

}  // namespace testkit
