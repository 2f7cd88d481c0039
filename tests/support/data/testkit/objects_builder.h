#pragma once
// Objects files for tests: the writer of src/authoring (ObjectsBuilder,
// references, chunks) under the test kit's names, the packings, and what
// tests of the file layout need besides: varied sample files and the places
// of a written file's offset fields.
//
//   testkit::ObjectsBuilder b;
//   auto hull = b.add("Hull", "Mesh\\Standard").contents(mesh).ex("ObjExtCon", 0, extra);
//   b.add("Ship", "Actor").children({hull}).link_chunk(2, {testkit::Ref::local(hull.index())});
//   qb::ObjectsFile file = b.open();   // or b.bytes()
#include <cstddef>
#include <cstdint>
#include <vector>

#include "authoring/objects_builder.h"
#include "data/contents.h"
#include "testkit/packed_contents.h"  // pack_stored and the other packings

namespace testkit {

using Bytes = authoring::Bytes;
using authoring::children_chunk;
using authoring::chunk;
using authoring::guid;
using authoring::link_chunk;
using authoring::ObjectsBuilder;
using authoring::Ref;
using authoring::ref_run;
using authoring::to_model;

// A handful of varied, well-formed files (packing, children, links, pool,
// extended data, wide sizes, tails, old info versions, many objects): fuzz
// seeds and inputs for round-trip checks.
std::vector<Bytes> sample_objects_files();

// Where a written file keeps its offset fields, found by walking it, for
// tests that move records and payloads or damage single fields.
struct FileLayout {
    std::size_t agent_entries_at = 0;  // the transfer agent's extended-data count (u32)
    std::size_t header_at = 0;         // the first byte of the header block
    std::vector<std::size_t> data_offset_at;                  // per object
    std::vector<std::vector<std::size_t>> payload_offset_at;  // per object, per entry
};
FileLayout layout_of(qb::ByteView file);  // of a well-formed file
// Points every object's data offset at the first object's record, so that
// all rows of the table name one data record.
void name_one_record(Bytes& file);
std::uint32_t get_u32(qb::ByteView bytes, std::size_t at);
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value);

}  // namespace testkit
