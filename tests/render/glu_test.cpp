/*
 * Exercises the GL layer: filling the function table from a lookup, refusing contexts below 4.1,
 * building programs and making textures. The table is global to the process, so a test that fills
 * it with made-up addresses must hold a SavedTable, and tests that call GL first ask testkit::gl()
 * for a context. The version check runs on hand-written values, on the harness's context, and in a
 * child process that is given an old one. Object counters show what exists after a success and
 * after a failure.
 */
#include "render/glu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/gl.h"
#include "testkit/child_test.h"
#include "testkit/expect.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"

namespace {

using testkit::GlKind;

// The table as it stands, put back when the test ends: tests that load it
// from a fake lookup must not leave fake pointers to the next test.
class SavedTable {
public:
    // The entry point list expands the macro once for each function, with the function's name as
    // the map key, so a function added to the list is saved without a change here.
    SavedTable() {
#define TARNEK_SAVE(type, name) saved_[#name] = reinterpret_cast<void*>(tarnek_##name);
        TARNEK_GL_ENTRY_POINTS(TARNEK_SAVE)
#undef TARNEK_SAVE
    }
    // Restores through load_gl itself, with the saved map as the lookup, so each function gets
    // back the address it had, null included.
    ~SavedTable() {
        testing::internal::CaptureStderr();  // the saved table may hold nulls
        glu::load_gl([this](const char* name) { return saved_[name]; });
        testing::internal::GetCapturedStderr();
    }

private:
    std::map<std::string, void*> saved_;
};

TEST(LoadGl, NamesEachMissingFunctionInTableOrder) {
    // Must come before load_gl replaces the table. Its destructor puts the table back on any way
    // out of the test, a thrown exception included.
    const SavedTable saved;
    // Distinct stand-in addresses; nothing calls through them.
    static char addresses[glu::kGlEntryPoints];
    std::map<std::string, void*> lookup_table;
    for (int i = 0; i < glu::kGlEntryPoints; ++i)
        lookup_table[glu::gl_entry_point_names()[i]] = &addresses[i];
    // glUniform3f is cleared before glBufferSubData, yet the messages below name glBufferSubData
    // first: their order comes from the table.
    lookup_table["glUniform3f"] = nullptr;
    lookup_table["glBufferSubData"] = nullptr;

    testing::internal::CaptureStderr();
    // at() throws for an unknown name, so a request for a function that gl_entry_point_names()
    // does not list fails the test.
    const bool all = glu::load_gl([&](const char* name) { return lookup_table.at(name); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OpenGL 4.1 function glBufferSubData is unavailable\n"
              "OpenGL 4.1 function glUniform3f is unavailable\n");
    EXPECT_FALSE(all);
    EXPECT_EQ(tarnek_glBufferSubData, nullptr);
    EXPECT_EQ(tarnek_glUniform3f, nullptr);
    // The other 42 are filled all the same.
    EXPECT_EQ(reinterpret_cast<void*>(tarnek_glActiveTexture), lookup_table["glActiveTexture"]);
    // This name begins with the missing glUniform3f and sorts after it, so it shows that a null
    // neither stops the filling nor shifts later entries.
    EXPECT_EQ(reinterpret_cast<void*>(tarnek_glUniform3fv), lookup_table["glUniform3fv"]);
    EXPECT_EQ(reinterpret_cast<void*>(tarnek_glVertexAttribPointer), lookup_table["glVertexAttribPointer"]);
}

TEST(LoadGl, TableIsInByteOrderOfTheNames) {
    const char* const* names = glu::gl_entry_point_names();
    EXPECT_STREQ(names[0], "glActiveTexture");
    EXPECT_STREQ(names[glu::kGlEntryPoints - 1], "glVertexAttribPointer");
    // The comparison is strict: a name listed twice would compare as 0 and fail too.
    for (int i = 1; i < glu::kGlEntryPoints; ++i) EXPECT_LT(std::strcmp(names[i - 1], names[i]), 0) << names[i];
}

// Needs no SavedTable, since the addresses loaded here come from the real context and remain
// usable by later tests.
TEST(LoadGl, RealContextHasEveryFunction) {
    testkit::gl();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(glu::load_gl(testkit::sdl_gl_lookup()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The major number decides first: 5.0 passes although its minor is below 1, while 4.0 fails on the
// minor.
TEST(CheckVersion, RequiresFourOne) {
    const struct {
        int major, minor;
        bool passes;
    } cases[] = {{4, 1, true}, {4, 6, true}, {5, 0, true}, {4, 0, false}, {3, 3, false}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const glu::ContextInfo info{c.major, c.minor, "llvmpipe", "x"};
        if (c.passes)
            EXPECT_NO_THROW(glu::check_version(info));
        else
            EXPECT_THROW(glu::check_version(info), std::runtime_error);
    }
    // The message gives the number pair, then the version string and the renderer as they were
    // reported, with their own brackets and commas kept.
    testkit::expect_error<std::runtime_error>(
        [] { glu::check_version({3, 3, "llvmpipe (LLVM 15.0.6, 256 bits)", "3.3 (Core Profile) Mesa 22.3.6"}); },
        "OpenGL 4.1 is required: the context is version 3.3 (3.3 (Core Profile) Mesa 22.3.6, llvmpipe (LLVM 15.0.6, "
        "256 bits))");
}

TEST(CheckVersion, ThisContextPasses) {
    const glu::ContextInfo& info = testkit::gl().info();
    EXPECT_NO_THROW(glu::check_version(info)) << info.version;
    EXPECT_FALSE(info.renderer.empty());
}

// Mesa made to offer 3.3 at most: a 3.3 context is made, and refused.
TEST(OldContext, DISABLED_Run) {
    // The DISABLED_ prefix keeps this out of ordinary runs; OldContextIsRefused starts it in a
    // child process. It prints the error for the parent to search, and prints nothing if the
    // context is accepted, which makes the parent fail.
    const testkit::GlContext context({.major = 3, .minor = 3});
    try {
        glu::check_version(glu::context_info());
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

TEST(CheckVersion, OldContextIsRefused) {
    // Mesa takes the override from the environment, so it needs a process of its own, apart from
    // the context this one may already hold. The text searched for stops at the bracket because
    // what follows depends on the driver.
    const std::string said = testkit::run_child_test("MESA_GL_VERSION_OVERRIDE=3.3", "OldContext");
    EXPECT_NE(said.find("OpenGL 4.1 is required: the context is version 3.3 ("), std::string::npos) << said;
}

constexpr const char* kVertex = R"(#version 410 core
layout(location = 0) in vec2 pos;
out vec2 uv;
void main() { uv = pos; gl_Position = vec4(pos, 0.0, 1.0); }
)";
// gain takes part in the output colour, so the linker keeps it active; an unused uniform may be
// dropped, and its location would then be -1.
constexpr const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform float gain;
void main() { colour = vec4(uv * gain, 0.0, 1.0); }
)";

TEST(Program, CompilesAndLinks) {
    testkit::gl();
    const testkit::GlCounter counter;
    const unsigned program = glu::program(kVertex, kFragment);
    EXPECT_NE(program, 0u);
    GLint linked = 0, attached = 0;
    tarnek_glGetProgramiv(program, GL_LINK_STATUS, &linked);
    tarnek_glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_EQ(attached, 2);  // the shaders stay attached
    // Location 0 is valid, and -1 means not found.
    EXPECT_GE(tarnek_glGetUniformLocation(program, "gain"), 0);
    EXPECT_EQ(counter.live(GlKind::Program), 1u);
    EXPECT_EQ(counter.live(GlKind::Shader), 2u);
}

// The undefined name differs between the two broken shaders, so the info log shows which stage was
// compiled.
constexpr const char* kBrokenVertex = R"(#version 410 core
layout(location = 0) in vec2 pos;
out vec2 uv;
void main() { uv = undefined_in_vertex; gl_Position = vec4(pos, 0.0, 1.0); }
)";
constexpr const char* kBrokenFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
void main() { colour = vec4(uv * undefined_in_fragment, 0.0, 1.0); }
)";
// Calls a function that is declared and never defined: compiles, does not link.
constexpr const char* kUnlinkedFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
vec4 never_defined(vec2 at);
void main() { colour = never_defined(uv); }
)";

TEST(Program, FailuresCarryTheInfoLog) {
    testkit::gl();
    const struct {
        const char* name;
        const char* vertex;
        const char* fragment;
        const char* prefix;
        const char* log_names;
        std::size_t shaders_made;
    } cases[] = {
        {"vertex", kBrokenVertex, kFragment, "shader: ", "undefined_in_vertex", 1},
        {"fragment", kVertex, kBrokenFragment, "shader: ", "undefined_in_fragment", 2},
        // The vertex shader is compiled first; the fragment shader is never made.
        {"both", kBrokenVertex, kBrokenFragment, "shader: ", "undefined_in_vertex", 1},
        {"link", kVertex, kUnlinkedFragment, "link: ", "never_defined", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new counter for each case, so shaders left from the case before are not counted again.
        const testkit::GlCounter counter;
        try {
            glu::program(c.vertex, c.fragment);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // rfind with position 0 can match at the start alone, which makes this a prefix test.
            EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
            // The wording of a log varies between drivers, so just the identifier at fault is
            // looked for.
            EXPECT_NE(message.find(c.log_names), std::string::npos) << message;
        }
        // One shader exists when compiling stops at the vertex stage, two once the fragment shader
        // has been made, whether it then fails to compile or to link.
        EXPECT_EQ(counter.live(GlKind::Shader), c.shaders_made);
    }
}

TEST(TextureRgba, MakesAMipmappedRepeatingTexture) {
    testkit::gl();
    const testkit::GlCounter counter;
    // Four pixels that all differ. The last has four unequal channels and a low alpha, so swapped
    // channels or a forced opaque alpha would show in the read back.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 6};
    const unsigned texture = glu::texture_rgba(2, 2, pixels.data());
    EXPECT_NE(texture, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), texture);  // left bound
    const struct {
        GLenum name;
        GLint value;
    } parameters[] = {{GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR},
                      {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                      {GL_TEXTURE_WRAP_S, GL_REPEAT},
                      {GL_TEXTURE_WRAP_T, GL_REPEAT}};
    for (const auto& p : parameters) {
        GLint value = 0;
        // The queries from here on act on the bound texture, so they rely on texture_rgba leaving
        // it bound.
        glGetTexParameteriv(GL_TEXTURE_2D, p.name, &value);
        EXPECT_EQ(value, p.value) << std::hex << p.name;
    }
    GLint format = 0, level_one_width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // Level 1 of a 2 x 2 texture is 1 x 1; a level that was never made would report width 0.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level_one_width);
    EXPECT_EQ(format, GL_RGBA8);
    EXPECT_EQ(level_one_width, 1);  // the mipmap chain exists
    std::vector<std::uint8_t> back(pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, pixels);
    EXPECT_EQ(counter.live(GlKind::Texture), 1u);
    const GLuint name = texture;
    glDeleteTextures(1, &name);
    EXPECT_EQ(counter.live(GlKind::Texture), 0u);
}

}  // namespace
