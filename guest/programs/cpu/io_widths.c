/* Reads and writes I/O ports at the widths the console's bus serves besides
 * their own: byte and halfword reads of 32-bit ports return the addressed
 * lanes of the port's word (the GPU's status, the interrupt mask, DMA and
 * memory-control words, the pad port's status), halfword writes of the
 * interrupt mask change their half, and the root counters' 16-bit registers
 * sit in 32-bit slots whose upper half reads 0. */
#include "kx_check.h"
#include "kx_guest.h"

#define R32(a) (*(volatile u32 *)(a))
#define R16(a) (*(volatile u16 *)(a))
#define R8(a) (*(volatile u8 *)(a))

int main(void)
{
    /* DPCR keeps its reset priorities until a channel is switched on. */
    u32 dpcr = R32(0x1F8010F0);
    kx_check("dma control upper half", R16(0x1F8010F2), dpcr >> 16);
    kx_check("dma control top byte", R8(0x1F8010F3), dpcr >> 24);

    u32 mask = R32(0x1F801074);
    R16(0x1F801074) = 0x0005;
    kx_check("interrupt mask halfword write", R32(0x1F801074) & 0x7FF, 0x0005);
    kx_check("interrupt mask second byte", R8(0x1F801075), 0);
    R32(0x1F801074) = mask;

    R32(0x1F801128) = 0x1234; /* counter 2 target */
    kx_check("counter target low byte", R8(0x1F801128), 0x34);
    kx_check("counter target high byte", R8(0x1F801129), 0x12);
    kx_check("counter target upper half", R16(0x1F80112A), 0);

    /* Bits 16-30 of GPUSTAT stay put while the GPU is idle (bit 31 follows
     * the lines). */
    u32 stat = R32(0x1F801814);
    kx_check("gpu status upper half", R16(0x1F801816) & 0x7FFF, (stat >> 16) & 0x7FFF);
    kx_check("gpu status third byte", R8(0x1F801816), (stat >> 16) & 0xFF);
    kx_check("gpu status low half", R16(0x1F801814) & 0xFFFF, stat & 0xFFFF);

    u32 ram_size = R32(0x1F801060);
    kx_check("ram size low half", R16(0x1F801060), ram_size & 0xFFFF);
    kx_check("ram size second byte", R8(0x1F801061), (ram_size >> 8) & 0xFF);

    u32 joy = R32(0x1F801044) & 0x3FF;
    kx_check("pad status low byte", R8(0x1F801044), joy & 0xFF);
    kx_check("pad status second byte", R8(0x1F801045) & 0x03, (joy >> 8) & 0x03);

    kx_puts(kx_faults ? "io widths differ\n" : "io widths done\n");
    return 0;
}
