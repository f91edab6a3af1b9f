/* kestrelix open BIOS: the interrupt chains programs add handlers to
 * (SysEnqIntRP / SysDeqIntRP), the custom exit from the exception handler
 * that libraries install to run their own interrupt dispatch
 * (SetCustomExitFromException), and which root-counter interrupts the
 * kernel acknowledges itself (ChangeClearRCnt). */
#include "bios.h"

typedef unsigned int u32;

#define RAM32(a) (*(volatile u32 *)(a))

/* A chain element, as programs lay it out: next element, second function,
 * first function, one spare word. */
struct int_rp {
    struct int_rp *next;
    u32 (*func2)(u32);
    u32 (*func1)(void);
    u32 spare;
};

static struct int_rp **chain_head(u32 priority)
{
    return (struct int_rp **)(BIOS_INT_CHAINS + 4 * priority);
}

/* C0:02h SysEnqIntRP(priority, element): the element is called first at
 * the next interrupt of that priority's chain. */
int bios_enq_int_rp(u32 priority, struct int_rp *e)
{
    if (priority > 3 || !e)
        return 0;
    e->next = *chain_head(priority);
    *chain_head(priority) = e;
    return 1;
}

/* C0:03h SysDeqIntRP(priority, element). */
int bios_deq_int_rp(u32 priority, struct int_rp *e)
{
    if (priority > 3 || !e)
        return 0;
    for (struct int_rp **p = chain_head(priority); *p; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            e->next = 0;
            return 1;
        }
    }
    return 0;
}

int bios_int_chains_empty(void)
{
    for (u32 n = 0; n < 4; ++n)
        if (*chain_head(n))
            return 0;
    return 1;
}

/* Runs the chains, priority 0 first: each element's first function says
 * whether its source is pending; a non-zero answer is handed to the second. */
void bios_run_int_chains(void)
{
    for (u32 n = 0; n < 4; ++n) {
        struct int_rp *e = *chain_head(n);
        while (e) {
            struct int_rp *next = e->next; /* the functions may dequeue e */
            if (e->func1) {
                u32 v = e->func1();
                if (v && e->func2)
                    e->func2(v);
            }
            e = next;
        }
    }
}

/* B0:19h SetCustomExitFromException(buffer): after the kernel's interrupt
 * work the handler resumes from the buffer (ra, sp, fp, s0-s7, gp, as
 * setjmp saves them) instead of returning to the interrupted code; that code
 * returns through ReturnFromException. */
void bios_set_custom_exit(u32 buffer)
{
    RAM32(BIOS_CUSTOM_EXIT) = buffer;
}

/* B0:18h SetDefaultExitFromException. */
void bios_set_default_exit(void)
{
    RAM32(BIOS_CUSTOM_EXIT) = 0;
}

/* C0:0Ah ChangeClearRCnt(counter, flag): whether the kernel acknowledges
 * root counter 0-2 or VBlank (3) when it delivers its event; returns the
 * previous setting. */
int bios_change_clear_rcnt(u32 t, u32 flag)
{
    if (t > 3)
        return 0;
    u32 bits = RAM32(BIOS_CLEAR_RCNT);
    int old = (int)((bits >> t) & 1u);
    bits = flag ? (bits | (1u << t)) : (bits & ~(1u << t));
    RAM32(BIOS_CLEAR_RCNT) = bits;
    return old;
}

void bios_int_chains_init(void)
{
    for (u32 n = 0; n < 4; ++n)
        *chain_head(n) = 0;
    RAM32(BIOS_CUSTOM_EXIT) = 0;
    RAM32(BIOS_CLEAR_RCNT) = 0xF;
}
