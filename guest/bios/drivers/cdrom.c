/* kestrelix open BIOS: the CD-ROM driver. Commands go through the drive's
 * four ports, responses are taken by polling the interrupt flag (the
 * kernel's own interrupt dispatch leaves line 2 to whoever drives the drive),
 * and sectors come in through DMA channel 3. Also the ISO9660 lookup the
 * file calls and the boot use. */
#include "bios.h"
#include "cdbios.h"

#define CD_PORT(n) (*(volatile u8 *)(0xBF801800u + (n)))
#define DMA_REG(a) (*(volatile u32 *)(a))
#define D3_MADR 0xBF8010B0u
#define D3_BCR 0xBF8010B4u
#define D3_CHCR 0xBF8010B8u
#define DPCR 0xBF8010F0u

/* Polls give up after this many rounds: far beyond the slowest response
 * (ReadTOC's second response, one second of guest time). */
#define CD_POLL_LIMIT 40000000u

static struct cd_state *st(void) { return (struct cd_state *)BIOS_CD_STATE; }

static int wait_flag(void)
{
    CD_PORT(0) = 1;
    for (u32 n = 0; n < CD_POLL_LIMIT; ++n) {
        u32 f = CD_PORT(3) & 7u;
        if (f)
            return (int)f;
    }
    return 0;
}

static void acknowledge(void)
{
    CD_PORT(0) = 1;
    CD_PORT(3) = 0x1F;
}

/* Reads the response bytes of the armed interrupt, then acknowledges it. */
static int take_response(u8 *resp)
{
    int type = wait_flag();
    int n = 0;
    CD_PORT(0) = 0;
    while ((CD_PORT(0) & 0x20) && n < 16) {
        u8 b = CD_PORT(1);
        if (resp)
            resp[n] = b;
        ++n;
    }
    if (resp && n)
        st()->status = resp[0];
    acknowledge();
    return type;
}

/* Issues a command; returns the first response's interrupt type (3 on
 * success, 5 on error, 0 when the drive never answered). */
int cd_command(u8 cmd, const u8 *params, int count, u8 *resp)
{
    for (u32 n = 0; n < CD_POLL_LIMIT && (CD_PORT(0) & 0x80); ++n)
        ;
    /* A second response nobody waited for (Pause's) is cleared first, so
     * it is not taken for this command's answer. */
    CD_PORT(0) = 1;
    if (CD_PORT(3) & 7u)
        acknowledge();
    CD_PORT(0) = 0;
    for (int i = 0; i < count; ++i)
        CD_PORT(2) = params[i];
    CD_PORT(1) = cmd;
    return take_response(resp);
}

/* Waits for the second response of the last command (2 on success). */
int cd_second_response(u8 *resp) { return take_response(resp); }

int cd_init(void)
{
    u8 r[16];
    /* An idle drive shows an empty, not full parameter FIFO; anything else
     * on the bus there is no drive to wait for. */
    CD_PORT(0) = 0;
    if ((CD_PORT(0) & 0x18) != 0x18)
        return 0;
    CD_PORT(0) = 1;
    CD_PORT(2) = 0x1F; /* all interrupt types enabled */
    acknowledge();
    DMA_REG(DPCR) |= 0x8000u; /* DMA channel 3 on */
    if (cd_command(CD_GETSTAT, 0, 0, r) != 3)
        return 0;
    /* A drive shows the shell bit in its first status after power-on (and
     * after the shell was last opened) with the shell closed: only a second
     * status that shows it too means an open shell. */
    if ((r[0] & 0x10) && cd_command(CD_GETSTAT, 0, 0, r) != 3)
        return 0;
    if (r[0] & 0x10)
        return 0; /* shell open: no disc */
    if (cd_command(CD_INIT, 0, 0, r) != 3 || cd_second_response(r) != 2)
        return 0;
    st()->ready = 1;
    return 1;
}

int cd_ready(void) { return st()->ready; }

static u8 bcd(u32 v) { return (u8)(v + (v / 10u) * 6u); }

int cd_seek(u32 lba)
{
    u8 p[3], r[16];
    u32 n = lba + 150u;
    p[0] = bcd(n / 4500u);
    p[1] = bcd(n % 4500u / 75u);
    p[2] = bcd(n % 75u);
    return cd_command(CD_SETLOC, p, 3, r) == 3;
}

/* Reads count 2048-byte sectors from lba into dst (word aligned). */
int cd_read_sectors(u32 lba, u32 count, void *dst)
{
    u8 r[16], mode = 0x80; /* double speed, 2048-byte sectors */
    if (!st()->ready || !count)
        return 0;
    if (cd_command(CD_SETMODE, &mode, 1, r) != 3 || !cd_seek(lba))
        return 0;
    if (cd_command(CD_READN, 0, 0, r) != 3)
        return 0;
    u32 addr = (u32)dst;
    int ok = 1;
    for (u32 i = 0; i < count; ++i) {
        int type = wait_flag();
        if (type != 1) {
            take_response(r);
            ok = 0;
            break;
        }
        CD_PORT(0) = 0;
        CD_PORT(3) = 0x80; /* want data */
        DMA_REG(D3_MADR) = addr & 0x1FFFFFu;
        DMA_REG(D3_BCR) = 512u;
        DMA_REG(D3_CHCR) = 0x11000000u;
        for (u32 n = 0; n < CD_POLL_LIMIT && (DMA_REG(D3_CHCR) & 0x01000000u); ++n)
            ;
        CD_PORT(0) = 0;
        CD_PORT(3) = 0x00;
        take_response(r);
        addr += 2048u;
    }
    /* Stop the stream; the next command drops Pause's second response if
     * it is still due. */
    cd_command(CD_PAUSE, 0, 0, r);
    return ok;
}

/* ---- ISO9660 ---------------------------------------------------------- */

static u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* One path component against a directory record name: case-insensitive,
 * the ";1" version is optional on either side. */
static int name_matches(const char *want, int want_len, const u8 *name, int len)
{
    while (len > 0 && (name[len - 1] == '.' || (len > 2 && name[len - 2] == ';')))
        len -= name[len - 1] == '.' ? 1 : 2;
    while (want_len > 0 && want[want_len - 1] == '.')
        --want_len;
    for (int i = 0; i + 1 < want_len; ++i)
        if (want[i] == ';') {
            want_len = i;
            break;
        }
    if (want_len != len)
        return 0;
    for (int i = 0; i < len; ++i)
        if (upper(want[i]) != upper(name[i]))
            return 0;
    return 1;
}

int iso_root(u32 *lba, u32 *size)
{
    u8 *buf = (u8 *)BIOS_DIR_BUF;
    if (!cd_read_sectors(16, 1, buf))
        return 0;
    if (buf[0] != 1 || buf[1] != 'C' || buf[2] != 'D' || buf[3] != '0' || buf[4] != '0' || buf[5] != '1')
        return 0;
    *lba = le32(buf + 156 + 2);
    *size = le32(buf + 156 + 10);
    return 1;
}

/* Calls visit for every record of the directory; stops when it returns 1. */
int iso_walk(u32 lba, u32 size, int (*visit)(const u8 *rec, void *ctx), void *ctx)
{
    u8 *buf = (u8 *)BIOS_DIR_BUF;
    for (u32 off = 0; off < size; off += 2048u) {
        if (!cd_read_sectors(lba + off / 2048u, 1, buf))
            return 0;
        for (u32 p = 0; p < 2048u && buf[p] != 0;) {
            u32 len = buf[p];
            if (len < 34 || p + len > 2048u)
                break;
            if (visit(buf + p, ctx))
                return 1;
            p += len;
        }
    }
    return 0;
}

struct find_ctx {
    const char *name;
    int len;
    u32 lba, size, dir;
};

static int find_visit(const u8 *rec, void *c)
{
    struct find_ctx *f = c;
    if (rec[32] == 1 && (rec[33] == 0 || rec[33] == 1))
        return 0; /* "." and ".." */
    if (!name_matches(f->name, f->len, rec + 33, rec[32]))
        return 0;
    f->lba = le32(rec + 2);
    f->size = le32(rec + 10);
    f->dir = (rec[25] & 2) != 0;
    return 1;
}

/* Looks a path ("\\DIR\\FILE.EXT;1", either slash) up from the root: a
 * file, or with want_dir a folder. */
static int iso_lookup(const char *path, int want_dir, u32 *lba, u32 *size)
{
    u32 dl, ds;
    if (!iso_root(&dl, &ds))
        return 0;
    while (*path == '\\' || *path == '/')
        ++path;
    if (!*path && want_dir) {
        *lba = dl;
        *size = ds;
        return 1;
    }
    while (*path) {
        int n = 0;
        while (path[n] && path[n] != '\\' && path[n] != '/')
            ++n;
        struct find_ctx f = {path, n, 0, 0, 0};
        if (!iso_walk(dl, ds, find_visit, &f))
            return 0;
        path += n;
        while (*path == '\\' || *path == '/')
            ++path;
        if (*path && !f.dir)
            return 0;
        dl = f.lba;
        ds = f.size;
        if (!*path) {
            if ((int)f.dir != want_dir)
                return 0;
            *lba = dl;
            *size = ds;
            return 1;
        }
    }
    return 0;
}

int iso_find(const char *path, u32 *lba, u32 *size) { return iso_lookup(path, 0, lba, size); }
int bios_find_folder(const char *path, u32 *lba, u32 *size) { return iso_lookup(path, 1, lba, size); }

/* Reads len bytes at byte offset pos of a file starting at lba into dst:
 * whole aligned sectors straight into place, the ragged ends through the
 * sector buffer. */
int cd_read_bytes(u32 lba, u32 pos, void *dst, u32 len)
{
    u8 *d = dst, *buf = (u8 *)BIOS_SECTOR_BUF;
    while (len) {
        u32 sector = lba + pos / 2048u, at = pos % 2048u;
        if (at == 0 && len >= 2048u && ((u32)d & 3u) == 0) {
            u32 whole = len / 2048u;
            if (!cd_read_sectors(sector, whole, d))
                return 0;
            d += whole * 2048u;
            pos += whole * 2048u;
            len -= whole * 2048u;
            continue;
        }
        if (!cd_read_sectors(sector, 1, buf))
            return 0;
        u32 n = 2048u - at;
        if (n > len)
            n = len;
        memcpy(d, buf + at, n);
        d += n;
        pos += n;
        len -= n;
    }
    return 1;
}

u8 cd_last_status(void) { return st()->status; }
