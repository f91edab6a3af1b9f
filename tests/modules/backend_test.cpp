// BIOS backend registry and activation.
#include <gtest/gtest.h>

#include "modules/bios_backend.h"
#include "modules/translated_code.h"
#include "tests/modules/runtime_doubles.h"

namespace {

// Exercises the registry and activation of BIOS backends with hand-made records. The fixture
// resets the registry around each test, which leaves the bundled record registered and nothing
// active. The tests then register, look up and activate records, and this counter, which both
// dispatch stubs raise, shows whether a call reached the active backend.
int dispatched = 0;
void test_dispatch(CpuState*, uint32_t) { ++dispatched; }
void test_dispatch_until(CpuState*, uint32_t, uint32_t) { ++dispatched; }

const KernelEntryRange kEntries[] = {{0x540, 0x540, 0x6F8}};
const KernelPatchRange kPatches[] = {{0x27B4, 0x27E4}};

const BiosModuleDescriptor kBundledDesc = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0x11111111, 0x22,
                                           "ab", "OPENBIOS", 1};
const BiosBackend kBundled = {&kBundledDesc, test_dispatch, test_dispatch_until, kEntries, 1, kPatches, 1};

BiosModuleDescriptor retail_desc[8];
BiosBackend retail[8];

// Fills slot i, which must be 0 to 7, and returns its address. The records sit in static arrays
// because the registry hands back the same pointers later. The CRC differs per slot (i = 3 gives
// 0x1003), while the image id is shared.
const BiosBackend* make_retail(int i) {
    retail_desc[i] = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0x1000u + i, 0, "cd", "RETAIL", 0};
    retail[i] = {&retail_desc[i], test_dispatch, test_dispatch_until, nullptr, 0, nullptr, 0};
    return &retail[i];
}

}  // namespace

// The program's compiled-in list for this test binary: one bundled backend.
const BiosBackend* const compiled_bios_backends[8] = {&kBundled};
// Must match the filled entries above; the other seven pointers are null.
const uint32_t compiled_bios_backend_count = 1;

namespace {

class BiosBackends : public ::testing::Test {
protected:
    void SetUp() override { bios_backend_registry_reset(); }
    void TearDown() override { bios_backend_registry_reset(); }
};

TEST_F(BiosBackends, CompiledInBackendIsRegisteredOnce) {
    EXPECT_EQ(bios_backend_count(), 1u);
    // A duplicate still reports success, but the count stays at 1.
    EXPECT_EQ(register_bios_backend(&kBundled), 1);
    EXPECT_EQ(bios_backend_count(), 1u);
    EXPECT_EQ(bios_backend_find_bundled(), &kBundled);
    EXPECT_EQ(bios_backend_find("OPENBIOS"), &kBundled);
    // Lookup by id is case-sensitive.
    EXPECT_EQ(bios_backend_find("openbios"), nullptr);
    EXPECT_EQ(bios_backend_find(nullptr), nullptr);
    EXPECT_EQ(bios_backend_have_retail(), 0);
}

TEST_F(BiosBackends, NinthBackendIsRefused) {
    // The bundled record holds one of the eight places, so seven more fit and the next is refused.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(register_bios_backend(make_retail(i)), 1) << i;
    EXPECT_EQ(register_bios_backend(make_retail(7)), 0);
    EXPECT_EQ(bios_backend_count(), 8u);
    EXPECT_EQ(bios_backend_have_retail(), 1);
    EXPECT_EQ(bios_backend_find_image(0x80000, 0x1003), &retail[3]);
    // 0x1007 is the CRC of the refused record, so it must not be found.
    EXPECT_EQ(bios_backend_find_image(0x80000, 0x1007), nullptr);
    // All seven share this id; the first registered wins.
    EXPECT_EQ(bios_backend_find("RETAIL"), &retail[0]);
}

TEST_F(BiosBackends, IncompleteRecordsAreRefused) {
    const BiosBackend no_desc = {nullptr, test_dispatch, test_dispatch_until, nullptr, 0, nullptr, 0};
    EXPECT_EQ(register_bios_backend(nullptr), 0);
    EXPECT_EQ(register_bios_backend(&no_desc), 0);
    EXPECT_EQ(activate_bios_backend(nullptr), 0);
    EXPECT_EQ(activate_bios_backend(&no_desc), 0);
    // Failed activations leave nothing active.
    EXPECT_EQ(active_bios_backend(), nullptr);
}

TEST_F(BiosBackends, ActivationTakesOverTheAddressModel) {
    CpuState cpu{};
    doubles::reset(&cpu);
    // The fixture does not reset this counter.
    dispatched = 0;
    bios_backend_dispatch(&cpu, 0xBFC00000u);  // nothing active: nothing happens
    bios_backend_dispatch_until(&cpu, 0xBFC00000u, 4);
    EXPECT_EQ(dispatched, 0);
    EXPECT_EQ(active_bios_model().kbless_ram_lo, 0u);

    ASSERT_EQ(activate_bios_backend(&kBundled), 1);
    EXPECT_EQ(active_bios_backend(), &kBundled);
    EXPECT_EQ(active_bios_model().kbless_rom_off, 0x1E4D4u);
    EXPECT_EQ(active_bios_model().shell_entry_phys, 0x30000u);
    EXPECT_EQ(active_bios_model().bundled, 1u);
    // Compares addresses: the active tables point at the backend's own array.
    EXPECT_EQ(active_bios_kernel_tables().entries, kEntries);
    EXPECT_EQ(active_bios_kernel_tables().patch_count, 1u);
    ASSERT_NE(doubles::last("hle_configure"), nullptr);
    EXPECT_EQ(doubles::last("hle_configure")->a, 0u);
    EXPECT_EQ(doubles::last("hle_configure")->b, 0u);
    bios_backend_dispatch(&cpu, 0xBFC00000u);
    bios_backend_dispatch_until(&cpu, 0xBFC00000u, 4);
    // One call through each entry point.
    EXPECT_EQ(dispatched, 2);

    // This record was never registered; activation accepts it and replaces the bundled model.
    ASSERT_EQ(activate_bios_backend(make_retail(0)), 1);
    EXPECT_EQ(active_bios_model().bundled, 0u);
    EXPECT_EQ(active_bios_model().crc32, 0x1000u);
}

}  // namespace
