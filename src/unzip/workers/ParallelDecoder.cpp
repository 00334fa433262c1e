// The run's decoding workers: large entries decoded ahead of their turn into files with no name.
#include "unzip/workers/ParallelDecoder.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "unzip/UnZipErrors.h"
#include "unzip/archive/EntryData.h"
#include "unzip/codecs/UnZipDecode.h"
#include "unzip/codecs/uzAES.h"

namespace korvella {

TUnnamedFile::~TUnnamedFile() {
    platform::CloseHandle(FHandle);
}

TUnnamedFile& TUnnamedFile::operator=(TUnnamedFile&& Other) noexcept {
    if (this != &Other) {
        platform::CloseHandle(FHandle);
        FHandle = Other.FHandle;
        Other.FHandle = -1;
    }
    return *this;
}

namespace {

// Raised inside the decoding when the job in hand is dropped or the run ends.
struct TAbandoned {};

// The decoders' host for an entry decoded on the thread: the entry's facts from its job, its
// progress noted in the job.
class TThreadHost : public TDecodeHost {
public:
    // Packed: the entry's data to decode (an AES entry's without its salt, verifier and code);
    // Aes: the cipher of an AES entry, set up.
    TThreadHost(TParallelJob& Job, const std::atomic<bool>& Abandon, int64_t Packed,
                TAesContext* Aes)
        : FJob(Job), FAbandon(Abandon), FPacked(Packed), FAes(Aes) {}

    int64_t PackedSize() const override { return FPacked; }
    void SetPackedSize(int64_t Value) override { FPacked = Value; }
    uint16_t BitFlags() const override { return FJob.Flags; }
    int EffectiveMethod() const override { return FJob.Method; }
    bool IsEncrypted() const override { return FAes != nullptr; }
    bool PasswordEmpty() const override { return FAes == nullptr; }
    bool IsMultiDisk() const override { return false; }
    TStream* NextVolume() override { return nullptr; }
    bool HasDecryptEvent() const override { return false; }
    void DecryptEvent(uint8_t*, int32_t) override {}
    void DecryptBuffer(uint8_t* Buffer, int32_t Count) override {
        if (FAes != nullptr && Count > 0)
            FAes->AesDecryptBuffer(Buffer, static_cast<size_t>(Count));
    }
    bool DoProcessMessages() const override {
        if (FAbandon.load(std::memory_order_relaxed)) throw TAbandoned{};
        FJob.Notes.push_back({TProgressNote::pnPause, 0});
        return false;
    }
    bool HasFilePercentDone() const override { return true; }
    void FilePercentDone(int Percent) override {
        FJob.Notes.push_back({TProgressNote::pnFile, Percent});
    }
    bool HasTotalPercentDone() const override { return true; }
    void TotalPercentDone(int) override {
        FJob.Notes.push_back({TProgressNote::pnTotal, FCounted});
    }
    int64_t RunBytesDone() const override { return FCounted; }
    void SetRunBytesDone(int64_t Value) override { FCounted = Value; }
    int64_t RunTotalBytes() const override { return std::max<int64_t>(FJob.Unpacked, 1); }
    // The methods the thread decodes never ask the user anything.
    int HandleEngineMessage(int, const std::string&, const std::string&, unsigned) override {
        return 0;
    }

private:
    TParallelJob& FJob;
    const std::atomic<bool>& FAbandon;
    int64_t FPacked;
    TAesContext* FAes;
    // The entry's bytes counted for the total so far.
    int64_t FCounted = 0;
};

// The archive from an offset on, read through the positional reader.
class TPositionalStream : public TStream {
public:
    TPositionalStream(const TPositionalReader& Reader, int64_t At, int64_t Size)
        : FReader(Reader), FPosition(At), FSize(Size) {}
    std::string ClassName() const override { return "TPositionalStream"; }
    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
        if (n <= 0 || !FReader.ReadAt(FPosition, Buffer, static_cast<size_t>(n))) return 0;
        FPosition += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, int) override { return FPosition; }

private:
    const TPositionalReader& FReader;
    int64_t FPosition;
    const int64_t FSize;
};

// The unnamed file, written a chunk at a time as the decoders hand the chunks over; the
// handle stays its owner's.
class TUnnamedOutput : public THandleStream {
public:
    explicit TUnnamedOutput(int Handle) : THandleStream(Handle) {}
    std::string ClassName() const override { return "TUnnamedOutput"; }
    int32_t Write(const void* Buffer, int32_t Count) override {
        errno = 0;
        const int32_t done = THandleStream::Write(Buffer, Count);
        // A short write with no error code is the disk filling up.
        if (done < Count) FError = errno != 0 ? errno : ENOSPC;
        FPosition += done;
        return done;
    }
    // Only the position is asked: the file's own is not looked up for it.
    int64_t Seek(int64_t, int) override { return FPosition; }
    int LastError() const { return FError; }

private:
    int64_t FPosition = 0;
    int FError = 0;
};

} // namespace

TParallelDecoder::TParallelDecoder(std::unique_ptr<TPositionalReader> Archive, int64_t ArchiveSize,
                                   int TempFolder)
    : FArchive(std::move(Archive)), FArchiveSize(ArchiveSize), FTempFolder(TempFolder),
      FWorkers(std::min(TWorkerThreads::Cores(), kMostWorkers)),
      FQueue([this](TParallelJob& Job, unsigned Worker,
                    const std::atomic<bool>& GiveUp) { Run(Job, Worker, GiveUp); },
             kMostQueued,
             // The largest entries first: one that comes last in the archive would otherwise
             // keep a worker busy long after the others are done.
             [](const TParallelJob& Job) { return static_cast<uint64_t>(Job.Unpacked); }) {
    // The ones started do the work; with none, every entry is decoded in its turn.
    FQueue.Start(static_cast<unsigned>(FWorkers.size()));
}

TParallelDecoder::~TParallelDecoder() {
    // The queue gives every entry up and waits for its workers before the folder closes.
    FQueue.GiveUpAll();
    while (FQueue.Pending() > 0)
        FQueue.TakeOldest();
    platform::CloseHandle(FTempFolder);
}

void TParallelDecoder::Queue(TParallelJob&& Job) {
    const int index = Job.FileIndex;
    FHeld.emplace_back(index, FQueue.Submit(std::move(Job), false));
}

void TParallelDecoder::Begin() {
    FQueue.Wake();
}

bool TParallelDecoder::Holds(int FileIndex) const {
    return std::any_of(FHeld.begin(), FHeld.end(),
                       [&](const auto& Held) { return Held.first == FileIndex; });
}

TParallelJob TParallelDecoder::Take(int FileIndex) {
    for (;;) {
        if (FHeld.empty() || FHeld.front().first > FileIndex) {
            TParallelJob none;
            none.FileIndex = FileIndex;
            none.Unavailable = true;
            return none;
        }
        const bool wanted = FHeld.front().first == FileIndex;
        if (!wanted) FQueue.GiveUp(FHeld.front().second);
        bool ran = false;
        TParallelJob job = FQueue.TakeOldest(&ran);
        FHeld.pop_front();
        if (!wanted) continue;
        if (!ran) job.Unavailable = true;
        return job;
    }
}

void TParallelDecoder::Drop(int FileIndex) {
    for (const auto& [index, ticket] : FHeld)
        if (index == FileIndex) FQueue.GiveUp(ticket);
}

void TParallelDecoder::Run(TParallelJob& Job, unsigned Index, const std::atomic<bool>& GiveUp) {
    if (Index >= FWorkers.size()) {
        Job.Unavailable = true;
        return;
    }
    TWorker& worker = FWorkers[Index];
    if (!worker.State) worker.State = std::make_unique<TDecodeState>(worker.Idle);
    try {
        Decode(Job, *worker.State, worker, GiveUp);
    } catch (...) {
        // Whatever kept the worker from it (memory, say): the engine decodes it.
        Job.Unavailable = true;
    }
    worker.State->Host = &worker.Idle;
}

void TParallelDecoder::Decode(TParallelJob& Job, TDecodeState& S, TWorker& Worker,
                              const std::atomic<bool>& GiveUp) {
    int64_t dataAt = 0;
    try {
        uint8_t header[kLocalHeaderSize];
        const bool read = FArchive->ReadAt(Job.HeaderAt, header, sizeof header);
        dataAt = EntryDataStart(read ? header : nullptr, Job.HeaderAt, Job.Packed, FArchiveSize,
                                Job.Overlaps, Job.DataLimit);
    } catch (...) {
        Job.HeaderFailure = std::current_exception();
        return;
    }
    // An AES entry whose password does not pass its check is left to the engine's thread,
    // which asks for another.
    int64_t packed = Job.Packed;
    TAesContext* aes = nullptr;
    if (Job.AesStrength != 0) {
        const int saltLength = AesSaltLength(Job.AesStrength);
        uint8_t salt[16 + 2];
        uint8_t derived[AesDerivedMaxLength];
        if (!Worker.Aes) Worker.Aes = std::make_unique<TAesContext>();
        if (saltLength == 0 || packed < saltLength + 2 + AesAuthCodeLength ||
            !FArchive->ReadAt(dataAt, salt, static_cast<size_t>(saltLength) + 2)) {
            Job.Unavailable = true;
            return;
        }
        AesDeriveKeys(Job.Password, salt, Job.AesStrength, derived);
        if (!Worker.Aes->StartWithKeys(derived, Job.AesStrength, salt + saltLength)) {
            Job.Unavailable = true;
            return;
        }
        aes = Worker.Aes.get();
        dataAt += saltLength + 2;
        packed -= saltLength + 2 + AesAuthCodeLength;
    }
    if (!Job.TestOnly) {
        Job.File = TUnnamedFile(platform::CreateUnnamedFileIn(FTempFolder));
        if (Job.File.Handle() < 0) {
            Job.Unavailable = true;
            return;
        }
    }
    TPositionalStream archive(*FArchive, dataAt, FArchiveSize);
    TUnnamedOutput output(Job.File.Handle());
    TDiscardStream discard;
    discard.SetSize(Job.Unpacked);
    S.ArchiveStream = &archive;
    S.OutputStream = Job.TestOnly ? static_cast<TStream*>(&discard) : &output;
    S.StartEntry(packed, Job.Unpacked, Job.SizeWraps);
    TThreadHost host(Job, GiveUp, packed, aes);
    S.Host = &host;
    try {
        DecodeByMethod(S, Job.Method);
        // The code covers every encrypted byte, those after the end of a deflate stream too.
        if (aes != nullptr)
            Job.Authentic =
                AesCodeMatches(archive, *aes, host.PackedSize(), S.InBuf.get(), kDecodeChunk,
                               [&](uint8_t* Chunk, int32_t Count, int64_t) {
                                   aes->AesDecryptBuffer(Chunk, static_cast<size_t>(Count));
                               });
    } catch (const TAbandoned&) {
        Job.Unavailable = true;
        return;
    } catch (const ECantWriteUCF&) {
        Job.DecodeFailure = std::make_exception_ptr(
            WriteFailure(output.LastError() != 0 ? output.LastError() : EIO));
    } catch (...) {
        Job.DecodeFailure = std::current_exception();
    }
    Job.Crc = ~S.Crc;
    Job.BytesWritten = S.BytesWritten;
    Job.Reached = S.UncompressedSize;
}

} // namespace korvella
