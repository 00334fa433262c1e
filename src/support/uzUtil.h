// Small routines the whole engine shares: the message pump, the percentage rule and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvella {

// Keeps the calling thread's events moving; true when the program is quitting.
bool PumpMessages();

// Done of Total in whole percent, rounded half to even, 0 when Total is not positive, at most 100.
int PercentOf(int64_t Done, int64_t Total);

// The standard table of the reflected polynomial 0xEDB88320.
extern const uint32_t CrcTable[256];

// One byte of CRC-32 on the running value (no pre- or post-complement).
inline uint32_t CrcStep(uint32_t Crc, uint8_t B) {
    return CrcTable[(Crc ^ B) & 0xFF] ^ (Crc >> 8);
}

// The running value advanced over Length bytes: the same result as CrcStep byte by byte.
uint32_t UpdateCrc32(uint32_t Crc, const void* Buffer, size_t Length);

} // namespace korvella
