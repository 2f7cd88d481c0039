/*
 * Builds fighter test data in two ways. The bytes() methods write a record's fields as a sequence
 * of chunks and return the buffer for use as an object's contents, while the add_ functions create
 * objects in a SampleData and wire their links. default_stats_record maps a default
 * game::FighterStats back to its stored layout, and flat_floor sets a world's floor callback
 * directly.
 */
#include "testkit/fighter_builders.h"

#include "data/contents.h"

namespace testkit {

using authoring::append;
using authoring::write_chunk;

Bytes NeedRecord::bytes() const {
    qb::ContentsWriter w;
    for (std::size_t i = 0; i < leading_chunks; ++i) write_chunk(w, 2, [&] { w.u32(0); });
    write_chunk(w, weights_id, [&] {
        for (float v : stored) w.f32(v);
    });
    return std::move(w.data);
}

Bytes FactionRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, 2, [&] { w.u32(0); });
    write_chunk(w, version, [&] {
        w.data.push_back(present);
        if (photo) append(w.data, photo->bytes);
    });
    return std::move(w.data);
}

Bytes ImageMapRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {});
    write_chunk(w, 1, [&] { w.f32(scale); });
    write_chunk(w, 1, [&] { w.u32(axes); });
    return std::move(w.data);
}

ObjectsBuilder::Object add_fighter_model(SampleData& d, std::string_view name, const FighterModelRecord& record,
                                         std::optional<ObjectsBuilder::Object> parent) {
    ObjectsBuilder::Object model = d.object(name, "FighterModel", parent);
    // The empty first list is a placeholder that puts the two groups in the second list,
    // instantiate before collect.
    model.links(reference_lists_links({{}, {record.instantiate, record.collect}}));
    for (const std::string& image : record.images) d.object(image, "Image", model);
    return model;
}

ObjectsBuilder::Object add_fighter_filter(SampleData& d, std::string_view name, ObjectsBuilder::Object creature) {
    return d.object(name, "ImageFilter\\QRV2Fighter", creature);
}

// Stored order differs from slot order: slot 18 goes to base[24], slot 25 to base[22]. Slots 1, 7
// and 11 are not copied, and base entries 1, 7, 11, 19 and 23 keep their initial values.
FighterStatsRecord default_stats_record() {
    FighterStatsRecord r;
    const game::FighterStats d;
    // Slots 0, 2-6, 8-10, 12-17 come straight from s of the same number;
    // 18-23 from s24-s29; 25-28 from s22, s18, s20, s21.
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 12u, 13u, 14u, 15u, 16u, 17u}) r.base[i] = d.f(i);
    for (std::size_t i = 18; i < 24; ++i) r.base[i + 6] = d.f(i);
    r.base[22] = d.f(25);
    r.base[18] = d.f(26);
    r.base[20] = d.f(27);
    r.base[21] = d.f(28);
    r.flags = std::uint16_t(d.slots[29] & 0xFFFF);
    r.extension = d.f(24);
    r.more = std::array<float, 24>{};
    return r;
}

void flat_floor(game::World& world, float height) {
    // Height is captured by value, since the callback outlives this call.
    world.floor = [height](float, float, float) { return height; };
}

}  // namespace testkit
