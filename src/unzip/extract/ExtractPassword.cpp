// Encrypted entries: the password check before anything of the entry is written, and the
// decryption of its data as the decoders read it.
#include <algorithm>

#include "support/Exceptions.h"
#include "unzip/codecs/uzAES.h"
#include "unzip/extract/ExtractRun.h"

namespace korvella {

namespace {

// From this size on, an AES entry's authentication code is computed on a thread of its own.
constexpr uint64_t kAuthenticateAsideFrom = 256 * 1024;

// Takes Count bytes off the entry's compressed bytes still to read, never below zero.
void takeFromPacked(TZipHeaderInfo& Entry, uint64_t Count) {
    uint64_t packed = Entry.PackedSize();
    Entry.SetPackedSize(packed > Count ? packed - Count : 0);
}

} // namespace

bool TExtractRun::CheckEntryPassword(int FileIndex, TStream& Archive) {
    TZipHeaderInfo& e = *Zip.CurrentEntry;
    const int strength = e.AesKeyStrength;
    for (;;) {
        bool passed;
        uint64_t packedBefore = e.PackedSize();
        if (strength != 0) {
            if (!FAes) FAes = std::make_unique<TAesContext>();
            // On a mismatch the stream is put back.
            passed = StartAesEntry(FileIndex, Archive, strength);
            if (passed)
                takeFromPacked(e, static_cast<uint64_t>(AesSaltLength(strength)) + 2 +
                                      AesAuthCodeLength);
        } else {
            uint8_t header[CipherHeaderLength];
            if (Archive.Read(header, CipherHeaderLength) != CipherHeaderLength)
                throw EFatalUnzipError(EngineMessage(msgPrematureEnd));
            takeFromPacked(e, CipherHeaderLength);
            const uint8_t check = FCipherKeys.DecryptHeader(Zip.Password, header);
            // Data written with a descriptor had no CRC yet when the header was made; the
            // file time stands in for it.
            const uint8_t expected = e.HasDescriptor() ? static_cast<uint8_t>(e.DosStamp >> 8)
                                                       : static_cast<uint8_t>(e.Checksum >> 24);
            passed = check == expected || Zip.Tag != 0;
        }
        if (passed) {
            // AES entries go to the run's workers with a password that passed here.
            if (strength != 0) CheckedPassword = Zip.Password;
            return true;
        }

        if (Zip.OnBadPassword) {
            std::string answer = Zip.Password;
            Zip.OnBadPassword(&Zip, FileIndex, answer);
            if (answer != Zip.Password) {
                Zip.Password = answer;
                if (strength == 0) {
                    // The same twelve header bytes are checked again with the new password.
                    Archive.Seek(-CipherHeaderLength, soFromCurrent);
                    e.SetPackedSize(packedBefore);
                }
                continue;
            }
        }
        ReportSkipped(FileIndex, srBadPassword, e.FullName());
        return false;
    }
}

bool TExtractRun::StartAesEntry(int FileIndex, TStream& Archive, int Strength) {
    // Keys derived ahead, when a thread is deriving them for this run.
    auto keysAhead = [&](const uint8_t* Salt, uint8_t* Derived) {
        if (TAesKeyAhead* ahead = KeysAhead(FileIndex))
            ahead->Keys(FileIndex, Zip.Password, Salt, Strength, Derived);
        else
            AesDeriveKeys(Zip.Password, Salt, Strength, Derived);
    };
    const bool passed = FAes->StartAesEntry(Zip.Password, Archive, Strength, keysAhead);
    // A large entry's code is computed beside its decoding (here: one decoded by the run's
    // workers has its code computed there).
    const bool elsewhere = Parallel && Parallel->Holds(FileIndex);
    if (passed && !elsewhere && Zip.CurrentEntry->PackedSize() >= kAuthenticateAsideFrom)
        FAes->AuthenticateAside();
    return passed;
}

TAesKeyAhead* TExtractRun::KeysAhead(int FileIndex) {
    if (KeyAhead && KeyAhead->Password() == Zip.Password) return KeyAhead.get();
    KeyAhead.reset();
    // Worth a thread only with more than one entry still to come.
    auto first = std::upper_bound(
        AesJobs.begin(), AesJobs.end(), FileIndex,
        [](int Index, const TAesKeyAhead::TJob& Job) { return Index < Job.EntryIndex; });
    if (AesJobs.end() - first < 2) return nullptr;
    KeyAhead =
        std::make_unique<TAesKeyAhead>(Zip.Source().OpenPositional(Zip.ZipName()), Zip.Password,
                                       std::vector<TAesKeyAhead::TJob>(first, AesJobs.end()));
    return KeyAhead.get();
}

void TExtractRun::DecryptBuffer(uint8_t* Buffer, int32_t Count) {
    if (Count <= 0) return;
    if (Zip.CurrentEntry->AesKeyStrength != 0) {
        if (FAes) FAes->AesDecryptBuffer(Buffer, static_cast<size_t>(Count));
    } else {
        FCipherKeys.DecryptBuffer(Buffer, static_cast<size_t>(Count));
    }
}

} // namespace korvella
