// A fresh guest machine per test: memory, clock, devices and the run loop's
// words are reset to their start-up state.
#pragma once

#include <gtest/gtest.h>

#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/run/game_entry.h"
#include "core/cpu/timing/icache.h"
#include "core/mem/io.h"
#include "core/time/irq.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"
#include "core/mem/regions.h"
#include "core/run/core_reset.h"
#include "core/run/run_loop.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"

class CoreTest : public ::testing::Test {
protected:
    CpuState cpu{};

    void SetUp() override { core_reset(&cpu); }

    void TearDown() override {
        irq_set_sr_pointer(nullptr);
        irq_set_cause_pointer(nullptr);
        bus_set_store_observer(nullptr);
        journal_abort();
    }
};
