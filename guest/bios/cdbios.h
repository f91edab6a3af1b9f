/* kestrelix open BIOS: the CD-ROM driver, the ISO9660 lookup and the disc
 * file calls shared by cdrom.c, cdfile.c and the kernel. */
#ifndef KX_CDBIOS_H
#define KX_CDBIOS_H

typedef unsigned int u32;
typedef signed int s32;
typedef unsigned char u8;
typedef unsigned int size_t;

/* Drive commands. */
#define CD_GETSTAT 0x01
#define CD_SETLOC  0x02
#define CD_READN   0x06
#define CD_PAUSE   0x09
#define CD_INIT    0x0A
#define CD_SETMODE 0x0E
#define CD_SEEKL   0x15
#define CD_GETID   0x1A

/* Driver state at BIOS_CD_STATE. */
struct cd_state {
    u32 ready;        /* Init succeeded with a disc in the drive */
    u32 status;       /* the last status byte the drive sent */
    u32 errno_value;  /* the last file call's error */
    /* firstfile/nextfile: the directory being listed and the pattern. */
    u32 list_lba, list_size, list_next;
    u32 seek_lba;     /* CdAsyncSeekL's target */
    char pattern[24];
    u32 list_card;    /* firstfile on a card: its port + 1; 0 for the disc */
};

/* A file descriptor at BIOS_FDS: in_use is FD_DISC, FD_CARD or FD_TTY; on
 * a card, lba holds the port (bits 0-7), the file's first block (bits 8-15)
 * and FD_ASYNC. */
struct cd_fd {
    u32 in_use, lba, size, pos;
};
#define FD_DISC 1
#define FD_CARD 2
#define FD_TTY 3 /* descriptors 0 and 1: the tty's standard input and output */
#define FD_ASYNC 0x10000u /* opened with FASYNC: each transfer ends with a card event */

#define ENOENT 2
#define EIO 5
#define EBADF 9
#define EEXIST 17
#define EINVAL 22
#define EMFILE 24
#define ENOSPC 28

/* The directory entry firstfile/nextfile fill (40 bytes). */
struct bios_dirent {
    char name[20];
    u32 attr, size;
    struct bios_dirent *next;
    u32 head;
    char system[4];
};

void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
char *strcpy(char *d, const char *s);
int printf(const char *fmt, ...);
void bios_note(const char *fmt, ...);
int puts(const char *s);
int putchar(int c);
void bios_exit(int code) __attribute__((noreturn));
void bios_exec(u32 pc, u32 sp, u32 gp) __attribute__((noreturn));

int cd_command(u8 cmd, const u8 *params, int count, u8 *resp);
int cd_second_response(u8 *resp);
int cd_init(void);
int cd_ready(void);
int cd_seek(u32 lba);
int cd_read_sectors(u32 lba, u32 count, void *dst);
int cd_read_bytes(u32 lba, u32 pos, void *dst, u32 len);
u8 cd_last_status(void);
int iso_root(u32 *lba, u32 *size);
int iso_walk(u32 lba, u32 size, int (*visit)(const u8 *rec, void *ctx), void *ctx);
int iso_find(const char *path, u32 *lba, u32 *size);
int bios_find_folder(const char *path, u32 *lba, u32 *size);

int bios_glob(const char *pattern, const char *s, int slen);
int bios_file_error(int err);

/* The memory-card side (card.c, cardfile.c). */
u32 bios_card_frame(u32 port, u32 sector, u8 *buf, int write);
void bios_card_deliver(u32 specifier);
int bios_card_port(const char *name, const char **file);
int bios_card_open(u32 port, const char *file, u32 mode, struct cd_fd *f);
int bios_card_rw(struct cd_fd *f, u8 *buf, s32 length, int write);
struct bios_dirent *bios_card_firstfile(u32 port, const char *pattern, struct bios_dirent *out);
struct bios_dirent *bios_card_nextfile(struct bios_dirent *out);

void bios_cd_install_calls(void);
void bios_cd_boot(void); /* returns only when there is no disc */
void bios_files_init(void);
void bios_set_conf(u32 events, u32 threads, u32 stack_top);

#endif
