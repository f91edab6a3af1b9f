/* kestrelix open BIOS: the "cdrom:" device behind the file calls (open,
 * lseek, read, close, firstfile, nextfile), the A0 CD calls, loading and
 * starting a PS-X EXE from the disc (Load, LoadExec) and booting the disc
 * through SYSTEM.CNF. */
#include "bios.h"
#include "cdbios.h"

#define A0(n, f) (*(volatile u32 *)(BIOS_A0_TABLE + 4 * (n)) = (u32)(f))
#define B0(n, f) (*(volatile u32 *)(BIOS_B0_TABLE + 4 * (n)) = (u32)(f))

static struct cd_state *st(void) { return (struct cd_state *)BIOS_CD_STATE; }
static struct cd_fd *fds(void) { return (struct cd_fd *)BIOS_FDS; }

int bios_file_error(int err)
{
    st()->errno_value = (u32)err;
    return -1;
}

static int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* The path after a "cdrom:" device name, or 0 for any other device. */
static const char *cdrom_path(const char *name)
{
    static const char dev[] = "cdrom:";
    if (!name)
        return 0;
    for (int i = 0; i < 6; ++i)
        if (lower(name[i]) != dev[i])
            return 0;
    return name + 6;
}

/* ---- file calls --------------------------------------------------------- */

/* The kernel opens the tty as standard input and output before anything
 * else runs, so descriptors 0 and 1 are taken and a program's first open()
 * answers 2. */
void bios_files_init(void)
{
    memset(fds(), 0, BIOS_MAX_FDS * sizeof(struct cd_fd));
    fds()[0].in_use = FD_TTY;
    fds()[1].in_use = FD_TTY;
}

/* A0:00h / B0:32h open(name, mode): a descriptor, or -1. On a disc the
 * mode is not looked at; on a card (cardfile.c) FCREAT makes the file. */
int bios_open(const char *name, u32 mode)
{
    const char *path = cdrom_path(name), *file;
    int port = bios_card_port(name, &file);
    int i = 0;
    while (i < BIOS_MAX_FDS && fds()[i].in_use)
        ++i;
    if (!path && port < 0)
        return bios_file_error(ENOENT);
    if (i == BIOS_MAX_FDS)
        return bios_file_error(EMFILE);
    struct cd_fd *f = &fds()[i];
    if (port >= 0) {
        if (bios_card_open((u32)port, file, mode, f) < 0)
            return -1;
    } else {
        if (!cd_ready() && !cd_init())
            return bios_file_error(EIO);
        u32 lba, size;
        if (!iso_find(path, &lba, &size))
            return bios_file_error(ENOENT);
        f->in_use = FD_DISC;
        f->lba = lba;
        f->size = size;
        f->pos = 0;
    }
    st()->errno_value = 0;
    return i;
}

static struct cd_fd *fd_of(int fd)
{
    if (fd < 0 || fd >= BIOS_MAX_FDS || !fds()[fd].in_use)
        return 0;
    return &fds()[fd];
}

/* A0:01h / B0:33h lseek(fd, offset, whence): 0 from the start, 1 from the
 * current position (the console's kernel has no seek from the end). */
int bios_lseek(int fd, s32 offset, int whence)
{
    struct cd_fd *f = fd_of(fd);
    if (!f)
        return bios_file_error(EBADF);
    s32 base = whence == 0 ? 0 : whence == 1 ? (s32)f->pos : -1;
    if (base < 0 || base + offset < 0)
        return bios_file_error(EINVAL);
    f->pos = (u32)(base + offset);
    return (int)f->pos;
}

/* A0:02h / B0:34h read(fd, dst, length): the bytes read (fewer at the end
 * of the file), or -1. */
int bios_read(int fd, void *dst, s32 length)
{
    struct cd_fd *f = fd_of(fd);
    if (!f)
        return bios_file_error(EBADF);
    if (f->in_use == FD_CARD)
        return bios_card_rw(f, dst, length, 0);
    if (length < 0 || !dst)
        return bios_file_error(EINVAL);
    if (f->in_use == FD_TTY)
        return 0; /* no terminal attached: input is at its end, as getchar */
    u32 n = (u32)length;
    if (f->pos >= f->size)
        return 0;
    if (n > f->size - f->pos)
        n = f->size - f->pos;
    if (!cd_read_bytes(f->lba, f->pos, dst, n))
        return bios_file_error(EIO);
    f->pos += n;
    return (int)n;
}

/* A0:03h / B0:35h write(fd, src, length): on a card file, the bytes
 * written, or -1; the disc is read-only. What is written to the tty
 * (descriptors 0 and 1 unless closed) goes to the console. */
int bios_write(int fd, const void *src, s32 length)
{
    struct cd_fd *f = fd_of(fd);
    if (f && f->in_use == FD_CARD)
        return bios_card_rw(f, (u8 *)src, length, 1);
    if (f && f->in_use == FD_TTY && src && length >= 0) {
        for (s32 i = 0; i < length; ++i)
            putchar(((const u8 *)src)[i]);
        return length;
    }
    return bios_file_error(f ? EINVAL : EBADF);
}

/* A0:04h / B0:36h close(fd): the descriptor, or -1. */
int bios_close(int fd)
{
    struct cd_fd *f = fd_of(fd);
    if (!f)
        return bios_file_error(EBADF);
    f->in_use = 0;
    return fd;
}

/* B0:54h _get_errno, B0:55h _get_error(fd). */
int bios_get_errno(void) { return (int)st()->errno_value; }
int bios_get_error(int fd) { return fd_of(fd) ? (int)st()->errno_value : EBADF; }

/* ---- firstfile / nextfile ------------------------------------------------ */

/* '?' matches one character, '*' any run; the version suffix is not part
 * of the name. */
int bios_glob(const char *p, const char *s, int slen)
{
    if (!*p)
        return slen == 0;
    if (*p == '*')
        return bios_glob(p + 1, s, slen) || (slen > 0 && bios_glob(p, s + 1, slen - 1));
    if (slen == 0)
        return 0;
    if (*p != '?' && upper(*p) != upper(*s))
        return 0;
    return bios_glob(p + 1, s + 1, slen - 1);
}

struct list_ctx {
    struct bios_dirent *out;
    u32 index, skip;
};

static int list_visit(const u8 *rec, void *c)
{
    struct list_ctx *l = c;
    int len = rec[32];
    if (len == 1 && (rec[33] == 0 || rec[33] == 1))
        return 0;
    if (rec[25] & 2)
        return 0; /* folders are not listed */
    if (l->index++ < l->skip)
        return 0;
    int base = len;
    for (int i = 0; i < len; ++i)
        if (rec[33 + i] == ';')
            base = i;
    if (!bios_glob(st()->pattern, (const char *)rec + 33, base))
        return 0;
    struct bios_dirent *d = l->out;
    memset(d, 0, sizeof *d);
    for (int i = 0; i < len && i < 19; ++i)
        d->name[i] = (char)rec[33 + i];
    d->size = rec[10] | (rec[11] << 8) | (rec[12] << 16) | ((u32)rec[13] << 24);
    d->head = rec[2] | (rec[3] << 8) | (rec[4] << 16) | ((u32)rec[5] << 24);
    st()->list_next = l->index;
    return 1;
}

static struct bios_dirent *list_next(struct bios_dirent *out)
{
    struct list_ctx l = {out, 0, st()->list_next};
    if (!out || !iso_walk(st()->list_lba, st()->list_size, list_visit, &l)) {
        st()->list_lba = 0;
        return 0;
    }
    return out;
}

/* B0:42h firstfile(pattern, dirent): the first matching file of the
 * pattern's folder (or card), or 0. */
struct bios_dirent *bios_firstfile(const char *pattern, struct bios_dirent *out)
{
    const char *path = cdrom_path(pattern), *file;
    int port = bios_card_port(pattern, &file);
    st()->list_lba = 0;
    st()->list_card = 0;
    if (port >= 0 && out)
        return bios_card_firstfile((u32)port, file, out);
    if (!path || !out || (!cd_ready() && !cd_init()))
        return 0;
    while (*path == '\\' || *path == '/')
        ++path;
    int cut = -1;
    for (int i = 0; path[i]; ++i)
        if (path[i] == '\\' || path[i] == '/')
            cut = i;
    u32 lba, size;
    if (!iso_root(&lba, &size))
        return 0;
    if (cut >= 0) {
        /* The folder part is looked up as a path of folders. */
        char folder[64];
        if (cut >= (int)sizeof folder)
            return 0;
        memcpy(folder, path, (size_t)cut);
        folder[cut] = 0;
        if (!bios_find_folder(folder, &lba, &size))
            return 0;
    }
    const char *name = path + cut + 1;
    int n = 0;
    while (name[n] && name[n] != ';' && n < (int)sizeof st()->pattern - 1) {
        st()->pattern[n] = name[n];
        ++n;
    }
    st()->pattern[n] = 0;
    st()->list_lba = lba;
    st()->list_size = size;
    st()->list_next = 0;
    return list_next(out);
}

/* B0:43h nextfile(dirent): the next match of the last firstfile, or 0. */
struct bios_dirent *bios_nextfile(struct bios_dirent *out)
{
    if (st()->list_card && out)
        return bios_card_nextfile(out);
    if (!st()->list_lba || !out)
        return 0;
    return list_next(out);
}

/* ---- A0 CD calls ---------------------------------------------------------- */

/* A0:A4h CdGetLbn(name): the file's first sector, or -1. */
int bios_cd_get_lbn(const char *name)
{
    const char *path = cdrom_path(name);
    u32 lba, size;
    if (!path)
        path = name;
    if (!path || (!cd_ready() && !cd_init()) || !iso_find(path, &lba, &size))
        return -1;
    return (int)lba;
}

/* A0:A5h CdReadSector(count, sector, buffer): count, or -1. */
int bios_cd_read_sector(int count, u32 sector, void *buffer)
{
    if (count <= 0 || !buffer || (!cd_ready() && !cd_init()))
        return -1;
    return cd_read_bytes(sector, 0, buffer, (u32)count * 2048u) ? count : -1;
}

/* A0:A6h CdGetStatus(): the drive's status byte, or -1. */
int bios_cd_get_status(void)
{
    u8 r[16];
    return cd_command(CD_GETSTAT, 0, 0, r) == 3 ? r[0] : -1;
}

/* A0:71h / A0:54h CdInit(): 1 once the drive answered Init with a disc. */
int bios_cd_init(void) { return cd_init(); }

/* A0:72h / A0:56h CdRemove(): the kernel lets go of the drive; the next
 * disc call initialises it again. */
int bios_cd_remove(void)
{
    st()->ready = 0;
    return 1;
}

/* A0:78h CdAsyncSeekL(msf): SetLoc to the three BCD bytes, then SeekL. The
 * kernel waits for the seek to complete before returning 1 (0 on error). */
int bios_cd_seekl(const u8 *msf)
{
    u8 r[16];
    if (!msf || cd_command(CD_SETLOC, msf, 3, r) != 3)
        return 0;
    u32 m = (msf[0] >> 4) * 10u + (msf[0] & 15u), s = (msf[1] >> 4) * 10u + (msf[1] & 15u),
        f = (msf[2] >> 4) * 10u + (msf[2] & 15u);
    st()->seek_lba = m * 4500u + s * 75u + f - 150u;
    if (cd_command(CD_SEEKL, 0, 0, r) != 3)
        return 0;
    return cd_second_response(r) == 2;
}

/* A0:7Ch CdAsyncGetStatus(dst): the status byte into dst; 1, or 0. */
int bios_cd_async_get_status(u8 *dst)
{
    int s = bios_cd_get_status();
    if (s < 0 || !dst)
        return 0;
    *dst = (u8)s;
    return 1;
}

/* A0:7Eh CdAsyncReadSector(count, dst, mode): count 2048-byte sectors from
 * the last seek target; completes before returning 1 (0 on error). */
int bios_cd_async_read_sector(u32 count, void *dst, u32 mode)
{
    (void)mode;
    if (!dst || !count || !cd_read_bytes(st()->seek_lba, 0, dst, count * 2048u))
        return 0;
    st()->seek_lba += count;
    return 1;
}

/* A0:81h CdAsyncSetMode(mode): 1, or 0. */
int bios_cd_set_mode(u32 mode)
{
    u8 m = (u8)mode, r[16];
    return cd_command(CD_SETMODE, &m, 1, r) == 3;
}

/* ---- executables -------------------------------------------------------- */

/* The part of a PS-X EXE header that Load fills and Exec reads. */
struct exec_info {
    u32 pc, gp, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    u32 sp, fp, gp0, ret, base;
};

static int report(const char *file, const char *why)
{
    bios_note("kestrelix open BIOS: %s: %s", file, why);
    return 0;
}

/* An entry point the CPU could not fetch from: starting there would only
 * end in an address error. */
int bios_entry_ok(const char *name, u32 pc)
{
    if (pc & 3u) {
        bios_note("kestrelix open BIOS: %s: entry point %08x is not word-aligned", name, pc);
        return 0;
    }
    return 1;
}

/* Reads the header and the text of an EXE into place; 0 with a message
 * naming the file on any fault. */
static int load_exe(const char *name, struct exec_info *info)
{
    const char *path = cdrom_path(name);
    u32 lba, size;
    u8 *h = (u8 *)BIOS_SECTOR_BUF;
    if (!path)
        return report(name, "not a cdrom: file");
    if (!cd_ready() && !cd_init())
        return report(name, "no disc in the drive");
    if (!iso_find(path, &lba, &size))
        return report(name, "not found on the disc");
    if (size < 2048u || !cd_read_sectors(lba, 1, h))
        return report(name, "cannot read the executable's header");
    if (memcmp(h, "PS-X EXE", 8) != 0)
        return report(name, "damaged header (no PS-X EXE signature)");
    memcpy(info, h + 0x10, sizeof *info);
    u32 start = info->t_addr & 0x1FFFFFFFu, len = info->t_size;
    if (len == 0 || start < (BIOS_USER_RAM & 0x1FFFFFFFu) || start > (BIOS_RAM_END & 0x1FFFFFFFu) ||
        len > (BIOS_RAM_END & 0x1FFFFFFFu) - start)
        return report(name, "load range does not fit RAM");
    if (size - 2048u < len)
        return report(name, "file is shorter than its header's text size");
    if (!cd_read_bytes(lba, 2048u, (void *)(0x80000000u | start), len))
        return report(name, "unreadable sector");
    if (info->b_size)
        memset((void *)info->b_addr, 0, info->b_size);
    return 1;
}

/* A0:42h Load(name, info): 1 with the header in info and the text in
 * place, or 0. */
int bios_load(const char *name, struct exec_info *info) { return info ? load_exe(name, info) : 0; }

static void __attribute__((noreturn)) start(struct exec_info *info, u32 stack_base, u32 stack_offset)
{
    u32 sp = stack_base ? stack_base + stack_offset : info->s_addr + info->s_size;
    if (sp == 0)
        sp = BIOS_INITIAL_SP;
    bios_exec(info->pc, sp, info->gp);
}

/* A0:51h LoadExec(name, stack base, stack offset): starts the program;
 * returns 0 only when it could not be loaded. */
int bios_load_exec(const char *name, u32 stack_base, u32 stack_offset)
{
    struct exec_info info;
    if (!load_exe(name, &info) || !bios_entry_ok(name, info.pc))
        return 0;
    start(&info, stack_base, stack_offset);
}

/* ---- boot ------------------------------------------------------------- */

/* The longest boot path the kernel takes from SYSTEM.CNF's BOOT line. */
#define BOOT_PATH_MAX 78

static int is_space(int c) { return c == ' ' || c == '\t'; }

static u32 parse_hex(const char *s)
{
    u32 v = 0;
    if (s[0] == '0' && lower(s[1]) == 'x')
        s += 2;
    for (;; ++s) {
        int c = lower(*s);
        if (c >= '0' && c <= '9')
            v = v * 16u + (u32)(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16u + (u32)(c - 'a' + 10);
        else
            return v;
    }
}

/* The value of "KEY = value" in SYSTEM.CNF, the key compared without
 * regard to case; copied up to the first blank or line end. 1 when found,
 * 0 when absent or empty, -1 when longer than cap - 1 characters. */
static int cnf_value(const char *text, const char *key, char *out, int cap)
{
    for (const char *line = text; *line;) {
        const char *p = line;
        while (is_space(*p))
            ++p;
        int k = 0;
        while (key[k] && upper(p[k]) == key[k])
            ++k;
        if (!key[k]) {
            p += k;
            while (is_space(*p))
                ++p;
            if (*p == '=') {
                ++p;
                while (is_space(*p))
                    ++p;
                int n = 0;
                while (*p && !is_space(*p) && *p != '\r' && *p != '\n') {
                    if (n == cap - 1)
                        return -1;
                    out[n++] = *p++;
                }
                out[n] = 0;
                return n > 0;
            }
        }
        while (*line && *line != '\n')
            ++line;
        if (*line)
            ++line;
    }
    return 0;
}

/* A hexadecimal SYSTEM.CNF value (TCB, EVENT, STACK), or fallback when the
 * line is absent. */
static u32 cnf_hex(const char *cnf, const char *key, u32 fallback)
{
    char value[80];
    return cnf_value(cnf, key, value, sizeof value) > 0 ? parse_hex(value) : fallback;
}

/* Boots the disc the way the console does: SYSTEM.CNF names the program
 * (BOOT), its stack (STACK) and the kernel's thread and event block counts
 * (TCB, EVENT), which go to SetConf with the stack top before the program
 * is loaded; without it, PSX.EXE with the defaults (4 threads, 16 events).
 * Returns only when the drive has no disc; any fault on the disc ends the
 * run with status 1. */
void bios_cd_boot(void)
{
    if (!cd_init())
        return;
    char cnf[2048], boot[BOOT_PATH_MAX + 1];
    u32 lba, size, stack = BIOS_INITIAL_SP, threads = 4, events = 16;
    memcpy(boot, "cdrom:PSX.EXE;1", 16);
    if (!iso_root(&lba, &size)) {
        report("disc", "no ISO9660 volume");
        bios_exit(1);
    }
    if (iso_find("SYSTEM.CNF;1", &lba, &size)) {
        u32 n = size < sizeof cnf - 1 ? size : sizeof cnf - 1;
        if (!cd_read_bytes(lba, 0, cnf, n)) {
            report("cdrom:SYSTEM.CNF;1", "unreadable sector");
            bios_exit(1);
        }
        cnf[n] = 0;
        int found = cnf_value(cnf, "BOOT", boot, sizeof boot);
        if (found < 0) {
            report("cdrom:SYSTEM.CNF;1", "BOOT path longer than 78 characters");
            bios_exit(1);
        }
        if (!found) {
            report("cdrom:SYSTEM.CNF;1", "no BOOT line");
            bios_exit(1);
        }
        stack = cnf_hex(cnf, "STACK", stack);
        threads = cnf_hex(cnf, "TCB", threads);
        events = cnf_hex(cnf, "EVENT", events);
    } else if (!iso_find("PSX.EXE;1", &lba, &size)) {
        report("disc", "neither SYSTEM.CNF nor PSX.EXE found");
        bios_exit(1);
    }
    bios_set_conf(events, threads, stack);
    struct exec_info info;
    if (!load_exe(boot, &info) || !bios_entry_ok(boot, info.pc))
        bios_exit(1);
    start(&info, stack, 0);
}

void bios_cd_install_calls(void)
{
    A0(0x00, bios_open);
    A0(0x01, bios_lseek);
    A0(0x02, bios_read);
    A0(0x03, bios_write);
    A0(0x04, bios_close);
    A0(0x42, bios_load);
    A0(0x51, bios_load_exec);
    A0(0x54, bios_cd_init);
    A0(0x56, bios_cd_remove);
    A0(0x71, bios_cd_init);
    A0(0x72, bios_cd_remove);
    A0(0x78, bios_cd_seekl);
    A0(0x7C, bios_cd_async_get_status);
    A0(0x7E, bios_cd_async_read_sector);
    A0(0x81, bios_cd_set_mode);
    A0(0xA4, bios_cd_get_lbn);
    A0(0xA5, bios_cd_read_sector);
    A0(0xA6, bios_cd_get_status);
    B0(0x32, bios_open);
    B0(0x33, bios_lseek);
    B0(0x34, bios_read);
    B0(0x35, bios_write);
    B0(0x36, bios_close);
    B0(0x42, bios_firstfile);
    B0(0x43, bios_nextfile);
    B0(0x54, bios_get_errno);
    B0(0x55, bios_get_error);
}
