#pragma once
// A fixed 64-hex-digit text that names this build: the SHA-256 of the
// source tree's commit and configuration, compiled in by CMake.
const char* kx_build_identity();
// The product version ("0.1.0").
const char* kx_build_version();
