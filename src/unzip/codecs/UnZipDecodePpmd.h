// The PPMd method (98): variant I, revision 1 of the PPMd context model behind a range coder, in
// the form ZIP stores it (a two-byte header of model order, memory size and restore method, then
// the coded stream).
#pragma once

#include <cstdint>

#include "unzip/codecs/UnZipDecode.h"

namespace korvella {

// The facts of the two-byte header that opens a PPMd entry's data.
struct TPpmdParams {
    unsigned Order = 0;       // 2 to 16
    uint32_t MemoryBytes = 0; // 1 MB to 256 MB
    unsigned Restore = 0;     // 0 restart the model when memory is full, 1 cut it down
};

// Reads the header word. Raises EDamagedData for an order of 1 or a restore method past 2, and
// EUnsupportedEntry for restore method 2 (the model frozen when memory is full).
TPpmdParams ReadPpmdParams(uint16_t Header);

// How the counts of the symbols still open after an escape are summed: sixteen states at a time
// with the exclusion table looked up whole (AVX-512 VBMI), eight at a time by a bitmap (SSSE3),
// or eight at a time against a short list of excluded symbols and one by one beyond it.
enum class TPpmdOpenSum { Fastest, Table, Bits, List };

// What happened to the model while an entry was decoded.
struct TPpmdTrace {
    // Times its memory filled up and it was restarted, or cut down.
    int Restarts = 0;
    int CutOffs = 0;
    // The way of summing asked for (the tests ask for each), and the one taken: the fastest
    // the processor has when it lacks the one asked for.
    TPpmdOpenSum OpenSum = TPpmdOpenSum::Fastest;
};

// DecodePpmd (declared with the other decoders in UnZipDecode.h) decodes the entry: the header,
// then exactly the entry's size in symbols. Data that ends early, a code the model cannot have
// produced and an end mark before the entry's size raise EDamagedData. The model's memory is the
// size the header gives, allocated for the entry and released at its end.

} // namespace korvella
