// The command registry and the event counter table.
//
// The counter table is counted on the main thread and by the resident cache's
// preparation on whichever thread asks for it, and the debug server's thread
// lists it: one mutex keeps every entry whole for a reader.
#include "modhost/diag/mod_commands.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Keeps two fixed-size tables for the whole process, one of callable commands and one of running
// totals, each behind its own mutex. Registration and lookup go through the command table by text
// comparison, and the command itself runs after the lock is released. Counting stamps each entry
// with a separate atomic frame number, which a listing hands out beside the totals.
constexpr int kMaxCommands = 16;
constexpr int kMaxCounters = 128;

struct Command {
    char name[64];
    ModCommandFunction function;
};
std::mutex command_lock;
Command commands[kMaxCommands];
int command_count = 0;

struct Counter {
    const char* name;
    uint64_t count;
    uint64_t last_frame;
};
std::mutex counter_lock;
Counter counters[kMaxCounters];
int counter_count = 0;
uint64_t counter_overflow = 0;

std::atomic<uint64_t> frame_counter{0};

}  // namespace

int register_mod_command(const char* name, ModCommandFunction function) {
    // A name of 63 characters is the longest accepted: with its NUL it fills Command::name, which
    // keeps the strcpy below in bounds.
    if (name == nullptr || name[0] == '\0' || function == nullptr || std::strlen(name) >= 64) return 0;
    std::lock_guard<std::mutex> g(command_lock);
    for (int i = 0; i < command_count; ++i) {
        if (std::strcmp(commands[i].name, name) == 0) {
            commands[i].function = function;
            return 1;
        }
    }
    // Tested after the search, so a known name can still have its function replaced when all 16
    // slots are taken.
    if (command_count == kMaxCommands) return 0;
    std::strcpy(commands[command_count].name, name);
    commands[command_count].function = function;
    ++command_count;
    return 1;
}

int invoke_mod_command(const char* name, const char* argument, char* reply, int reply_size) {
    if (reply == nullptr || reply_size <= 0) return -1;
    ModCommandFunction f = nullptr;
    {
        std::lock_guard<std::mutex> g(command_lock);
        if (name != nullptr)
            for (int i = 0; i < command_count && f == nullptr; ++i)
                if (std::strcmp(commands[i].name, name) == 0) f = commands[i].function;
    }
    // The caller finds an empty text, not old buffer contents, when no command matches.
    reply[0] = '\0';
    if (f == nullptr) return -1;
    // Outside the lock: a command may register or invoke other commands.
    const int result = f(argument != nullptr ? argument : "", reply, static_cast<uint32_t>(reply_size));
    // Ends the text even when the command filled the whole buffer.
    reply[reply_size - 1] = '\0';
    return result;
}

void count_named_event(const char* name, uint64_t amount) {
    if (name == nullptr || name[0] == '\0') return;
    const uint64_t frame = frame_counter.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(counter_lock);
    for (int i = 0; i < counter_count; ++i) {
        // Equal pointers settle the common case cheaply; strcmp still joins the same text held at
        // two addresses.
        if (counters[i].name == name || std::strcmp(counters[i].name, name) == 0) {
            counters[i].count += amount;
            counters[i].last_frame = frame;
            return;
        }
    }
    if (counter_count == kMaxCounters) {
        // Sums amounts, not names: with 128 names in use, a new name counted by 5 adds 5 here,
        // while known names keep counting above.
        counter_overflow += amount;
        return;
    }
    counters[counter_count++] = {name, amount, frame};
}

int list_named_events(const char** names, uint64_t* counts, uint64_t* frames, int capacity, uint64_t* overflow) {
    std::lock_guard<std::mutex> g(counter_lock);
    const int n = capacity < counter_count ? capacity : counter_count;
    for (int i = 0; i < n; ++i) {
        if (names != nullptr) names[i] = counters[i].name;
        if (counts != nullptr) counts[i] = counters[i].count;
        if (frames != nullptr) frames[i] = counters[i].last_frame;
    }
    if (overflow != nullptr) *overflow = counter_overflow;
    // The full entry count, even if fewer were copied: capacity 10 with 30 entries fills 10 and
    // returns 30, so a caller can tell that its arrays were short.
    return counter_count;
}

uint64_t mod_frame_counter() { return frame_counter.load(std::memory_order_relaxed); }
void advance_mod_frame_counter() { frame_counter.fetch_add(1, std::memory_order_relaxed); }
