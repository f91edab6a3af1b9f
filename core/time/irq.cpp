/*
 * Keeps the interrupt request and mask words and recomputes CAUSE bit 10 from them after each
 * change made here.
 */
#include "core/time/irq.h"

#include "core/exc/exceptions.h"
#include "core/hooks/debug_hooks.h"
#include "core/neighbours.h"

InterruptController irq_ctl{};

void irq_update_ip2() {
    irq_refresh_live();
    if (!irq_ctl.cause_ptr) return;
    // A level, not a latch: i_stat 0x5 with i_mask 0x2 shares no bit, so IP2 drops.
    if (irq_ctl.i_stat & irq_ctl.i_mask & 0x7FFu)
        *irq_ctl.cause_ptr |= 0x400u;
    else
        *irq_ctl.cause_ptr &= ~0x400u;
}

void irq_raise(uint32_t line, uint32_t detail) {
    irq_ctl.i_stat |= 1u << line;
    irq_update_ip2();
    machine_devtrace_record(line, detail);
}

void irq_raise(int line) { irq_raise(static_cast<uint32_t>(line), 0); }

void irq_set_cause_pointer(uint32_t* cause) {
    irq_ctl.cause_ptr = cause;
    // Requests raised while no pointer was set reach CAUSE here.
    irq_update_ip2();
}

void irq_set_sr_pointer(uint32_t* sr) { irq_ctl.sr_ptr = sr; }


void irq_reset() {
    irq_ctl.i_stat = 0;
    irq_ctl.i_mask = 0;
    irq_update_ip2();
}
