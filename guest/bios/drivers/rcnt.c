/* kestrelix open BIOS: the root counter calls (B0:02h-06h). A counter is
 * named by its number 0-2 (or as the libraries name it, F2000000h plus the
 * number); 3 stands for VBlank where an interrupt is meant. */
#include "bios.h"

typedef unsigned int u32;

#define RCNT(t, reg) (*(volatile u32 *)(0xBF801100u + (t) * 16u + (reg)))
#define RCNT_VALUE 0
#define RCNT_MODE 4
#define RCNT_TARGET 8
#define I_MASK (*(volatile u32 *)0xBF801074u)

static u32 counter_of(u32 rcnt) { return rcnt & 0xFFFFu; }

/* The interrupt-controller bit of counter t, or VBlank's for 3. */
static u32 irq_bit(u32 t) { return t < 3 ? 0x10u << t : t == 3 ? 1u : 0; }

/* B0:02h SetRCnt(counter, target, flags): the counter stopped, its target
 * set, then its mode: counting up to the target and back to 0, the
 * interrupt repeating; flags bit 4 turns the counter's sync mode on, flags
 * bit 0 clear takes its other clock (dot clock, HBlank, system clock / 8
 * for counters 0, 1, 2) instead of the system clock, flags bit 12 raises
 * the interrupt at the target. Writing the mode restarts the count at 0.
 * 1, or 0 for no such counter. */
int bios_set_rcnt(u32 rcnt, u32 target, u32 flags)
{
    u32 t = counter_of(rcnt);
    if (t > 2)
        return 0;
    u32 mode = 0x48; /* reset at the target, repeated interrupt */
    if (flags & 0x10u)
        mode |= 0x01; /* sync mode */
    if (!(flags & 0x01u))
        mode |= t == 2 ? 0x200 : 0x100;
    if (flags & 0x1000u)
        mode |= 0x10; /* interrupt at the target */
    RCNT(t, RCNT_MODE) = 0;
    RCNT(t, RCNT_TARGET) = target & 0xFFFFu;
    RCNT(t, RCNT_MODE) = mode;
    return 1;
}

/* B0:03h GetRCnt(counter): the current count, or 0 for no such counter. */
int bios_get_rcnt(u32 rcnt)
{
    u32 t = counter_of(rcnt);
    return t > 2 ? 0 : (int)(RCNT(t, RCNT_VALUE) & 0xFFFFu);
}

/* B0:04h StartRCnt(counter) / B0:05h StopRCnt(counter): the counter's
 * interrupt (VBlank's for 3) unmasked / masked; 1, or 0 for no such one. */
int bios_start_rcnt(u32 rcnt)
{
    u32 bit = irq_bit(counter_of(rcnt));
    if (!bit)
        return 0;
    I_MASK = I_MASK | bit;
    return 1;
}

int bios_stop_rcnt(u32 rcnt)
{
    u32 bit = irq_bit(counter_of(rcnt));
    if (!bit)
        return 0;
    I_MASK = I_MASK & ~bit;
    return 1;
}

/* B0:06h ResetRCnt(counter): the count back to 0; 1, or 0. */
int bios_reset_rcnt(u32 rcnt)
{
    u32 t = counter_of(rcnt);
    if (t > 2)
        return 0;
    RCNT(t, RCNT_VALUE) = 0;
    return 1;
}
