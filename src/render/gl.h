#pragma once
// OpenGL for the program: the GL 1.1 functions come straight from the
// system's library; every later one is called through a pointer of the
// entry-point table that glu::load_gl fills once the context exists (the
// system header declares prototypes only up to GL 1.3: calls through the
// table are the only ones that reach a 4.1 driver's functions for sure).
#include <GL/gl.h>
#include <GL/glext.h>

// The table in load order: plain byte order of the GL names. Every list that
// walks the entry points expands this one.
#define TARNEK_GL_ENTRY_POINTS(X)                                   \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                      \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                        \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                            \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                  \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                  \
    X(PFNGLBUFFERDATAPROC, glBufferData)                            \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                      \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                      \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                      \
    X(PFNGLCREATESHADERPROC, glCreateShader)                        \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                      \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)            \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)          \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)            \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)  \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)  \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)        \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                            \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                  \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                  \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                    \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)              \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                        \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                          \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)            \
    X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)                        \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                          \
    X(PFNGLMULTIDRAWARRAYSPROC, glMultiDrawArrays)                  \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)          \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                        \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                              \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                              \
    X(PFNGLUNIFORM1IVPROC, glUniform1iv)                            \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                              \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                              \
    X(PFNGLUNIFORM3FVPROC, glUniform3fv)                            \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                            \
    X(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv)                \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                            \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)

#define TARNEK_GL_DECLARE(type, name) extern type tarnek_##name;
TARNEK_GL_ENTRY_POINTS(TARNEK_GL_DECLARE)
#undef TARNEK_GL_DECLARE
