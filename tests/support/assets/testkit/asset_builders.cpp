/*
 * Encodes images, values, links and data channels as the byte contents of test objects, and holds
 * the world they are loaded into. Most encoders write into a ContentsWriter and move its buffer
 * out; larger layouts are composed from smaller ones, such as a reference behind a presence byte.
 * The chunk id often doubles as a version that decides which fields follow, so changing an id can
 * change the body as well. Counts, ids and marks can be overridden to produce contents that
 * contradict themselves.
 */
#include "testkit/asset_builders.h"

#include "data/contents.h"

namespace testkit {

using authoring::write_chunk;

namespace {

void put(qb::ContentsWriter& w, qb::ByteView bytes) { w.data.insert(w.data.end(), bytes.begin(), bytes.end()); }
void put_u8(qb::ContentsWriter& w, std::uint8_t v) { w.data.push_back(v); }
void put_ref(qb::ContentsWriter& w, const Ref& ref) { put(w, ref.bytes); }

void put_colour(qb::ContentsWriter& w, const std::array<float, 4>& colour) {
    for (float c : colour) w.f32(c);
}

// Writes a 32-bit length and then the characters, with no terminator.
void put_text(qb::ContentsWriter& w, std::string_view text) {
    w.u32(std::uint32_t(text.size()));
    w.data.insert(w.data.end(), text.begin(), text.end());
}

}  // namespace

// The world is opened on the path of dir_, so dir_ has to be initialised before world_.
DataWorld::DataWorld() : world_(std::make_unique<qb::World>(dir_.path())) {}

const qb::ObjectsFile& DataWorld::add(const std::string& key, const ObjectsBuilder& builder) {
    return add(key, builder.bytes());
}

const qb::ObjectsFile& DataWorld::add(const std::string& key, const Bytes& bytes) {
    world_->add(key, bytes, true);
    // The reference points to a file owned by the world, so it must not be used after this
    // DataWorld is gone.
    return *world_->file(key);
}

Bytes text_block(std::string_view text) {
    qb::ContentsWriter w;
    put_text(w, text);
    return std::move(w.data);
}

Bytes components(const std::vector<Ref>& refs, std::uint8_t id, bool terminate) {
    // The list is preceded by an empty chunk with id 0, as in the link encoders below.
    Bytes out = chunk(0, {});
    const Bytes list = link_chunk(id, refs, terminate);
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

// ---- images -------------------------------------------------------------------

Bytes avi_image_contents(const ImageHeader& header, const Bytes& avi, std::uint8_t outer_id,
                         std::uint8_t inner_id, std::uint8_t present) {
    qb::ContentsWriter w;
    put(w, header.bytes());
    const auto outer = w.begin_chunk(outer_id);
    const auto inner = w.begin_chunk(inner_id);
    put_u8(w, present);
    w.block(avi);
    // Chunks close in the reverse order of opening, so that the outer one encloses the whole inner
    // one.
    w.end_chunk(inner);
    w.end_chunk(outer);
    return std::move(w.data);
}

Bytes ImagePlanes::bytes() const {
    qb::ContentsWriter records;
    for (const auto& [plane, bytes] : planes_) {
        // A record is the plane number followed by its raw bytes, with no length of its own; a
        // reader must know the plane size from the header. The terminator is written in the place
        // of a plane number.
        records.u32(std::uint32_t(plane));
        put(records, bytes);
    }
    records.u32(std::uint32_t(terminator_));
    if (!packed_) {
        Bytes out{mark_};
        out.insert(out.end(), records.data.begin(), records.data.end());
        return out;
    }
    qb::ContentsWriter w;
    // A packed body needs a mark of at least 2, so 0 and 1 are raised to 2 and larger marks are
    // kept. The unpacked branch above writes the mark unchanged.
    put_u8(w, mark_ < 2 ? 2 : mark_);
    w.block(pack_stored(records.data));
    return std::move(w.data);
}

ObjectsBuilder::Object add_image(ObjectsBuilder& builder, std::string_view name,
                                 const ImageHeader& header, const ImagePlanes& planes,
                                 std::string_view class_path) {
    return authoring::add_image(builder, name, header, planes.bytes(), class_path);
}

// ---- values ---------------------------------------------------------------------

Bytes Curve::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version_, [&] {
        // Below version 2 the chunk is still written but stays empty.
        if (version_ < 2) return;
        w.f32(from_);
        w.f32(to_);
        w.string(name_);
        // The options chunk has a version of its own: 2 adds the invert byte, and 3 adds the split
        // byte and its point as well. With 2, one byte is written in all.
        write_chunk(w, options_, [&] {
            if (options_ >= 2) put_u8(w, invert_);
            if (options_ >= 3) {
                put_u8(w, split_);
                w.f32(split_point_);
            }
        });
        if (parameter_) write_chunk(w, 1, [&] { w.f32(*parameter_); });
        if (name_ == "Spline Type")
            write_chunk(w, 1, [&] {
                // The point list exists only for this curve name. An overriding count leaves the
                // number of points written unchanged.
                w.u32(point_count_.value_or(std::uint32_t(points_.size())));
                for (float p : points_) w.f32(p);
            });
        // The tail depends on the version: none for 2, a single zero byte for 3, and the rate as a
        // float from 4 on.
        if (version_ == 3) put_u8(w, 0);
        if (version_ >= 4) w.f32(rate_);
    });
    return std::move(w.data);
}

namespace {

// The two chunks every value object begins with: a leading chunk readers
// skip, and the constant.
void value_head(qb::ContentsWriter& w, std::uint8_t constant_id, qb::ByteView constant) {
    write_chunk(w, 1, [] {});
    write_chunk(w, constant_id, [&] { put(w, constant); });
}

Bytes float_bytes(float v) {
    qb::ContentsWriter w;
    w.f32(v);
    return std::move(w.data);
}

Bytes colour_bytes(const std::array<float, 4>& colour) {
    qb::ContentsWriter w;
    put_colour(w, colour);
    return std::move(w.data);
}

}  // namespace

Bytes float_value(float constant) {
    qb::ContentsWriter w;
    value_head(w, 1, float_bytes(constant));
    return std::move(w.data);
}

Bytes inter_value(const Curve& curve, float constant) {
    // The curve follows the two head chunks as a chunk of its own, so a float value is a strict
    // prefix of this layout.
    Bytes out = float_value(constant);
    const Bytes c = curve.bytes();
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes math_value(std::uint32_t function, float constant) {
    qb::ContentsWriter w;
    value_head(w, 1, float_bytes(constant));
    write_chunk(w, 1, [&] { w.u32(function); });
    return std::move(w.data);
}

Bytes color_value(const std::array<float, 4>& colour) {
    qb::ContentsWriter w;
    value_head(w, 1, colour_bytes(colour));
    return std::move(w.data);
}

Bytes modulated_value(const std::array<float, 4>& base, float modulator,
                      const std::array<float, 4>& constant) {
    qb::ContentsWriter w;
    // The constant goes into the common head, while base and modulator are complete embedded
    // values inside the third chunk. Swapping constant and base would still encode, but with
    // another meaning.
    value_head(w, 1, colour_bytes(constant));
    write_chunk(w, 1, [&] {
        put(w, embedded_color(base));
        put(w, embedded_float(modulator));
    });
    return std::move(w.data);
}

Bytes bool_value(bool value) {
    qb::ContentsWriter w;
    value_head(w, 1, Bytes{std::uint8_t(value)});
    return std::move(w.data);
}

Bytes advanced_reference(const std::optional<Ref>& ref) {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {
        // An absent reference is a single 0 byte; a present one is a 1 followed by the reference.
        put_u8(w, ref ? 1 : 0);
        if (ref) put_ref(w, *ref);
    });
    return std::move(w.data);
}

Bytes operand_links(const std::vector<std::optional<Ref>>& operands) {
    qb::ContentsWriter w;
    write_chunk(w, 0, [] {});
    write_chunk(w, 1, [&] {
        // All operands share one chunk, each behind its presence byte, so an empty slot keeps the
        // position of those after it. modulated_links differs in that each slot gets a chunk of
        // its own.
        for (const auto& ref : operands) {
            put_u8(w, ref ? 1 : 0);
            if (ref) put_ref(w, *ref);
        }
    });
    return std::move(w.data);
}

Bytes modulated_links(const std::optional<Ref>& colour, const std::optional<Ref>& modulator) {
    qb::ContentsWriter w;
    write_chunk(w, 0, [] {});
    write_chunk(w, 1, [&] {
        put(w, advanced_reference(colour));
        put(w, advanced_reference(modulator));
    });
    return std::move(w.data);
}

Bytes image_map_links(const Ref& image) {
    qb::ContentsWriter w;
    write_chunk(w, 0, [] {});
    write_chunk(w, 1, [&] {
        put_u8(w, 1);
        put_ref(w, image);
    });
    return std::move(w.data);
}

// ---- scale modifiers, data channels, materials -----------------------------

Bytes ScaleModifierValues::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version_, [&] {
        put_text(w, "");
        // The animated byte comes before the values in version 2 and after them in version 1;
        // other versions have none.
        if (version_ == 2) put_u8(w, animated_);
        for (float v : values_) put(w, embedded_float(v));
        if (version_ == 1) put_u8(w, animated_);
    });
    return std::move(w.data);
}

Bytes scale_modifier_links(std::uint8_t id, const std::vector<std::optional<Ref>>& slots) {
    qb::ContentsWriter w;
    write_chunk(w, 0, [] {});
    write_chunk(w, id, [&] {
        // Each slot is a chunk of its own, so an empty slot still takes its place in the order.
        for (const auto& ref : slots) put(w, advanced_reference(ref));
    });
    return std::move(w.data);
}

Bytes DataChannel::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {
        put_text(w, "");
        put_text(w, name_);
    });
    write_chunk(w, id_, [&] {
        w.u32(std::uint32_t(stride_));
        // Unless overridden, the count is the number of whole elements: 10 bytes at stride 4 give
        // 2, though all 10 are written. A stride of 0 or less gives 0, which also avoids dividing
        // by zero.
        w.u32(std::uint32_t(count_.value_or(stride_ > 0 ? std::int32_t(elements_.size()) / stride_ : 0)));
        put(w, elements_);
    });
    return std::move(w.data);
}

}  // namespace testkit
