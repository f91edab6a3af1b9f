// NCLIP: the winding of the screen FIFO, with the precise sign PGXP can
// supply, the memo that widescreen cull sites consult, and the statistics
// the debug server reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gte/gte.h"

// The NCLIP command on a context.
void gte_nclip(GteWorkContext& ctx);

// Marks the current memo stale (every GTE command, MTC2 and CTC2).
void nclip_memo_stale();
// Clears both memos (screen-grid reset).
void nclip_memos_clear();

struct NclipSiteSign {
    int32_t sign;     // -1, 0, 1
    int32_t matched;  // the memo's precise sign was used
};
// Cull-site hook of translated code (services table slot 50).
NclipSiteSign nclip_sign_for_site(int32_t value, uint32_t site);
bool nclip_memo_edge_sign(int32_t value, int32_t* out_sign);
bool nclip_prev_memo_edge_sign(int32_t value, int32_t* out_sign);
bool nclip_zero_override(int32_t flag, uint32_t site);

void nclip_set_exact(int on);
int nclip_exact();

struct NclipFuncEntry {
    uint32_t key;  // guest function address (0 stored as 1)
    uint32_t count;
    uint32_t disagreements;
    uint32_t saturated;
    uint32_t last_frame;
};
struct NclipSiteEntry {
    uint32_t key;  // site id
    uint32_t count;
    uint32_t corrections;
    uint32_t misses;
    uint32_t last_frame;
};
void nclip_stats_read(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
size_t nclip_func_entries(NclipFuncEntry* out, size_t capacity);
size_t nclip_site_entries(NclipSiteEntry* out, size_t capacity);
void nclip_stats_reset();
// Table overflow counters (function table, site table).
void nclip_overflows_read(uint64_t* func_overflows, uint64_t* site_overflows);
