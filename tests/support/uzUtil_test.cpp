/*
 * Tests PercentOf's rounding and bounds, the table-driven CRC-32 against a byte-at-a-time step and
 * zlib, and PumpMessages calling whatever hook is installed.
 */
#include "platform/Platform.h"
#include "support/uzUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <zlib.h>

using namespace korvella;

TEST(PercentOf, RoundsHalvesToEvenAndCaps) {
    struct {
        int64_t done, total;
        int percent;
    } cases[] = {{1, 8, 12},
                 {3, 8, 38},
                 {5, 8, 62},
                 {8, 8, 100},
                 {9, 8, 100},
                 {5, 0, 0},
                 {5, -1, 0},
                 {0, 8, 0},
                 {1, 200, 0},
                 {1, 3, 33},
                 // A size of 2^64 - 1 read as a signed count (found by fuzzing a sort by rate).
                 {-1, 8, 0},
                 {INT64_MIN, 1, 0}};
    // Halves round to even: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. Counts above
    // the total cap at 100, and a negative count or a total of 0 or less gives 0.
    for (auto& c : cases)
        EXPECT_EQ(PercentOf(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(Crc32, CheckValueAndTable) {
    const char* digits = "123456789";
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFF, digits, 9), 0xCBF43926u);
    // With no bytes the running value stays at its start, so its inverse is 0.
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFF, digits, 0), 0u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, EqualsTheByteStepForEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(70000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    std::vector<size_t> lengths = {1,  3,  15,  16,  17,  63,   64,   65,
                                   79, 80, 127, 128, 129, 1000, 65536};
    for (size_t len : lengths) {
        // Offsets 1, 5 and 13 start off alignment, and the lengths sit on both sides of 16, 64 and
        // 128.
        for (size_t offset : {0, 1, 5, 13}) {
            uint32_t start = static_cast<uint32_t>(rng());
            uint32_t bytewise = start;
            for (size_t i = 0; i < len; ++i)
                bytewise = CrcStep(bytewise, data[offset + i]);
            EXPECT_EQ(UpdateCrc32(start, data.data() + offset, len), bytewise)
                << "length " << len << " offset " << offset;
        }
    }
    // Split anywhere, the running value carries over.
    uint32_t whole = UpdateCrc32(0xFFFFFFFF, data.data(), data.size());
    uint32_t parts = UpdateCrc32(0xFFFFFFFF, data.data(), 777);
    parts = UpdateCrc32(parts, data.data() + 777, data.size() - 777);
    EXPECT_EQ(whole, parts);
    // Inverting the value started at all ones gives what zlib's crc32 returns when started from 0.
    EXPECT_EQ(~whole, crc32(0, data.data(), static_cast<uInt>(data.size())));
}

TEST(PumpMessages, UsesTheInstalledHook) {
    EXPECT_FALSE(PumpMessages()); // no hook: nothing to pump
    int calls = 0;
    // The hook returns false on its first call and true on its second, so the two calls below see
    // each answer once.
    platform::SetPumpHook([&] {
        ++calls;
        return calls > 1;
    });
    EXPECT_FALSE(PumpMessages());
    EXPECT_TRUE(PumpMessages());
    // An empty function removes the hook, so later tests pump nothing.
    platform::SetPumpHook({});
    EXPECT_EQ(calls, 2);
}
