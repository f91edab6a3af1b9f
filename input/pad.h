// The controller in console port 1 as the host drives it. Every operation
// that takes a port index acts on port 0 only: setters ignore other ports,
// getters answer the neutral value.
#pragma once

#include <cstdint>

// Power-on reset of the whole serial side (port, controller, card commands).
void pad_ports_reset();
void pad_port_reset_idle();
void pad_set_connected(int port, bool connected);
void pad_connect_port(int port);
void pad_port_defaults(int port);

void pad_set_buttons(int port, uint16_t buttons);
void pad_set_buttons_port1(uint16_t buttons);
void pad_set_axes(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_set_negcon(int port, uint8_t first, uint8_t second, uint8_t third);
void pad_set_analog_state(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_set_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_request_type(int port, int type);
int pad_toggle_analog(int port);
void pad_set_analog_allowed(int port, bool allowed);

uint8_t pad_rumble_values(int port, uint8_t* small, uint8_t* large);
uint8_t pad_jogcon_feedback(int port, uint8_t* cmd, uint8_t* strength);
int pad_connected(int port);
int pad_type(int port);
int pad_mode_locked(int port);
int pad_config_mode(int port);
uint16_t pad_buttons(int port);
uint16_t pad_buttons_raw();
void pad_axes(int port, uint8_t out[4]);
void pad_negcon_values(int port, uint8_t out[3]);

// Press statistics: pressed_mask, press_generation, 16 press counts (72 bytes).
struct PadPressCounters {
    uint32_t pressed_mask;
    uint32_t press_generation;
    uint32_t press_counts[16];
};
static_assert(sizeof(PadPressCounters) == 72);
int pad_press_counters(int port, PadPressCounters* out);

// No other source ever overrides the pad in this system.
int pad_input_override();
