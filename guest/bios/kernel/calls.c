/* kestrelix open BIOS: what answers a call the kernel does not implement,
 * the kernel's own answer to an exception it cannot resolve, and the
 * remaining event call (UnDeliverEvent). */
#include "bios.h"
#include "cdbios.h"

#define RAM32(a) (*(volatile u32 *)(a))

/* Calls whose answer is 1 for success and 0 for failure (loading and
 * starting executables, the asynchronous CD calls, the memory-card file
 * operations); every other call fails with -1. */
static int fails_with_zero(u32 fn, u32 table)
{
    static const u8 a0[] = {0x42, 0x43, 0x78, 0x7C, 0x7E, 0x81};
    static const u8 b0[] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x4E, 0x4F};
    const u8 *list = table == 0xA0 ? a0 : b0;
    u32 n = table == 0xA0 ? sizeof a0 : table == 0xB0 ? sizeof b0 : 0;
    for (u32 i = 0; i < n; ++i)
        if (list[i] == fn)
            return 1;
    return 0;
}

/* Every table entry without a routine leads here through the bios_unimpl_*
 * stubs. The first call of each number is logged; every call answers the
 * console's failure value for it. */
int bios_unimplemented_call(u32 fn, u32 table)
{
    u8 *seen = (u8 *)BIOS_UNIMPL_SEEN + (table == 0xA0 ? 0 : table == 0xB0 ? 24 : 56);
    u8 bit = (u8)(1u << (fn & 7u));
    if (!(seen[fn >> 3] & bit)) {
        seen[fn >> 3] |= bit;
        bios_note("kestrelix: BIOS call %02X:%02X not implemented", table, fn);
    }
    return fails_with_zero(fn, table) ? 0 : -1;
}

void bios_unresolved_exit(void) __attribute__((noreturn));

/* A0:40h SystemErrorUnresolvedException, the kernel's own entry: names the
 * exception and the PC it stopped (the exception entry saved both in the
 * running thread's TCB) and ends the run with status 1 (reset.S). */
void bios_unresolved_exception(void)
{
    u32 process = RAM32(BIOS_PROCESS_PTR) ? RAM32(BIOS_PROCESS_PTR) : BIOS_PROCESS;
    u32 tcb = RAM32(process) ? RAM32(process) : BIOS_TCBS;
    bios_note("kestrelix open BIOS: unhandled exception, cause %08x at %08x", RAM32(tcb + TCB_CAUSE),
              RAM32(tcb + TCB_EPC));
    bios_unresolved_exit();
}

/* B0:20h UnDeliverEvent(class, specifier): events of that class and
 * specifier that were marked ready (not callbacks) go back to enabled. */
int bios_undeliver_event(u32 cls, u32 specifier)
{
    for (u32 i = 0; i < BIOS_MAX_EVENTS; ++i) {
        u32 e = BIOS_EVCBS + i * EVCB_SIZE;
        if (RAM32(e + EVCB_STATUS) == EV_READY && RAM32(e + EVCB_MODE) == EV_MODE_READY &&
            RAM32(e + EVCB_CLASS) == cls && RAM32(e + EVCB_SPEC) == specifier)
            RAM32(e + EVCB_STATUS) = EV_ENABLED;
    }
    return 0;
}
