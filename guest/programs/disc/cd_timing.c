/* The drive's position reports and its times against a console's, on the
 * disc put in after power-on, timed with root counter 2 on the system clock
 * and each response polled:
 * - GetlocL before any sector was read since the reset, before and after
 *   Init and after Reset (1Ch): INT5, 03h 80h;
 * - GetlocP after a SeekL to 00:02:16 (track 01 index 01, 00:00:11 into the
 *   track, 00:02:11 on the disc) and after Init, where the head rests in the
 *   pregap (index 00, 00:00:07 before INDEX 01, 00:01:67 on the disc; once a
 *   sector was read GetlocL gives the last header Init read on its way,
 *   00:01:72);
 * - the first response of a command, which a console gives 24k to 182k
 *   cycles after it, 46k-58k on average by command;
 * - Init's second response, about 476k cycles after its first;
 * - the data sector period, 446.1k cycles at single speed and 222.2k at
 *   double speed, and Pause's second response while reading, 1007k-1046k
 *   cycles after its first at either speed.
 * The times are printed as a verdict against the console's figure, the
 * figure itself when it is off. */
#include "cd_ports.h"

#define REG(a) (*(volatile u32 *)(a))
#define T2_VALUE REG(0x1F801120)
#define T2_MODE REG(0x1F801124)

/* The system clock counted on past the counter's 16 bits: called at least
 * every 65536 cycles. */
static u32 clock_last, clock_total;
static u32 clock_now(void)
{
    u32 t = T2_VALUE & 0xFFFF;
    clock_total += (t - clock_last) & 0xFFFF;
    clock_last = t;
    return clock_total;
}

/* The next response's type (0 when none came within `limit` cycles), left
 * unacknowledged; *took: the cycles waited. */
static u32 wait_flag(u32 limit, u32 *took)
{
    u32 t0 = clock_now(), f = 0, t = t0;
    CD_INDEX = 1;
    while (t - t0 < limit && (f = CD_3 & 7) == 0)
        t = clock_now();
    if (took)
        *took = clock_now() - t0;
    return f;
}

/* The response's bytes into resp, then acknowledged. */
static void take_response(void)
{
    read_response();
    CD_INDEX = 1;
    CD_3 = 0x1F;
}

/* A command and its first response (within two seconds); *took: the cycles
 * from the command to the response. */
static u32 ask_timed(u8 cmd, const u8 *params, u32 n, u32 *took)
{
    command(cmd, params, n);
    u32 type = wait_flag(70000000, took);
    take_response();
    return type;
}

static u32 ask(u8 cmd, const u8 *params, u32 n) { return ask_timed(cmd, params, n, 0); }

static void ask_show(const char *what, u8 cmd)
{
    u32 type = ask(cmd, 0, 0);
    show(what, type);
}

/* The second response: its type, the cycles since the first. */
static u32 second(u32 *took)
{
    u32 type = wait_flag(70000000, took);
    take_response();
    return type;
}

static void verdict(const char *what, u32 seen, u32 low, u32 high)
{
    kx_puts(what);
    if (seen >= low && seen <= high) {
        kx_puts(" as on the console\n");
        return;
    }
    kx_puts(" off: ");
    kx_put_dec((s32)seen);
    kx_putchar('\n');
}

static void setloc(u8 m, u8 s, u8 f)
{
    const u8 loc[3] = {m, s, f};
    ask(0x02, loc, 3);
}

static void setmode(u8 mode) { ask(0x0E, &mode, 1); }

/* Init, both responses; its second's delay. */
static u32 init(void)
{
    u32 took;
    ask(0x0A, 0, 0);
    second(&took);
    return took;
}

/* The first responses of commands that leave the drive as it is, in turns,
 * `rounds` of each: sent as soon as the last response came, or after a wait
 * of 0 to 131071 cycles that a fixed sequence picks, the way a program
 * doing other work sends them. Each command's average against the
 * console's 46k-58k; over all of those sent at any moment the quickest and
 * the slowest within the console's 24k-182k, some 40k apart at least. */
#define QUERIES 5
static const u8 queries[QUERIES] = {0x01, 0x0C, 0x0F, 0x11, 0x13};
static const char *const query_names[QUERIES] = {"GetStat", "Demute", "GetParam", "GetlocP", "GetTN"};

static void acknowledge_times(const char *how, u32 rounds, int spaced)
{
    u32 sum[QUERIES], least = 0xFFFFFFFFu, most = 0, seed = 12345;
    for (u32 q = 0; q < QUERIES; ++q)
        sum[q] = 0;
    for (u32 r = 0; r < rounds; ++r) {
        for (u32 q = 0; q < QUERIES; ++q) {
            if (spaced) {
                seed = seed * 1103515245u + 12345u;
                u32 wait = (seed >> 8) & 0x1FFFF, t0 = clock_now();
                while (clock_now() - t0 < wait) {
                }
            }
            u32 took;
            ask_timed(queries[q], 0, 0, &took);
            sum[q] += took;
            if (took < least)
                least = took;
            if (took > most)
                most = took;
        }
    }
    for (u32 q = 0; q < QUERIES; ++q) {
        kx_puts(query_names[q]);
        kx_puts("'s first response ");
        kx_puts(how);
        verdict(", on average,", sum[q] / rounds, 46000, 58000);
    }
    if (!spaced)
        return;
    kx_puts("first responses ");
    kx_puts(how);
    kx_puts(most - least >= 40000 && least >= 23000 && most <= 183000 ? ": spread within the console's\n"
                                                                     : ": spread unlike the console's\n");
}

/* ReadN at the mode's speed from 00:02:16: the average of `n` sector
 * periods, then Pause's first and second responses. */
static void read_and_pause(const char *speed, u8 mode, u32 period)
{
    u32 took, total = 0;
    setmode(mode);
    setloc(0x00, 0x02, 0x16);
    ask(0x06, 0, 0);
    wait_flag(70000000, 0);
    take_response();
    for (u32 i = 0; i < 16; ++i) {
        wait_flag(70000000, &took);
        take_response();
        total += took;
    }
    kx_puts(speed);
    verdict(" sector period", total / 16, period - 300, period + 300);
    u32 type = ask(0x09, 0, 0);
    u32 done = second(&took);
    kx_puts(speed);
    kx_puts(" Pause: int");
    kx_put_dec((s32)type);
    kx_puts(", int");
    kx_put_dec((s32)done);
    kx_putchar('\n');
    kx_puts(speed);
    verdict(" Pause's second response", took, 1007000, 1046000);
}

int main(void)
{
    T2_MODE = 0; /* system clock */
    clock_last = T2_VALUE & 0xFFFF;
    CD_INDEX = 1;
    CD_2 = 0x1F; /* every response type enabled */

    /* The disc goes in after power-on: the shell's report, if the BIOS left
     * it, then GetStat until the shell is shut. */
    if (wait_flag(200000, 0))
        take_response();
    u32 tries = 0;
    do
        ask(0x01, 0, 0);
    while ((resp[0] & 0x12) != 0x02 && ++tries < 5000);
    kx_puts(tries < 5000 ? "disc in, spinning\n" : "no disc\n");

    ask_show("GetlocL before any sector", 0x10);
    verdict("Init's second response", init(), 476000 - 476000 / 20, 476000 + 476000 / 20);
    ask_show("GetlocL after Init, before any sector", 0x10);
    ask_show("GetlocP after Init, before any sector", 0x11);

    setloc(0x00, 0x02, 0x16);
    ask(0x15, 0, 0);
    second(0);
    ask_show("GetlocP after SeekL to 00:02:16", 0x11);
    init();
    ask_show("GetlocL after Init", 0x10);
    ask_show("GetlocP after Init", 0x11);

    acknowledge_times("sent at once", 8, 0);
    acknowledge_times("sent at any moment", 24, 1);

    read_and_pause("single speed", 0x00, 446100);
    read_and_pause("double speed", 0x80, 222200);

    /* Reset: the controller restarts (an eighth of a second, the busy bit
     * set) and has read no header since. */
    ask(0x1C, 0, 0);
    CD_INDEX = 0;
    while (CD_INDEX & 0x80) {
    }
    init();
    ask_show("GetlocL after Reset and Init", 0x10);
    kx_puts("cd timing done\n");
    return 0;
}
