// A build without a compiled-in BIOS backend (a setup host).
#include <gtest/gtest.h>

#include "modules/bios_backend.h"
#include "modules/translated_code.h"

const BiosBackend* const compiled_bios_backends[8] = {};
const uint32_t compiled_bios_backend_count = 0;

namespace {

TEST(BiosBackendsEmpty, NoBundledBackend) {
    EXPECT_EQ(bios_backend_find_bundled(), nullptr);
    EXPECT_EQ(bios_backend_count(), 0u);
    EXPECT_EQ(bios_backend_have_retail(), 0);
}

}  // namespace
