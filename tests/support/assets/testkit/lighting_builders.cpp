/*
 * Encodes lighting objects as sequences of chunks written through a FieldWriter, whose bytes are
 * taken at the end. For lights the version or id also decides which fields follow, while for
 * environments and affectors the id only labels the chunk.
 */
#include "testkit/lighting_builders.h"

#include "testkit/asset_builders.h"
#include "testkit/field_writer.h"

namespace testkit {

Bytes Light::bytes() const {
    FieldWriter w;
    w.chunk(version_, [&](FieldWriter& w) {
        // Versions below 3 leave the chunk empty, 3 stops after the intensity, and 4 and up add
        // kind and blend.
        if (version_ < 3) return;
        w.block("light").bytes(embedded_color(colour_)).f32(intensity_);
        if (version_ >= 4) w.u32(kind_).u32(blend_);
    });
    return w.take();
}

Bytes light_links(std::uint8_t id, const std::optional<Ref>& colour, const std::optional<Ref>& image) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.u8(0); });
    w.chunk(id, [&](FieldWriter& w) {
        w.bytes(advanced_reference(colour));
        // Below id 3 the chunk ends with the colour reference, so an image passed along is
        // dropped.
        if (id < 3) return;
        if (!image) {
            w.u8(0);
            return;
        }
        w.u8(1).bytes(image->bytes);
    });
    return w.take();
}

Bytes environment_contents(const std::array<float, 4>& colour, float multiplier, std::uint8_t id) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.block("environment"); });
    w.chunk(id, [&](FieldWriter& w) { w.bytes(embedded_color(colour)).f32(multiplier); });
    return w.take();
}

Bytes cube_links(const std::vector<std::optional<Ref>>& faces) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.u8(0); });
    w.chunk(1, [](FieldWriter& w) { w.u8(0); });
    w.chunk(1, [&](FieldWriter& w) {
        for (const auto& face : faces) {
            if (!face) {
                // A missing face takes one zero byte without a reference, and the faces after it
                // are still written.
                w.u8(0);
                continue;
            }
            w.u8(1).bytes(face->bytes);
        }
    });
    return w.take();
}

Bytes affector_contents(const Bytes& actor, const std::vector<float>& shape, std::uint8_t id) {
    FieldWriter w;
    w.bytes(actor);
    w.chunk(1, [](FieldWriter& w) { w.u32(0); });
    w.chunk(id, [&](FieldWriter& w) { w.floats(shape); });
    return w.take();
}

}  // namespace testkit
