// The interrupt controller: I_STAT and I_MASK, mirrored into CAUSE bit 10
// (IP2) of the CPU record. Whoever writes I_STAT or I_MASK calls
// irq_update_ip2 afterwards (or irq_refresh_live, which keeps only the
// inline poll's copy of I_STAT & I_MASK != 0 and leaves CAUSE alone).
#pragma once

#include <cstdint>

struct InterruptController {
    uint32_t i_stat;
    uint32_t i_mask;
    uint32_t* cause_ptr;
    uint32_t* sr_ptr;
};
extern InterruptController irq_ctl;

enum IrqLine : uint32_t {
    IRQ_VBLANK = 0,
    IRQ_GPU = 1,
    IRQ_CDROM = 2,
    IRQ_DMA = 3,
    IRQ_TIMER0 = 4,
    IRQ_TIMER1 = 5,
    IRQ_TIMER2 = 6,
    IRQ_SIO = 7,
    IRQ_SPU = 9,
};

// Guest event kinds of the debug layer's event ring.
enum GuestEventKind : uint32_t {
    EV_IRQ_DELIVER = 1,
    EV_IRQ_GATE = 2,
    EV_ISTAT_RAISE = 3,
    EV_ISTAT_CHANGE = 4,
    EV_DMA_KICK = 5,
    EV_DMA_DONE = 6,
    EV_MODE = 7,
    EV_DMA_SCHED = 8,
    EV_ENQ = 9,
    EV_DEQ = 10,
};

void irq_raise(uint32_t line, uint32_t detail = 0);
// The same for callers that pass the line as a plain int (GPU, MDEC).
void irq_raise(int line);
void irq_update_ip2();
void irq_set_cause_pointer(uint32_t* cause);
void irq_set_sr_pointer(uint32_t* sr);
inline uint32_t irq_read_sr() { return irq_ctl.sr_ptr ? *irq_ctl.sr_ptr : 0; }
void irq_reset();   // I_STAT = I_MASK = 0
