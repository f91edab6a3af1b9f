/* kestrelix open BIOS: the memory-card file system behind the "bu00:" (slot
 * 1) and "bu10:" (slot 2) devices, in the console's own card format so that
 * card images move between this system and others.
 *
 * A card is 16 blocks of 64 frames of 128 bytes. Block 0 holds the header
 * frame ("MC"), 15 directory frames (one per data block), 20 frames of the
 * broken-sector list, and a copy of the header in frame 63. A directory
 * frame: state (51h a file's first block, 52h a middle one, 53h its last,
 * A0h free, A1h-A3h those of a deleted file), the file's size in bytes (in
 * its first block only), the next block of the file minus one (FFFFh for
 * none), the name (up to 20 characters and a zero) at 0Ah, and the XOR of
 * bytes 00h-7Eh at 7Fh. A file is a whole number of 8 KiB blocks, made by
 * open with FCREAT and the block count in the mode's upper 16 bits; reads
 * and writes move whole frames. Every call reads the directory frames it
 * needs afresh (the whole directory to find a file, only the file's chain
 * to move its data), so a card swapped between calls is seen as it is. */
#include "bios.h"
#include "cdbios.h"

#define FCREAT 0x200u
#define FASYNC 0x8000u
#define BLOCK_BYTES 8192u
#define FRAME_BYTES 128u
#define BLOCKS 15u
#define NAME_AT 0x0A
#define NAME_MAX 20

#define ST_FIRST 0x51
#define ST_MIDDLE 0x52
#define ST_LAST 0x53
#define ST_FREE 0xA0
#define ST_DELETED 0x50 /* added to a used state when its file is deleted */

#define CARD_DONE 0x0004u
#define CARD_ERROR 0x8000u

#define A0(n, f) (*(volatile u32 *)(BIOS_A0_TABLE + 4 * (n)) = (u32)(f))
#define B0(n, f) (*(volatile u32 *)(BIOS_B0_TABLE + 4 * (n)) = (u32)(f))

static struct cd_state *st(void) { return (struct cd_state *)BIOS_CD_STATE; }

/* Directory frame of data block b (1-15). */
static u8 *dir(u32 b) { return (u8 *)BIOS_CARD_DIR + (b - 1u) * FRAME_BYTES; }
static u32 rd32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }
static void wr32(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}
static u32 next_of(u32 b) { return (u32)(dir(b)[8] | (dir(b)[9] << 8)); }

static void set_checksum(u8 *frame)
{
    u8 x = 0;
    for (u32 i = 0; i < FRAME_BYTES - 1; ++i)
        x ^= frame[i];
    frame[FRAME_BYTES - 1] = x;
}

/* Sets errno; answers 0, the failure of the calls that answer 1 or 0. */
static int failed(int err)
{
    bios_file_error(err);
    return 0;
}

/* The port of a "bu00:"/"bu10:" name and the file name after it, or -1. */
int bios_card_port(const char *name, const char **file)
{
    if (!name || (name[0] | 32) != 'b' || (name[1] | 32) != 'u' || (name[2] != '0' && name[2] != '1') ||
        name[3] != '0' || name[4] != ':')
        return -1;
    if (file)
        *file = name + 5;
    return name[2] == '1' ? 0x10 : 0x00;
}

/* Reads the header and the directory; 0 (errno set) when the card does
 * not answer or is not formatted. */
static int read_dir(u32 port)
{
    u8 *h = (u8 *)BIOS_CARD_FRAME;
    if (bios_card_frame(port, 0, h, 0) != CARD_DONE || h[0] != 'M' || h[1] != 'C')
        return failed(EIO);
    for (u32 b = 1; b <= BLOCKS; ++b)
        if (bios_card_frame(port, b, dir(b), 0) != CARD_DONE)
            return failed(EIO);
    return 1;
}

static int write_frame(u32 port, u32 sector, u8 *frame)
{
    set_checksum(frame);
    return bios_card_frame(port, sector, frame, 1) == CARD_DONE ? 1 : failed(EIO);
}

static int name_is(u32 b, const char *name)
{
    const char *n = (const char *)dir(b) + NAME_AT;
    for (int i = 0; i < NAME_MAX; ++i) {
        if (n[i] != name[i])
            return 0;
        if (!name[i])
            return 1;
    }
    return name[NAME_MAX] == 0;
}

/* The first block of the file of that name, or 0. */
static u32 find(const char *name)
{
    for (u32 b = 1; b <= BLOCKS; ++b)
        if (dir(b)[0] == ST_FIRST && name_is(b, name))
            return b;
    return 0;
}

static int name_ok(const char *name)
{
    u32 n = strlen(name);
    return n > 0 && n <= NAME_MAX;
}

/* Makes a file of `blocks` blocks: the directory frames of the chain are
 * written last block first, the first block's frame (which makes the file
 * visible) at the end. */
static u32 create(u32 port, const char *name, u32 blocks)
{
    u32 chain[BLOCKS], n = 0;
    if (blocks == 0)
        blocks = 1;
    for (u32 b = 1; b <= BLOCKS && n < blocks; ++b)
        if ((dir(b)[0] & 0xF0) == ST_FREE)
            chain[n++] = b;
    if (blocks > BLOCKS || n < blocks)
        return (u32)failed(ENOSPC);
    for (u32 i = n; i-- > 0;) {
        u8 *d = dir(chain[i]);
        memset(d, 0, FRAME_BYTES);
        d[0] = i == 0 ? ST_FIRST : i == n - 1 ? ST_LAST : ST_MIDDLE;
        u32 next = i == n - 1 ? 0xFFFFu : chain[i + 1] - 1u;
        d[8] = (u8)next;
        d[9] = (u8)(next >> 8);
        if (i == 0) {
            wr32(d + 4, n * BLOCK_BYTES);
            strcpy((char *)d + NAME_AT, name);
        }
        if (!write_frame(port, chain[i], d))
            return 0;
    }
    return chain[0];
}

/* open on a card: an existing file, or with FCREAT a new one of mode >> 16
 * blocks (at least one); creating a name that exists fails. */
int bios_card_open(u32 port, const char *file, u32 mode, struct cd_fd *f)
{
    if (!name_ok(file))
        return bios_file_error(ENOENT);
    if (!read_dir(port))
        return -1;
    u32 first = find(file);
    if (mode & FCREAT) {
        if (first)
            return bios_file_error(EEXIST);
        first = create(port, file, mode >> 16);
        if (!first)
            return -1;
    } else if (!first) {
        return bios_file_error(ENOENT);
    }
    f->in_use = FD_CARD;
    f->lba = port | (first << 8) | (mode & FASYNC ? FD_ASYNC : 0);
    f->size = rd32(dir(first) + 4);
    f->pos = 0;
    return 1;
}

static int transfer(struct cd_fd *f, u8 *buf, s32 length, int write);

/* The block after b in its file, from b's directory frame alone (a
 * transfer reads only the frames of the chain it walks); 0 with errno set
 * when the frame is unreadable or the chain ends. */
static u32 following(u32 port, u32 b)
{
    if (bios_card_frame(port, b, dir(b), 0) != CARD_DONE)
        return (u32)failed(EIO);
    u32 next = next_of(b);
    return next < BLOCKS ? next + 1u : (u32)failed(EIO);
}

/* read/write on a card file: whole frames from a frame boundary, stopping
 * at the file's end; the bytes moved, or -1. The transfer is over when the
 * call returns; on a file opened with FASYNC its outcome also comes as the
 * card event (done or error) that such programs wait for. */
int bios_card_rw(struct cd_fd *f, u8 *buf, s32 length, int write)
{
    int n = transfer(f, buf, length, write);
    if (f->lba & FD_ASYNC)
        bios_card_deliver(n < 0 ? CARD_ERROR : CARD_DONE);
    return n;
}

static int transfer(struct cd_fd *f, u8 *buf, s32 length, int write)
{
    u32 port = f->lba & 0xFFu, block = (f->lba >> 8) & 0xFFu;
    if (length < 0 || !buf || (f->pos | (u32)length) % FRAME_BYTES)
        return bios_file_error(EINVAL);
    if (f->pos >= f->size)
        return 0;
    u32 n = (u32)length < f->size - f->pos ? (u32)length : f->size - f->pos;
    for (u32 skip = f->pos / BLOCK_BYTES; skip; --skip)
        if (!(block = following(port, block)))
            return -1;
    for (u32 done = 0; done < n; done += FRAME_BYTES) {
        u32 at = f->pos + done;
        if (done && at % BLOCK_BYTES == 0 && !(block = following(port, block)))
            return -1;
        u32 sector = block * 64u + (at % BLOCK_BYTES) / FRAME_BYTES;
        if (bios_card_frame(port, sector, buf + done, write) != CARD_DONE)
            return bios_file_error(EIO);
    }
    f->pos += n;
    return (int)n;
}

/* ---- listing ------------------------------------------------------------ */

static struct bios_dirent *list_from(u32 port, u32 from, struct bios_dirent *out)
{
    if (!read_dir(port))
        return 0;
    for (u32 b = from; b <= BLOCKS; ++b) {
        const char *name = (const char *)dir(b) + NAME_AT;
        if (dir(b)[0] != ST_FIRST || !bios_glob(st()->pattern, name, (int)strlen(name)))
            continue;
        memset(out, 0, sizeof *out);
        memcpy(out->name, name, NAME_MAX); /* a 20-character name fills the field */
        out->attr = ST_FIRST & 0xF0;
        out->size = rd32(dir(b) + 4);
        out->head = b;
        st()->list_next = b + 1u;
        return out;
    }
    st()->list_card = 0;
    return 0;
}

/* firstfile/nextfile on a card: the files whose names match, in directory
 * order; head is the file's first block. */
struct bios_dirent *bios_card_firstfile(u32 port, const char *pattern, struct bios_dirent *out)
{
    u32 n = 0;
    while (pattern[n] && n < sizeof st()->pattern - 1) {
        st()->pattern[n] = pattern[n];
        ++n;
    }
    st()->pattern[n] = 0;
    st()->list_card = port + 1u;
    return list_from(port, 1, out);
}

struct bios_dirent *bios_card_nextfile(struct bios_dirent *out) { return list_from(st()->list_card - 1u, st()->list_next, out); }

/* ---- whole files -------------------------------------------------------- */

/* B0:45h erase(name): the file's blocks become deleted ones (free, and
 * still holding the data and the name). 1, or 0. */
int bios_erase(const char *name)
{
    const char *file;
    int port = bios_card_port(name, &file);
    if (port < 0 || !name_ok(file))
        return failed(ENOENT);
    if (!read_dir((u32)port))
        return 0;
    u32 b = find(file);
    if (!b)
        return failed(ENOENT);
    for (u32 left = BLOCKS; b && left; --left) {
        u32 next = next_of(b);
        dir(b)[0] = (u8)(dir(b)[0] + ST_DELETED);
        if (!write_frame((u32)port, b, dir(b)))
            return 0;
        b = next < BLOCKS ? next + 1u : 0;
    }
    return 1;
}

/* B0:46h undelete(name): a deleted file whose blocks are all still free
 * comes back. 1, or 0. */
int bios_undelete(const char *name)
{
    const char *file;
    int port = bios_card_port(name, &file);
    if (port < 0 || !name_ok(file))
        return failed(ENOENT);
    if (!read_dir((u32)port))
        return 0;
    for (u32 first = 1; first <= BLOCKS; ++first) {
        if (dir(first)[0] != ST_FIRST + ST_DELETED || !name_is(first, file))
            continue;
        u32 chain[BLOCKS], n = 0;
        for (u32 b = first; b && n < BLOCKS;) {
            u32 want = n == 0 ? ST_FIRST : ST_MIDDLE, next = next_of(b);
            if (dir(b)[0] != want + ST_DELETED && dir(b)[0] != ST_LAST + ST_DELETED)
                break; /* a block taken by another file since */
            chain[n++] = b;
            if (next == 0xFFFFu) {
                if (dir(b)[0] != ST_LAST + ST_DELETED && n > 1)
                    break;
                for (u32 i = n; i-- > 0;) {
                    dir(chain[i])[0] = (u8)(dir(chain[i])[0] - ST_DELETED);
                    if (!write_frame((u32)port, chain[i], dir(chain[i])))
                        return 0;
                }
                return 1;
            }
            b = next < BLOCKS ? next + 1u : 0;
        }
    }
    return failed(ENOENT);
}

/* B0:44h rename(old, new): both on the same card; the new name must not
 * exist. 1, or 0. */
int bios_rename(const char *old_name, const char *new_name)
{
    const char *from, *to;
    int port = bios_card_port(old_name, &from);
    if (port < 0 || bios_card_port(new_name, &to) != port || !name_ok(from) || !name_ok(to))
        return failed(EINVAL);
    if (!read_dir((u32)port))
        return 0;
    u32 b = find(from);
    if (!b)
        return failed(ENOENT);
    if (find(to))
        return failed(EEXIST);
    memset(dir(b) + NAME_AT, 0, NAME_MAX + 1);
    strcpy((char *)dir(b) + NAME_AT, to);
    return write_frame((u32)port, b, dir(b));
}

/* B0:41h format(device): a blank card, as the console writes it: the
 * header, 15 free directory frames, an empty broken-sector list and the
 * header's copy in frame 63. 1, or 0. */
int bios_format(const char *device)
{
    const char *rest;
    int port = bios_card_port(device, &rest);
    u8 *f = (u8 *)BIOS_CARD_FRAME;
    if (port < 0)
        return failed(EINVAL);
    for (u32 sector = 0; sector < 64; ++sector) {
        if (sector > 35 && sector < 63)
            continue;
        memset(f, 0, FRAME_BYTES);
        if (sector == 0 || sector == 63) {
            f[0] = 'M';
            f[1] = 'C';
        } else if (sector <= BLOCKS) {
            f[0] = ST_FREE;
        } else {
            wr32(f, 0xFFFFFFFFu); /* no broken sector */
        }
        if (sector >= 1 && sector <= 35)
            f[8] = f[9] = 0xFF;
        if (!write_frame((u32)port, sector, f))
            return 0;
    }
    return 1;
}

/* A0:70h _bu_init(): the devices keep no state between calls (each reads
 * the directory), so there is nothing to set up. */
void bios_bu_init(void) {}

int bios_card_load(u32 port);

void bios_card_install_calls(void)
{
    A0(0x70, bios_bu_init);
    A0(0xAC, bios_card_load);
    B0(0x41, bios_format);
    B0(0x44, bios_rename);
    B0(0x45, bios_erase);
    B0(0x46, bios_undelete);
}
