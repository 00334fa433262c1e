// Helpers for the decoder tests: one entry decoded from memory through a plain host, an output
// stream that records its writes, and an LSB-first bit writer for crafting streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ByteOrder.h"
#include "unzip/codecs/UnZipDecode.h"

// A memory stream that remembers the size of every write.
class TRecordingStream : public korvella::TMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override {
        Writes.push_back(Count);
        return korvella::TMemoryStream::Write(Buffer, Count);
    }
    std::vector<int32_t> Writes;
};

// One entry's data in an archive stream, decoded into a recording stream.
struct TDecodeRun {
    korvella::TPlainDecodeHost Host;
    korvella::TMemoryStream Archive;
    TRecordingStream Output;
    std::unique_ptr<korvella::TDecodeState> State = std::make_unique<korvella::TDecodeState>(Host);

    // The entry's data is Data (the archive may hold fewer bytes than Packed, to cut it short).
    void Prepare(const std::string& Data, int Method, int64_t Unpacked, uint16_t Flags = 0,
                 int64_t Packed = -1) {
        Archive.Data() = Data;
        Archive.SetPosition(0);
        Output.SetSize(Unpacked);
        Output.SetPosition(0);
        Output.Writes.clear();
        Host.Method = Method;
        Host.Flags = Flags;
        Host.Packed = Packed < 0 ? static_cast<int64_t>(Data.size()) : Packed;
        State->ArchiveStream = &Archive;
        State->OutputStream = &Output;
        State->StartEntry(Host.Packed, Unpacked);
    }
    bool Run() { return korvella::DecodeByMethod(*State, Host.Method); }
    // The output as written (not the pre-sized stream's whole content).
    std::string Written() const {
        int64_t n = State->BytesWritten;
        return Output.Data().substr(0, static_cast<size_t>(n));
    }
    uint32_t Crc() const { return ~State->Crc; }
};

// Packs bits least significant first, as the older methods read them.
class TBitWriter {
public:
    void Put(uint32_t Value, unsigned Bits) {
        for (unsigned i = 0; i < Bits; ++i)
            PutBit((Value >> i) & 1);
    }
    // A code sent most significant bit first (the way the implode trees are stored).
    void PutCodeMsbFirst(uint32_t Code, unsigned Bits) {
        for (unsigned i = Bits; i-- > 0;)
            PutBit((Code >> i) & 1);
    }
    void PutByte(uint8_t B) {
        Align();
        FBytes.push_back(static_cast<char>(B));
    }
    void Align() { FBits = 0; }
    const std::string& Bytes() const { return FBytes; }

private:
    void PutBit(unsigned Bit) {
        if (FBits == 0) FBytes.push_back(0);
        if (Bit) FBytes.back() = static_cast<char>(FBytes.back() | (1 << FBits));
        FBits = (FBits + 1) & 7;
    }
    std::string FBytes;
    unsigned FBits = 0;
};

// An entry found by walking an archive's local headers; their sizes are taken as they stand,
// so this serves archives without data descriptors (the fixtures).
struct TLocalEntry {
    std::string Name;
    uint16_t Flags;
    uint16_t Method;
    uint32_t Crc;
    std::string Data;
    uint32_t Unpacked;
};

// The entries of Zip from its first local header on, up to the first that is not whole.
inline std::vector<TLocalEntry> WalkLocalHeaders(const std::string& Zip) {
    std::vector<TLocalEntry> entries;
    const auto* z = reinterpret_cast<const uint8_t*>(Zip.data());
    size_t at = 0;
    while (at + 30 <= Zip.size() && korvella::le32(z + at) == 0x04034b50) {
        TLocalEntry e;
        e.Flags = korvella::le16(z + at + 6);
        e.Method = korvella::le16(z + at + 8);
        e.Crc = korvella::le32(z + at + 14);
        const uint32_t packed = korvella::le32(z + at + 18);
        e.Unpacked = korvella::le32(z + at + 22);
        const uint16_t nameLen = korvella::le16(z + at + 26);
        const size_t data = at + 30 + nameLen + korvella::le16(z + at + 28);
        if (data + packed > Zip.size()) break;
        e.Name = Zip.substr(at + 30, nameLen);
        e.Data = Zip.substr(data, packed);
        entries.push_back(std::move(e));
        at = data + packed;
    }
    return entries;
}
