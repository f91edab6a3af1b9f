// OpenGL entry points, loaded by name from the context's driver. One table,
// filled when the context is created: the drawing code calls gl.Name(...).
#pragma once

#include <GL/glcorearb.h>

// Entry points the pipeline cannot work without (OpenGL 2.0 and later).
#define KX_GL_REQUIRED(X)                                                                                  \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                 \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                 \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                               \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                   \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                         \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                 \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                               \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                 \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                   \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                 \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                       \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                     \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                       \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                                       \
    X(PFNGLUNIFORM2IPROC, Uniform2i)                                                                       \
    X(PFNGLUNIFORM3IPROC, Uniform3i)                                                                       \
    X(PFNGLUNIFORM4IPROC, Uniform4i)                                                                       \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                                       \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                                       \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                                                                       \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                                                     \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                                                     \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                                       \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)                                               \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                           \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                           \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                               \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                                     \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                                                             \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                               \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                                     \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                     \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                                   \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                           \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, BindFragDataLocationIndexed)                                   \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                           \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                           \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                     \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                                 \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                             \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                                           \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                         \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                                   \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                         \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                                   \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)

// Entry points whose features are skipped when the driver lacks them.
#define KX_GL_OPTIONAL(X)                                                                                  \
    X(PFNGLGENQUERIESPROC, GenQueries)                                                                     \
    X(PFNGLDELETEQUERIESPROC, DeleteQueries)                                                               \
    X(PFNGLBEGINQUERYPROC, BeginQuery)                                                                     \
    X(PFNGLENDQUERYPROC, EndQuery)                                                                         \
    X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v)                                                   \
    X(PFNGLGETQUERYOBJECTIVPROC, GetQueryObjectiv)                                                         \
    X(PFNGLQUERYCOUNTERPROC, QueryCounter)                                                                 \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                               \
    X(PFNGLMAPBUFFERPROC, MapBuffer)                                                                       \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                                                   \
    X(PFNGLFENCESYNCPROC, FenceSync)                                                                       \
    X(PFNGLWAITSYNCPROC, WaitSync)                                                                         \
    X(PFNGLDELETESYNCPROC, DeleteSync)

// OpenGL 1.x, present in every driver; loaded the same way so the program
// does not link the GL library itself.
#define KX_GL_BASIC(X)                                                                                     \
    X(PFNGLGETSTRINGPROC, GetString)                                                                       \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                                   \
    X(PFNGLGETERRORPROC, GetError)                                                                         \
    X(PFNGLENABLEPROC, Enable)                                                                             \
    X(PFNGLDISABLEPROC, Disable)                                                                           \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                         \
    X(PFNGLSCISSORPROC, Scissor)                                                                           \
    X(PFNGLCLEARPROC, Clear)                                                                               \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                                     \
    X(PFNGLCLEARSTENCILPROC, ClearStencil)                                                                 \
    X(PFNGLSTENCILMASKPROC, StencilMask)                                                                   \
    X(PFNGLSTENCILFUNCPROC, StencilFunc)                                                                   \
    X(PFNGLSTENCILOPPROC, StencilOp)                                                                       \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                                       \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                                       \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                                       \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                                   \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                             \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                                   \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                                     \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                               \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                               \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                                     \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                   \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                                     \
    X(PFNGLFINISHPROC, Finish)                                                                             \
    X(PFNGLFLUSHPROC, Flush)                                                                               \
    X(PFNGLLINEWIDTHPROC, LineWidth)                                                                       \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                                                     \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, CopyTexSubImage2D)                                                       \
    X(PFNGLCOPYTEXIMAGE2DPROC, CopyTexImage2D)                                                             \
    X(PFNGLISENABLEDPROC, IsEnabled)                                                                       \
    X(PFNGLGETFLOATVPROC, GetFloatv)                                                                       \
    X(PFNGLGETBOOLEANVPROC, GetBooleanv)                                                                   \
    X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv)                                             \
    X(PFNGLGETTEXPARAMETERIVPROC, GetTexParameteriv)                                                       \
    X(PFNGLDRAWBUFFERPROC, DrawBuffer)                                                                     \
    X(PFNGLCLEARDEPTHPROC, ClearDepth)

// The fields are expanded from the same three lists that the loader walks, so an entry added to a
// list gains its field and its load together. The table is a global, so its pointers are null
// until gl_load_entry_points has run. Fields from the optional list may remain null after that and
// have to be tested before a call, as delete_program does with DeleteProgram.
struct GlApi {
// Turns X(PFNGLCLEARPROC, Clear) into the field PFNGLCLEARPROC Clear. The loader builds the string
// "glClear" from the same name, so a list entry must carry the exact OpenGL spelling without its
// gl prefix; a misspelt name would compile and then come back null from the lookup.
#define KX_GL_FIELD(type, name) type name;
    // All three lists give the same kind of field; what differs is the outcome of a failed lookup.
    // A null in the required or basic list makes gl_load_entry_points return false, and
    // gl_create_context then gives up the pipeline. A null in the optional list is accepted, so
    // moving an entry there means that its callers have to test it.
    KX_GL_REQUIRED(KX_GL_FIELD)
    KX_GL_OPTIONAL(KX_GL_FIELD)
    KX_GL_BASIC(KX_GL_FIELD)
#undef KX_GL_FIELD
    // The driver's own framebuffer binding, kept when the present path
    // installs its binding wrapper in BindFramebuffer.
    PFNGLBINDFRAMEBUFFERPROC BindFramebufferDriver;
};
// One table serves the whole program, and each gl_create_context fills it again,
// BindFramebufferDriver included. A wrapper put into BindFramebuffer is therefore lost at that
// point and has to be installed anew. Calls through the table also need a context current on the
// calling thread.
extern GlApi gl;

// Loads every entry point through the current context; false when one of
// the required or basic ones is missing (the others may be null).
bool gl_load_entry_points();
