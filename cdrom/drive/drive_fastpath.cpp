// Fast paths for code that copies data sectors itself: a run of plain Mode 2
// Form 1 sectors read with ReadN at double speed is taken over in one step
// (the drive ends up as if it had read them and the host had emptied every
// buffer), or one sector is delivered at once instead of at the end of its
// sector period. Each is taken only while the drive is in a plain state
// that the shortcut cannot get wrong; otherwise the caller reads as usual.
#include <cstring>

#include "cdrom/drive/drive_record.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/disc_image.h"
#include "core/dma/dma.h"

namespace {

constexpr uint32_t kMaxLba = 0x7FFFFF00u;

// A plain ReadN at double speed (whole-sector mode either way), no audio,
// nothing owed to the host.
bool plain_reading() {
    return cd_has_disc() && cd.reading && cd.read_command == 0x06 && (cd.mode & ~0x20) == 0x80 &&
           !cd.xa.active && !cd.play && cd.irq_flag == 0 && !cd.pending && !cd.queued && !cd.held &&
           cd.deferred_due == 0 && cd.param_count == 0 && cd.response_pos >= cd.response_len &&
           !dma_cdrom_pending();
}

bool fifo_empty() { return cd.fifo.size <= 0 || cd.data_pos >= cd.fifo.size; }

// A data sector of Mode 2 Form 1 with both subheader copies alike and no
// audio, video, real-time or form-2 bit, whose user data are `user`.
bool plain_data_sector(int32_t lba, const uint8_t* user, uint8_t* raw) {
    if (!disc_read_raw_sector(cd_disc, uint32_t(lba), raw, kDiscRawBytes)) return false;
    if (raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0) return false;
    const uint8_t submode = raw[18];
    if (!(submode & 0x08) || (submode & 0x66)) return false;
    return std::memcmp(raw + 24, user, kDiscDataBytes) == 0;
}

void set_read_msf(int32_t lba) {
    const int32_t n = lba + 150;
    cd.read_msf[0] = n / 4500;
    cd.read_msf[1] = n % 4500 / 75;
    cd.read_msf[2] = n % 75;
}

}  // namespace

bool cdrom_fastpath_read_run(int32_t lba, int32_t count, const uint8_t* buffer, CdFastpathAccept accept,
                             void* user) {
    if (count <= 0 || buffer == nullptr || accept == nullptr || !plain_reading()) return false;
    if (lba < 0 || uint32_t(lba) > kMaxLba || uint32_t(count) > kMaxLba) return false;
    if (int64_t(lba) + count > int64_t(disc_leadout_lba(cd_disc))) return false;
    if (lba != cd.seek_lba || cd.setloc_pending || cd_read_msf_lba() != lba || !fifo_empty()) return false;
    const int32_t last = lba + count - 1;
    uint8_t raw[kDiscRawBytes];
    if (!plain_data_sector(last, buffer, raw)) return false;
    if (!accept(user, buffer, lba, count)) return false;

    // As if every sector had been read and taken: the last one sits in its
    // buffer, read out to the end.
    cd_stop_reading_fields();
    cd_drop_sectors();
    const int n = count & 7;
    CdBuffer& b = cd.buffers[n];
    const bool whole = cd_whole_sectors();
    b.size = whole ? kCdSectorData : kDiscDataBytes;
    std::memcpy(b.data, whole ? raw + 12 : raw + 24, size_t(b.size));
    cd.read_buffer = cd.write_buffer = n;
    cd_fifo_load(n, false);
    cd.data_pos = cd.fifo.size;
    cd.request |= 0x80;
    cd.last_lba = last;
    std::memcpy(cd.last_copy, b.data, size_t(b.size));
    cd.last_size = b.size;
    cd.have_raw = 1;
    cd.last_header_mode = 2;
    std::memcpy(cd.last_subheader, raw + 16, 4);
    set_read_msf(lba + count);
    if (cd.seek_phase && (cd.status & 0x40)) cd.status = uint8_t((cd.status & 0x9F) | 0x20);
    cd.seek_phase = 0;
    cd_log_sector(last, b.size, true, b.data);
    cd_trace('H', uint32_t(lba), uint32_t(count));
    return true;
}

bool cdrom_fastpath_read_sector(int32_t lba, const uint8_t* buffer) {
    if (buffer == nullptr || !plain_reading() || cd.data_end_pending) return false;
    if (lba < 0 || uint32_t(lba) > kMaxLba || lba >= int32_t(disc_leadout_lba(cd_disc))) return false;
    if (cd_read_msf_lba() != lba) return false;
    // The previous whole sector may still hold its EDC/ECC tail when the
    // host took only its header and user data.
    const bool tail_left = cd.fifo.size == kCdSectorData && cd.mode == 0xA0 && cd.data_pos == 2060 &&
                           lba == cd.last_lba + 1;
    if (!fifo_empty() && !tail_left) return false;
    uint8_t raw[kDiscRawBytes];
    if (!plain_data_sector(lba, buffer, raw)) return false;
    uint8_t msf[3];
    cd_lba_to_bcd_msf(lba, msf);
    if (std::memcmp(raw + 12, msf, 3) != 0) return false;

    const int64_t record = cd_timing_open(cd_now(), lba);
    cd_data_step(record, raw);
    const uint32_t period = cd_sector_period();
    cd.sector_countdown = int32_t(period);
    cd.sector_due = cd_now() + period;
    cd.stall_cycles = 0;
    cd_trace('H', uint32_t(lba), 1);
    return true;
}

// One millisecond of guest time (33868 cycles) for the drive.
void cdrom_event_millisecond() { cdrom_event(33868); }
