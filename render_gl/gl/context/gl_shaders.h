// GLSL 330 sources of the renderer's built-in programs.
#pragma once

// Declares shared shader text whose pointers and characters are both const. A namespace-scope
// const has internal linkage in C++, so the defining source must see these extern declarations, or
// repeat extern, for other files to link.
extern const char* const kGlPresentVs;
extern const char* const kGlPresentFs;
extern const char* const kGlPresentBlendFs;
extern const char* const kGlGeoVs;
extern const char* const kGlGeoFs;
extern const char* const kGlTexVs;
extern const char* const kGlTexFs;
extern const char* const kGlCopyVs;
extern const char* const kGlCopyWideVs;
extern const char* const kGlCopyFs;
extern const char* const kGlFullscreenVs;
extern const char* const kGlPackFs;
extern const char* const kGlStencilMarkFs;
extern const char* const kGlWideLocalCopyVs;
extern const char* const kGlWideLocalCopyFs;
