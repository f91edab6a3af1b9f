// Disc speed: the speed divisor (1 real speed, 2, 4, 0 instant), the instant
// budget in sectors per NTSC frame, the warm CD routes (known SetLoc target
// sequences streamed at a set rate once recognised) and the region string
// GetID reports. XA-ADPCM streams and CD-DA always keep real time.
#include <cstdio>
#include <cstring>

#include "cdrom/drive/drive_record.h"

namespace {

uint32_t at_least_500(uint32_t d) { return d <= 500 ? 500 : d; }

uint32_t divided(uint32_t base) {
    if (cd.active_divisor > 0) return base / uint32_t(cd.active_divisor);
    return kCdFrameCycles / uint32_t(cd.instant_budget > 0 ? cd.instant_budget : 1);
}

int32_t clamp_rate(int32_t r) { return r < 2 ? 1 : r > 4096 ? 4096 : r; }

}  // namespace

uint32_t cd_scaled_delay(uint32_t base) {
    if (cd.xa.active) return base;
    return at_least_500(divided(base));
}

uint32_t cd_data_delay(uint32_t base) {
    if (cd.xa.active || (cd.mode & 0x48)) return base;
    if (cd.route_active) {
        const int32_t r = cd.active_route >= 0 && cd.active_route < cd.route_count ? cd.routes[cd.active_route].rate : 32;
        return at_least_500(kCdFrameCycles / uint32_t(r));
    }
    return at_least_500(divided(base));
}

void cdrom_set_region_string(const char* text) {
    if (text == nullptr) return;
    for (int i = 0; i < 4; ++i) cd.region[i] = text[i];
}

void cdrom_set_speed_divisor(int divisor) { cd.stored_divisor = divisor; }
void cdrom_apply_speed_divisor() { cd.active_divisor = cd.stored_divisor; }
void cdrom_set_active_divisor(int divisor) { cd.active_divisor = divisor; }
void cdrom_set_instant_budget(int n) { cd.instant_budget = clamp_rate(n); }
int cdrom_instant_budget() { return cd.instant_budget; }

// ---- warm routes ---------------------------------------------------------------

void cd_warm_route_reset_matcher() {
    cd.route_armed = 0;
    cd.armed_lba = -1;
    cd.route_active = 0;
    cd.active_route = -1;
    cd.next_entry = 0;
    cd.last_target = -1;
}

bool cdrom_warm_route_add(int32_t arm_lba, const int32_t* lbas, int32_t count, int32_t rate) {
    if (cd.route_count >= 16 || count < 1 || count > 64 || arm_lba < 0 || lbas == nullptr) return false;
    CdWarmRoute& r = cd.routes[cd.route_count++];
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int32_t) * size_t(count));
    r.count = count;
    r.rate = clamp_rate(rate);
    cd.routes_configured = 1;
    cd.routes_enabled = 1;
    cd_warm_route_reset_matcher();
    return true;
}

void cdrom_warm_route_enable(int flag) {
    cd.routes_enabled = flag != 0;
    if (!flag) cd_warm_route_reset_matcher();
}

void cd_warm_route_target(int32_t lba) {
    if (!cd.routes_configured || !cd.routes_enabled) return;
    for (int i = 0; i < cd.route_count; ++i) {
        if (cd.routes[i].arm_lba == lba) {
            cd_warm_route_reset_matcher();
            cd.route_armed = 1;
            cd.armed_lba = lba;
            cd.last_target = lba;
            return;
        }
    }
    if (cd.route_active) {
        const CdWarmRoute& r = cd.routes[cd.active_route];
        if (lba == cd.last_target) return;
        if (cd.next_entry < r.count && r.lbas[cd.next_entry] == lba) {
            cd.last_target = lba;
            ++cd.next_entry;
            return;
        }
        cd_warm_route_reset_matcher();
        ++cd.route_mismatches;
        return;
    }
    if (cd.route_armed) {
        for (int i = 0; i < cd.route_count; ++i) {
            if (cd.routes[i].arm_lba == cd.armed_lba && cd.routes[i].lbas[0] == lba) {
                cd_warm_route_reset_matcher();
                cd.route_active = 1;
                cd.active_route = i;
                cd.next_entry = 1;
                cd.last_target = lba;
                ++cd.route_matches;
                return;
            }
        }
        cd_warm_route_reset_matcher();
        ++cd.route_mismatches;
    }
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const CdWarmRoute* r = cd.route_active && cd.active_route >= 0 ? &cd.routes[cd.active_route]
                           : cd.route_count > 0                   ? &cd.routes[0]
                                                                  : nullptr;
    return std::snprintf(buffer, size_t(size),
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                         "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                         "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                         cd.routes_configured, cd.routes_enabled, cd.route_armed, cd.route_active, cd.route_count,
                         cd.route_active ? cd.active_route : -1, r ? r->arm_lba : -1, r ? r->count : 0, cd.next_entry,
                         r ? r->rate : 0, (unsigned long long)cd.route_matches,
                         (unsigned long long)cd.route_mismatches, (unsigned long long)cd.route_sectors,
                         (unsigned long long)cd.consumer_waits, (unsigned long long)cd.consumer_wait_cycles);
}
