// The capture store's state and snapshots, shared by the store, its writer
// threads and automatic capture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Carries captures between the code that takes them and the code that writes them. A snapshot
// keeps the RAM bytes and four word lists in its own vectors, so a writer handed the pointer does
// not depend on the source arrays staying unchanged. Settings and history position live in one
// global store, while the functions pass snapshots by raw pointer.
struct CaptureSnapshot {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> dispatch, segments, executed, selection;
    uint64_t result = 0;
    uint64_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t attempts = 0;
    uint32_t writer_attempts = 0;  // on the preserve FIFO
};

struct CaptureStore {
    std::string path;
    std::mutex mutex;  // serialises the history and store renames
    bool load_tracking = false;
    bool armed = false;
    bool history_enabled = false;
    std::string immutable_dir, game_tag, run_id, log_path;
    uint32_t history_seq = 0;
    uint64_t last_appended = 0;
    bool has_appended = false;
    // Atomic, so threads can read or advance it without holding the mutex.
    std::atomic<uint64_t> sequence{0};
    uint64_t highest_moved = 0;
};
extern CaptureStore capture_store;

CaptureSnapshot* capture_take_snapshot(uint32_t lo, uint32_t hi);
// Only the RAM array comes with a length; the other three arrays must already have the size the
// callee expects.
uint64_t capture_snapshot_persist(const std::vector<uint32_t>& selection, const uint32_t* dispatch,
                                  const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                  uint32_t ram_size, const char* reason, uint64_t sequence);
void capture_make_selection(const uint32_t* executed, uint32_t lo, uint32_t hi, bool widen,
                            std::vector<uint32_t>& selection);
void capture_clear_evidence(uint32_t first_page, uint32_t last_page);
bool capture_preserve_push(CaptureSnapshot* snap);
uint64_t capture_snapshot_write(CaptureSnapshot* snap, const char* reason);
