/*
 * Builds two objects files for the material target. The first joins a mesh to a process whose two
 * stages share one texture manager, with a bump picture, a scale modifier, corner colours and a
 * tint; the second is a smaller file whose stage gives its mode by name.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"

TARNEK_FUZZ_SEEDS(material_fuzz) {
    using testkit::Bytes;
    using testkit::Ref;
    using testkit::Stage;
    testkit::ObjectsBuilder b;
    auto mesh = b.add("Hull", "Mesh\\Standard");
    auto process = b.add("Paint", "TextureProcess\\MultiStage");
    auto picture = b.add("wall", "Image\\Standard");
    auto bump = b.add("Bump", "Image\\Standard");
    bump.children({b.add("BumpFactor", "Value\\FLOAT").contents(testkit::float_value(0.5f))});
    picture.children({bump});
    // Object 0 is Hull, added first, and Hull links this modifier in turn, so the references form
    // a cycle. The manager links it too, which gives it a second way in.
    auto modifier = b.add("scale", "ScaleModifier")
                        .contents(testkit::ScaleModifierValues().values({1, 2, 3, 0, 0, 0, 0.5f, 0.5f, 0}).bytes())
                        .links(testkit::scale_modifier_links(2, {std::nullopt, Ref::local(0)}));
    auto manager = b.add("Base lightmap", "TextureManager")
                       .ex("ObjExtCon", 0, testkit::texture_uvs({{0, {{{0, 0}, {1, 0}, {0, 1}}}}}))
                       .links(testkit::texture_manager_links({Ref::local(picture.index()), Ref::local(modifier.index())}));
    // Twelve bytes at a stride of 4 make three elements, as many as the one face has corners.
    manager.children({b.add("c", "DataChannel\\UnitFloats").contents(testkit::DataChannel().stride(4).elements(Bytes(12, 200)).bytes())});
    auto tint = b.add("tint", "Value\\RGBA").contents(testkit::color_value({0.5f, 0.5f, 0.5f, 1}));
    process.links(testkit::multistage_links(8, {Stage().texture(Ref::local(manager.index())).mode(2),
                                                Stage().texture(Ref::local(manager.index())).colour_value(Ref::local(tint.index()))}));
    mesh.children({process});
    mesh.links(testkit::components({Ref::local(modifier.index())}));

    testkit::ObjectsBuilder old;
    auto old_mesh = old.add("m", "Mesh\\Standard");
    auto old_process = old.add("p", "TextureProcess\\MultiStage");
    // Index 2 is the reflection manager, which is added only on the next line; the link holds just
    // a number, so adding another object before it would point the stage elsewhere.
    old_process.links(testkit::multistage_links(4, {Stage().texture(Ref::local(2)).mode_name("Modulate")}));
    old.add("t", "TextureManager\\Reflection");
    old_mesh.children({old_process});
    return {b.bytes(), old.bytes()};
}
