/* kestrelix open BIOS: what answers a call the kernel does not implement,
 * and the remaining event call (UnDeliverEvent). */
#include "bios.h"
#include "cdbios.h"

#define RAM32(a) (*(volatile u32 *)(a))

/* Every table entry without a routine leads here through the bios_unimpl_*
 * stubs. The first call of each number is logged; every call answers -1,
 * the failure value of the console's kernel calls. */
int bios_unimplemented_call(u32 fn, u32 table)
{
    u8 *seen = (u8 *)BIOS_UNIMPL_SEEN + (table == 0xA0 ? 0 : table == 0xB0 ? 24 : 56);
    u8 bit = (u8)(1u << (fn & 7u));
    if (!(seen[fn >> 3] & bit)) {
        seen[fn >> 3] |= bit;
        printf("kestrelix: BIOS call %02X:%02X not implemented\n", table, fn);
    }
    return -1;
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
