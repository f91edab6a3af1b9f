/* Checks of a measured value against the console's for programs that print
 * a table of them and a verdict line: each prints "<what> as on the console"
 * or "<what> off: <seen> instead of <expect>" and counts what differs in
 * kx_faults. */
#ifndef KX_CHECK_H
#define KX_CHECK_H

#include "kx_guest.h"

static int kx_faults;

/* Within slack either way of the console's value. */
static __attribute__((unused)) void kx_check_near(const char *what, u32 seen, u32 expect, u32 slack)
{
    kx_puts(what);
    if (seen + slack >= expect && seen <= expect + slack) {
        kx_puts(" as on the console\n");
        return;
    }
    ++kx_faults;
    kx_puts(" off: ");
    kx_put_hex(seen);
    kx_puts(" instead of ");
    kx_put_hex(expect);
    kx_putchar('\n');
}

static __attribute__((unused)) void kx_check(const char *what, u32 seen, u32 expect)
{
    kx_check_near(what, seen, expect, 0);
}

#endif
