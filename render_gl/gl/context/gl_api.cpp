/*
 * Fills the shared table of OpenGL functions by asking SDL for each one by name. It has to run
 * with a context current and before the first call through the table.
 */
#include "render_gl/gl/context/gl_api.h"

#include <SDL.h>

GlApi gl;

bool gl_load_entry_points() {
    bool complete = true;
#define KX_GL_LOAD_REQUIRED(type, name)                                                  \
    gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));                 \
    if (gl.name == nullptr) complete = false;
#define KX_GL_LOAD_OPTIONAL(type, name) gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));
    // A missing entry does not stop the loading: the caller gets the fullest table possible and
    // can still log the driver's strings before giving up.
    KX_GL_REQUIRED(KX_GL_LOAD_REQUIRED)
    KX_GL_OPTIONAL(KX_GL_LOAD_OPTIONAL)
    KX_GL_BASIC(KX_GL_LOAD_REQUIRED)
#undef KX_GL_LOAD_REQUIRED
#undef KX_GL_LOAD_OPTIONAL
    gl.BindFramebufferDriver = gl.BindFramebuffer;
    return complete;
}
