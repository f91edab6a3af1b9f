// The N64 runner's input.cfg as the launcher edits it: a keyboard table and
// a pad table shared by every gamepad, two binding slots per N64 input.
// Per-pad layouts live in input.ini beside it (the N64 pad-bind store).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kN64Inputs = 18;
constexpr int kN64DeviceKeyboard = 0;
constexpr int kN64DevicePad = 1;
// Binding kinds.
enum : uint32_t { kN64None, kN64Key, kN64Button, kN64AxisPos, kN64AxisNeg, kN64JoyButton, kN64JoyAxisPos, kN64JoyAxisNeg };

// path null: "input.cfg".
void n64_input_cfg_load(const char* path);
void n64_binding_get(const char* path, int device, int input, int slot, uint32_t* kind, int32_t* value);
void n64_binding_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t value);
void n64_bindings_reset(const char* path, int device);
void write_n64_input_cfg(const char* path);
void n64_binding_label(uint32_t kind, int32_t value, char* out, size_t out_size);
// Slot 0 of the shared pad table from a captured gamepad input (kind 1
// button, 2 axis), rewriting the file.
void n64_mirror_pad_binding(const char* path, int input, int kind, int index, int direction);
// input.ini beside the bindings path.
void n64_input_ini_path(const char* bindings_path, char* out, size_t out_size);
