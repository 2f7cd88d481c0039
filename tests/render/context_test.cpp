/*
 * Checks that two render contexts used on the same GL context keep their state apart. Both point
 * at one data world and one options object; work is then done through one of them, and its effect
 * on the other is read. The steps build on each other, as the texture and the program made early
 * are used again further down.
 */
#include "render/context.h"

#include <gtest/gtest.h>

#include <array>

#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/textures.h"
#include "testkit/gl_context.h"
#include "testkit/render_builders.h"

namespace {

// Leaves the texture bound to GL_TEXTURE_2D. The start value -1 is no valid base level, so a query
// that writes nothing cannot pass for level 0.
GLint base_level(unsigned texture) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &value);
    return value;
}

// Two contexts on one GL context: what one keeps and changes, the other
// never sees.
TEST(RenderContext, TwoContextsShareNothing) {
    testkit::gl();
    testkit::ObjectsBuilder b;
    const auto image = testkit::add_solid_image(b, "Detailed", 64, 64, {1, 2, 3, 255}, false, true, true);
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("t", b);
    render::Context a, other;
    a.world = other.world = &world.world();
    render::RenderOptions detail;
    detail.mip_map = 2;
    a.options = other.options = &detail;

    // The texture-detail registry: a texture made in one is followed there only.
    render::TextureCache cache;
    const unsigned texture = render::texture_of(a, cache, {&file, image.index()});
    EXPECT_EQ(base_level(texture), 2);
    // Both contexts see this change through their options pointer, yet the texture stays at level
    // 2 until the context that made it applies the detail.
    detail.mip_map = 3;
    render::apply_texture_detail(other);
    EXPECT_EQ(base_level(texture), 2);
    render::apply_texture_detail(a);
    EXPECT_EQ(base_level(texture), 3);

    // Programs and uniform caches.
    const unsigned program = render::mesh_program(a);
    ASSERT_NE(program, 0u);
    render::set_mesh_uniform(a, render::MeshUniform::kStages, 3);
    EXPECT_EQ(other.mesh.program, 0u);
    EXPECT_EQ(other.mesh.store.clock, 0u);
    EXPECT_NE(a.mesh.store.clock, 0u);
    render::forget_mesh_program(other);
    // Getting the same program back shows that the forget call on the other context did not reset
    // this one.
    EXPECT_EQ(render::mesh_program(a), program);

    // The pass state and the lights.
    const std::array<float, 16> vp{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const std::array<float, 3> eye{1, 2, 3};
    render::use_mesh_program(a, program, vp.data(), eye.data());
    EXPECT_EQ(render::current_vp(a), vp);
    EXPECT_EQ(render::current_vp(other), (std::array<float, 16>{}));
    a.lighting.lights.emplace_back();
    EXPECT_TRUE(other.lighting.lights.empty());

    render::release_textures(a, cache);
    EXPECT_TRUE(a.detail.entries.empty());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
