// The pieces of the bzip2 decoder that its tests use to craft streams of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvella {

// bzip2's CRC-32: polynomial 0x04C11DB7, most significant bit first. Start with 0xFFFFFFFF and
// complement the result.
uint32_t Bzip2Crc(uint32_t Crc, const uint8_t* Data, size_t Size);

// The gaps between the bytes a randomised block flips the lowest bit of: the first flipped byte
// of the block stands at kBzip2RandomGaps[0] - 2, each next one kBzip2RandomGaps[i] further on,
// the table taken round again after its last entry.
extern const uint16_t kBzip2RandomGaps[512];

} // namespace korvella
