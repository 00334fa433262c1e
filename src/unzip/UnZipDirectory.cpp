// Opening the archive and reading its central directory, with the side-file copy of the
// directory and the rebuild from local headers when the directory cannot be used.
#include "unzip/UnZip.h"

#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "support/Exceptions.h"
#include "support/uzUtil.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace korvella {

namespace {

// Runs a cleanup when the scope ends, whichever way it ends.
template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F f) : FCleanup(std::move(f)) {}
    ~ScopeExit() { FCleanup(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F FCleanup;
};

// The extension of the file-name part, with its dot; "" when there is none.
size_t extensionStart(const std::string& name) {
    size_t part = name.find_last_of("\\/:");
    part = part == std::string::npos ? 0 : part + 1;
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot < part ? name.size() : dot;
}

bool hasExeExtension(const std::string& name) {
    std::string ext = name.substr(extensionStart(name));
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".EXE";
}

std::string readText(TStream& s, int32_t length) {
    std::string text(static_cast<size_t>(length), '\0');
    int32_t got = length > 0 ? s.Read(text.data(), length) : 0;
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// Moves forward, never past the end of the stream, so that a hostile length cannot turn into a
// position the stream cannot represent.
void skipForward(TStream& s, uint64_t count) {
    int64_t here = s.Position();
    int64_t size = s.Size();
    uint64_t room = here < size ? static_cast<uint64_t>(size - here) : 0;
    if (count > room)
        s.Seek(std::max(here, size), soFromBeginning);
    else if (count > 0)
        s.Seek(here + static_cast<int64_t>(count), soFromBeginning);
}

// The signature a data descriptor may begin with.
constexpr uint32_t kDescriptorSignature = 0x08074B50;

// The data descriptor after the data of an entry whose local header leaves its sizes to it (a
// streamed entry: the sizes there are 0), for a rebuild that has no central header to give them.
// The data starts at the stream's position. The descriptor is the first signature after it whose
// compressed size is the distance from the data's start to it; its ZIP64 form (8-byte sizes) is
// taken when that is what a header follows, or the local header asks for ZIP64. On success the
// entry takes the descriptor's CRC and sizes and the stream stands after the descriptor;
// otherwise (the data runs to the end of the file, or its descriptor has no signature) false,
// and the stream stands at the end. Poll runs after each 64 KiB searched.
template <class TPoll> bool takeDataDescriptor(TStream& s, TZipHeaderInfo& Entry, TPoll Poll) {
    constexpr size_t kLongest = 24; // the ZIP64 form
    const int64_t dataStart = s.Position();
    const bool wideAsked = Entry.PackedSize32 == 0xFFFFFFFF;
    auto headerAt = [&s](int64_t At) {
        uint8_t sig[4];
        s.Seek(At, soFromBeginning);
        const int32_t got = s.Read(sig, 4);
        if (got == 0) return true; // the end of the file: nothing more to follow
        if (got < 4) return false;
        const uint32_t v = le32(sig);
        return v == LocalSignature || v == CentralSignature || v == EndSignature ||
               v == Zip64EndSignature;
    };
    std::vector<uint8_t> chunk(65536 + kLongest);
    int64_t chunkAt = dataStart;
    for (;;) {
        s.Seek(chunkAt, soFromBeginning);
        int32_t got = 0;
        while (static_cast<size_t>(got) < chunk.size()) {
            const int32_t n = s.Read(chunk.data() + got, static_cast<int32_t>(chunk.size()) - got);
            if (n <= 0) break;
            got += n;
        }
        const auto have = static_cast<size_t>(got);
        const bool last = have < chunk.size();
        // Where a signature can start and still be read whole here (a full chunk: in either
        // form, the rest comes again at the start of the next chunk).
        const size_t end = last ? (have >= 16 ? have - 15 : 0) : have - kLongest + 1;
        for (size_t i = 0; i < end; ++i) {
            const void* p = std::memchr(&chunk[i], 'P', end - i);
            if (p == nullptr) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(p) - chunk.data());
            if (le32(&chunk[i]) != kDescriptorSignature) continue;
            const uint8_t* d = &chunk[i];
            const auto distance = static_cast<uint64_t>(chunkAt - dataStart) + i;
            const bool narrow = le32(d + 8) == static_cast<uint32_t>(distance);
            const bool wide = i + kLongest <= have && le64(d + 8) == distance;
            if (!narrow && !wide) continue;
            const int64_t at = chunkAt + static_cast<int64_t>(i);
            // Both forms fit when the high half of a wide size is the narrow form's other size:
            // what follows decides, then the local header's ZIP64 request.
            bool takeWide = wide && (!narrow || wideAsked);
            if (narrow && wide) {
                const bool afterNarrow = headerAt(at + 16);
                const bool afterWide = headerAt(at + 24);
                if (afterNarrow != afterWide) takeWide = afterWide;
            }
            Entry.Checksum = le32(d + 4);
            Entry.SetPackedSize(distance);
            uint64_t unpacked = takeWide ? le64(d + 16) : le32(d + 12);
            // Stored data is as long as it was, also past the 4 GiB a narrow size can hold.
            if (!takeWide && Entry.Method == 0 && !Entry.IsEncrypted() &&
                unpacked == (distance & 0xFFFFFFFF))
                unpacked = distance;
            Entry.SetUnpackedSize(unpacked);
            s.Seek(at + (takeWide ? 24 : 16), soFromBeginning);
            return true;
        }
        if (last) {
            s.Seek(chunkAt + static_cast<int64_t>(have), soFromBeginning);
            return false;
        }
        Poll();
        chunkAt += static_cast<int64_t>(end);
    }
}

// Disk numbers as volume counters; a number no real set reaches stays far enough from the top
// of int for the counters' arithmetic.
int diskIndex(uint32_t disk) {
    return static_cast<int>(std::min<uint32_t>(disk, 0x7FFFFFF0));
}

// Every central header takes at least this many bytes.
constexpr uint64_t kCentralHeaderSize = 46;
// Nor does a local header take fewer.
constexpr uint64_t kLocalHeaderSize = 30;

// Marks every entry whose local header lies inside the data of an entry before it in the same
// file, and every entry of a local header that more than one entry claims: a real archive never has
// one, a zip bomb made of overlapping entries has many. The span of an entry is taken at its
// smallest (a header without name or extra field), so no well-formed archive is taken for one; an
// entry that claims more data than the file holds (ArchiveSize, when known) covers nothing, since
// it fails by itself. Then gives every entry the place where the next local header of its file
// starts (of the entries not marked), which its data, once its own header has placed it, may not
// reach: whatever the headers' lengths say, no byte of a file is decoded for two entries. In a
// single-file archive every entry lies in the one file, whatever disk number it claims.
void markOverlaps(TSortedZip& Entries, uint64_t ArchiveSize) {
    const int32_t count = Entries.Count();
    auto fileOf = [&Entries](const TZipHeaderInfo* e) {
        return Entries.OneFile ? 0u : e->StartDisk();
    };
    uint64_t coveredTo = 0;
    for (int32_t i = 0; i < count; ++i) {
        TZipHeaderInfo* e = Entries.Entry(i);
        const TZipHeaderInfo* before = i > 0 ? Entries.Entry(i - 1) : nullptr;
        const uint64_t start = e->HeaderOffset();
        if (before == nullptr || fileOf(before) != fileOf(e))
            coveredTo = 0;
        else if (before->HeaderOffset() == start)
            e->Overlaps = Entries.Entry(i - 1)->Overlaps = true;
        if (start < coveredTo) e->Overlaps = true;
        uint64_t end = start;
        if (__builtin_add_overflow(start, kLocalHeaderSize, &end) ||
            __builtin_add_overflow(end, e->PackedSize(), &end))
            end = UINT64_MAX;
        if (end <= ArchiveSize) coveredTo = std::max(coveredTo, end);
    }
    uint64_t nextHeader = UINT64_MAX;
    for (int32_t i = count - 1; i >= 0; --i) {
        TZipHeaderInfo* e = Entries.Entry(i);
        const TZipHeaderInfo* after = i + 1 < count ? Entries.Entry(i + 1) : nullptr;
        // An entry that fails as overlapping is never decoded: it limits nothing.
        if (after == nullptr || fileOf(after) != fileOf(e))
            nextHeader = UINT64_MAX;
        else if (!after->Overlaps && after->HeaderOffset() > e->HeaderOffset())
            nextHeader = after->HeaderOffset();
        e->DataLimit = nextHeader;
    }
}

constexpr int kStartOfExeScan = 14000;
constexpr int kPumpEvery = 10240;

} // namespace

void TUnZip::CloseArchive() {
    if (!KeepZipOpen) ArchiveStream.reset();
}

void TUnZip::PrepareDirectory() {
    if (!ArchiveStream) ArchiveStream = OpenArchiveFile(FZipName, fmOpenRead | fmShareDenyWrite);
    if (Entries && ArchiveStamp() == DirectoryStamp) return;
    ArchiveStream->ForgetSize();
    ReadDirectory(ArchiveStream.get());
}

void TUnZip::LoadZipDirectory() {
    uint8_t savedMark = OperationMark;
    OperationMark = 1;
    ScopeExit restore([this, savedMark] {
        CloseArchive();
        OperationMark = savedMark;
    });
    for (;;) {
        try {
            PrepareDirectory();
            return;
        } catch (const EIncompleteZip&) {
            // A handler may have made the missing end record available, or changed the mode.
            ArchiveStream.reset();
            if (OnInCompleteZip) continue;
            return;
        } catch (...) {
            ResetArchive();
            throw;
        }
    }
}

std::string TUnZip::EntryComment(int Index) {
    TZipHeaderInfo* entry = EntryAt(Index);
    if (entry->CommentLen == 0) return {};
    if (!entry->CommentText.empty()) return entry->CommentText;
    PrepareDirectory();
    entry = EntryAt(Index); // the directory may have been read again
    if (entry->CommentLen == 0) return {};
    if (!entry->CommentText.empty()) return entry->CommentText;
    TStream& s = *ArchiveStream;
    int64_t saved = s.Position();
    ScopeExit restore([this, &s, saved] {
        s.Seek(saved, soFromBeginning);
        if (SpanMode() == 0) CloseArchive();
    });
    s.Seek(entry->CentralPos, soFromBeginning);
    uint8_t h[46] = {};
    s.Read(h, 46);
    skipForward(s, static_cast<uint64_t>(le16(h + 28) + le16(h + 30)));
    std::string text = readText(s, le16(h + 32));
    entry->SetCommentText(text);
    return text;
}

void TUnZip::SetEntryComment(int Index, const std::string& Text) {
    EntryAt(Index)->SetCommentText(Text);
    EndRecord->Modified = true;
}

std::string TUnZip::ArchiveComment() {
    if (EndRecord->CommentLen == 0) return {};
    if (!EndRecord->CommentText.empty()) return EndRecord->CommentText;
    PrepareDirectory();
    if (EndRecord->CommentLen == 0) return {};
    if (!EndRecord->CommentText.empty()) return EndRecord->CommentText;
    TStream& s = *ArchiveStream;
    int64_t saved = s.Position();
    ScopeExit restore([this, &s, saved] {
        s.Seek(saved, soFromBeginning);
        if (SpanMode() == 0) CloseArchive();
    });
    s.Seek(EndRecord->CommentPos, soFromBeginning);
    bool modified = EndRecord->Modified;
    EndRecord->SetCommentText(readText(s, EndRecord->CommentLen));
    EndRecord->Modified = modified;
    return EndRecord->CommentText;
}

void TUnZip::SetArchiveComment(const std::string& Text) {
    EndRecord->SetCommentText(Text);
    EndRecord->Modified = true;
}

void TUnZip::ReadDirectory(TStream* Stream) {
    uint8_t savedMark = OperationMark;
    OperationMark = 1;
    ScopeExit restoreMark([this, savedMark] { OperationMark = savedMark; });
    DirectoryStamp = ArchiveStamp();
    // What was irregular is told of the directory as read now.
    FVolumesMissing = false;
    DirectoryRebuilt = false;
    IrregularArchive = false;
    IrregularNote.clear();
    if (Entries && Entries->Count() > 0) ReleaseDirectory();
    // A directory read again must not keep the comment or ZIP64 values of the earlier read.
    EndRecord->Reset();

    TStream* s = Stream;
    std::unique_ptr<TArchiveStream> sideFile;
    const bool found = LocateEndRecord(s, sideFile);
    const bool sideInUse = sideFile != nullptr;
    if (found)
        SeekToDirectory(s, sideInUse);
    else
        HandleMissingEndRecord(s);
    PrepareEntryList(*s);
    VolumeCount = diskIndex(EndRecord->ThisDisk()) + 1;
    ReadCentralHeaders(s, sideInUse);
    ReadArchiveComment(*s, sideInUse);

    CurrentVolume = sideInUse ? 0 : diskIndex(EndRecord->ThisDisk());
    // The entries were collected as the directory lists them: put in order once.
    Entries->OneFile = EndRecord->ThisDisk() == 0;
    Entries->SortItems();
    const bool oneFile = EndRecord->ThisDisk() == 0 && ArchiveStream;
    markOverlaps(*Entries, oneFile
                               ? static_cast<uint64_t>(std::max<int64_t>(ArchiveStream->Size(), 0))
                               : UINT64_MAX);
    ApplySortMode(SortMode);
}

bool TUnZip::LocateEndRecord(TStream*& s, std::unique_ptr<TArchiveStream>& SideFile) {
    bool found = EndRecord->FindEndRecord(*s);
    if (found && EndRecord->DirStartDisk() > EndRecord->ThisDisk()) {
        found = false;
        EndRecord->Reset();
    }
    if (found) return true;
    // The directory may have been saved beside the archive, in a file of the same name.
    std::string sideName = FZipName.substr(0, extensionStart(FZipName)) + ".zfc";
    if (!Source().Exists(sideName)) return false;
    auto side = OpenArchiveFile(sideName, fmOpenRead | fmShareDenyWrite);
    if (side->Size() > 0 && EndRecord->FindEndRecord(*side)) {
        SideFile = std::move(side);
        s = SideFile.get();
        return true;
    }
    EndRecord->Reset();
    return false;
}

void TUnZip::NoteIrregular(const std::string& What) {
    IrregularArchive = true;
    if (IrregularNote.find(What) == std::string::npos)
        IrregularNote += (IrregularNote.empty() ? "" : "; ") + What;
}

bool TUnZip::OtherVolumesMissing() {
    const uint32_t last = EndRecord->ThisDisk();
    for (uint32_t number : {uint32_t{1}, last}) {
        std::string name = ZipBaseName;
        SplitPartName(name, static_cast<int>(number), number == 1 ? spFirst : spMiddle);
        if (Source().Exists(name)) return false;
    }
    return true;
}

void TUnZip::SeekToDirectory(TStream*& s, bool SideInUse) {
    uint32_t thisDisk = EndRecord->ThisDisk();
    const bool partsMissing =
        thisDisk > 0 && SpanMode() == 0 && !SideInUse && OtherVolumesMissing();
    if (thisDisk > 0 && SpanMode() == 0) {
        // The last volume on removable media or an optical drive, with no split parts beside
        // it: a set of disks, each holding its volume under the same name. Split parts copied
        // onto a memory card stay split files.
        const platform::DriveType type = platform::GetDriveType(ZipName());
        const bool removable =
            type == platform::DriveType::Removable || type == platform::DriveType::CDRom;
        SetSpanMode(removable && partsMissing && !SideInUse ? 1 : 2);
    } else if (thisDisk == 0) {
        SetSpanMode(0);
    }
    // A set of split files has its first part beside its last, or at least the part before
    // it. Without either, the disk numbers are damage or the other parts are lost: what lies
    // in this file is read, and no made-up volume name is looked for.
    FVolumesMissing = partsMissing && SpanMode() == 2;
    if (FVolumesMissing)
        NoteIrregular(Format("the end record says this is disk %u of a set, but no other disk "
                             "of it is here",
                             thisDisk + 1));
    CurrentVolume = SideInUse ? 0 : diskIndex(thisDisk);
    // No count of entries is believed that the directory's own file cannot hold.
    const bool singleFile = SideInUse || EndRecord->ThisDisk() == 0;
    const uint64_t room =
        static_cast<uint64_t>(std::max<int64_t>(s->Size(), 0)) / kCentralHeaderSize;
    const uint64_t limit = singleFile ? room : static_cast<uint64_t>(TObjectList::MaxListSize);
    // A ZIP64 end record that is not where its locator says (cut off, or the locator
    // damaged) leaves the escaped counts and offsets unknown.
    const TEndCentral& end = *EndRecord;
    const bool escaped = end.TotalEntries16 == 0xFFFF || end.DiskEntries16 == 0xFFFF ||
                         end.DirOffset32 == 0xFFFFFFFF || end.DirSize32 == 0xFFFFFFFF;
    const bool zip64Lost =
        escaped && end.Zip64EndBlock && end.Zip64EndBlock->Signature != Zip64EndSignature;
    if (zip64Lost || EndRecord->TotalEntries() > limit) {
        // The entries are found from their own headers, as when the directory is damaged.
        const uint64_t claimed = EndRecord->TotalEntries();
        if (SpanMode() != 0 || !RecoverDirectory(s)) {
            ResetArchive();
            throw EBadZipFile(zip64Lost
                                  ? Format("%s (the ZIP64 end record is missing or damaged)",
                                           EngineMessage(msgNotAZipFile))
                                  : Format("%s (the directory claims %llu entries, more than the "
                                           "archive can hold)",
                                           EngineMessage(msgNotAZipFile),
                                           static_cast<unsigned long long>(claimed)));
        }
    } else if (SpanMode() == 0 && !SideInUse && !EndRecordFits()) {
        // A directory where none can be (or none where the end record says it has bytes):
        // the entries are found from their own headers.
        if (!RecoverDirectory(s)) {
            ResetArchive();
            throw EBadZipFile(Format("%s (the end record's directory size or offset cannot be "
                                     "right)",
                                     EngineMessage(msgNotAZipFile)));
        }
    } else if (EndRecord->TotalEntries() > 0) {
        if (!SideInUse && SpanMode() != 0 &&
            diskIndex(EndRecord->DirStartDisk()) != CurrentVolume) {
            // The last volume has to be known before another one is named.
            VolumeCount = diskIndex(thisDisk) + 1;
            s = SwitchToVolume(diskIndex(EndRecord->DirStartDisk()) + 1);
        }
        if (SideInUse) {
            s->Seek(0, soFromBeginning);
        } else {
            uint64_t offset = EndRecord->DirOffset();
            int64_t size = s->Size();
            s->Seek(offset < static_cast<uint64_t>(size) ? static_cast<int64_t>(offset) : size,
                    soFromBeginning);
        }
    }
}

bool TUnZip::EndRecordFits() const {
    const TEndCentral& end = *EndRecord;
    // The directory lies before the end record (before the ZIP64 end record, when there is
    // one), whatever bytes come before the archive.
    uint64_t endAt =
        static_cast<uint64_t>(std::max<int64_t>(end.CommentPos - TEndCentral::RecordSize, 0));
    if (end.Zip64EndBlock && end.Zip64EndBlock->Signature == Zip64EndSignature &&
        end.Zip64LocatorBlock)
        endAt = std::min(endAt, end.Zip64LocatorBlock->EndOffset);
    const uint64_t size = end.DirSize();
    const uint64_t offset = end.DirOffset();
    if (end.TotalEntries() == 0) return size == 0;
    return offset <= endAt && size <= endAt - offset;
}

void TUnZip::HandleMissingEndRecord(TStream*& s) {
    if (OnInCompleteZip) OnInCompleteZip(this, IncompleteZipMode);
    switch (IncompleteZipMode) {
    case izAssumeNotAZip:
        throw ENotAZipFile(EngineMessage(msgNotAZipFile));
    case izAssumeMulti:
        throw EIncompleteZip(EngineMessage(msgIncompleteZip));
    case izAssumeBad:
        if (!RecoverDirectory(s)) {
            ResetArchive();
            throw EBadZipFile(EngineMessage(msgNotAZipFile));
        }
        break;
    }
}

// An empty list, with room for every entry the directory can really hold, whatever the count
// claims.
void TUnZip::PrepareEntryList(TStream& s) {
    if (!Entries || Entries->Count() == 0) {
        Entries = std::make_unique<TSortedZip>(dupError);
        Entries->SortMode = ByNone;
        FSortedView.reset();
        SortedEntries = Entries.get();
        uint64_t room = static_cast<uint64_t>(std::max<int64_t>(s.Size(), 0)) / 46 + 1;
        uint64_t wanted = std::min<uint64_t>(EndRecord->TotalEntries(), room);
        Entries->SetCapacity(static_cast<int32_t>(
            std::min<uint64_t>(wanted, static_cast<uint64_t>(TObjectList::MaxListSize - 1))));
    }
}

void TUnZip::ReadCentralHeaders(TStream*& s, bool SideInUse) {
    TNextVolumeProc nextVolume = [this](TZipHeaderInfo* Entry, TStream*& St) {
        AdvanceVolume(Entry, St);
    };
    TNextVolumeProc none;
    TZipHeaderInfo* lastWithExtra = nullptr;
    uint16_t lastExtraLen = 0;
    // Headers past the count, while they lie within the directory's size, are entries too: a
    // writer that keeps the count in 16 bits without a ZIP64 end record (old jar tools) gives
    // the number of entries modulo 65536.
    const bool oneFile = SpanMode() == 0 && !SideInUse;
    const int64_t dirStart = s->Position();
    int64_t beyondCount = 0;
    for (int64_t i = 0;;) {
        if (i >= static_cast<int64_t>(EndRecord->TotalEntries())) {
            if (DirectoryRebuilt || !oneFile || !CentralHeaderWithin(*s, dirStart)) break;
            ++beyondCount;
        }
        // A caller may give up on a long directory (a cancel from another thread).
        if (FCancelRequested.load(std::memory_order_relaxed)) ThrowIfCancelRequested();
        if (DoProcessMessages) PumpMessages();
        std::unique_ptr<TZipHeaderInfo> record = CreateEntryRecord();
        const TNextVolumeProc& callback = !DirectoryRebuilt && SpanMode() != 0 ? nextVolume : none;
        bool ok = record->ReadCentralHeader(s, callback);
        if (!ok && lastWithExtra != nullptr && beyondCount == 0) {
            // An extra length that was not really there: step back over it once.
            lastWithExtra->CentralExtraLen = 0;
            s->Seek(-static_cast<int64_t>(lastExtraLen), soFromCurrent);
            lastWithExtra = nullptr;
            ok = record->ReadCentralHeader(s, callback);
        }
        if (!ok) {
            if (DirectoryRebuilt || beyondCount != 0) {
                beyondCount -= beyondCount != 0;
                break;
            }
            if (SpanMode() != 0 || !RecoverDirectory(s)) {
                record.reset();
                ResetArchive();
                throw EBadZipFile(EngineMessage(msgNotAZipFile));
            }
            lastWithExtra = nullptr;
            i = 0;
            continue;
        }
        if (DirectoryRebuilt) {
            // Merge what the central header knows into the entry found at the same place: where
            // it says, or as far on as the directory itself lies past where the end record puts
            // it (an archive behind bytes its offsets do not count: a script or program put in
            // front without adjusting them).
            int32_t at = 0;
            bool matched = Entries->Search(record.get(), at);
            // Without an end record to measure by, the first header names the first entry.
            const TZipHeaderInfo* first = Entries->Count() > 0 ? Entries->Entry(0) : nullptr;
            if (!matched && i == 0 && FRebuildShift == 0 && first != nullptr &&
                first->HeaderOffset() > record->HeaderOffset() &&
                first->FullName() == record->FullName())
                FRebuildShift = first->HeaderOffset() - record->HeaderOffset();
            const uint64_t stated = record->HeaderOffset();
            if (!matched && FRebuildShift != 0) {
                record->SetHeaderOffset(stated + FRebuildShift);
                matched = Entries->Search(record.get(), at);
            }
            // A writer without ZIP64 that went past 4 GiB anyway keeps offsets modulo 2^32.
            if (!matched && stated <= 0xFFFFFFFF) {
                const auto size = static_cast<uint64_t>(std::max<int64_t>(s->Size(), 0));
                for (uint64_t wrapped = stated + (uint64_t{1} << 32); !matched && wrapped < size;
                     wrapped += uint64_t{1} << 32) {
                    record->SetHeaderOffset(wrapped);
                    matched = Entries->Search(record.get(), at);
                }
            }
            if (matched) {
                TZipHeaderInfo* match = Entries->Entry(at);
                const uint64_t offset = match->HeaderOffset();
                const uint64_t packed = match->PackedSize(), unpacked = match->UnpackedSize();
                match->Assign(record.get());
                match->SetHeaderOffset(offset);
                // Sizes the rebuild measured (a streamed entry's, by its descriptor) that the
                // directory holds only modulo 2^32 stay as measured.
                auto wrappedOf = [](uint64_t Measured, uint64_t Listed) {
                    return Measured > Listed && Listed <= 0xFFFFFFFF &&
                           (Measured & 0xFFFFFFFF) == Listed;
                };
                if (wrappedOf(packed, match->PackedSize())) match->SetPackedSize(packed);
                if (wrappedOf(unpacked, match->UnpackedSize())) match->SetUnpackedSize(unpacked);
            }
            skipForward(*s, static_cast<uint64_t>(record->CentralExtraLen) + record->CommentLen);
            ++i;
            continue;
        }
        // Entries that start at one local header are all kept and listed; all of them fail as
        // overlapping (the way a zip bomb reuses one body).
        TZipHeaderInfo* entry = record.get();
        Entries->AddUnsorted(entry);
        record.release();
        if (entry->CommentLen != 0 && (EndRecord->ThisDisk() > 0 || SideInUse)) {
            // Read now, while its volume (or the side file) is open.
            skipForward(*s, entry->CentralExtraLen);
            bool modified = EndRecord->Modified;
            entry->SetCommentText(readText(*s, entry->CommentLen));
            EndRecord->Modified = modified;
        } else {
            skipForward(*s, static_cast<uint64_t>(entry->CentralExtraLen) + entry->CommentLen);
        }
        if (entry->CentralExtraLen != 0) {
            lastWithExtra = entry;
            lastExtraLen = entry->CentralExtraLen;
        } else {
            lastWithExtra = nullptr;
        }
        ++i;
    }
    if (beyondCount % 65536 != 0)
        NoteIrregular(Format("the directory holds %llu entries more than the end record counts",
                             static_cast<unsigned long long>(beyondCount)));
}

// Whether the next bytes of a directory that starts at DirStart are a central header's
// signature, still within the size the end record gives the directory; the stream stays where
// it is.
bool TUnZip::CentralHeaderWithin(TStream& s, int64_t DirStart) const {
    const int64_t here = s.Position();
    if (here < DirStart || static_cast<uint64_t>(here - DirStart) >= EndRecord->DirSize())
        return false;
    uint8_t signature[4];
    const bool found = s.Read(signature, 4) == 4 && le32(signature) == CentralSignature;
    s.Seek(here, soFromBeginning);
    return found;
}

// The archive comment of a set of volumes or a side file is read while that file is open.
void TUnZip::ReadArchiveComment(TStream& s, bool SideInUse) {
    if (EndRecord->HasComment() && (EndRecord->ThisDisk() > 0 || SideInUse)) {
        if (SideInUse) {
            s.Seek(EndRecord->CommentPos, soFromBeginning);
            EndRecord->SetCommentText(readText(s, EndRecord->CommentLen));
            EndRecord->Modified = false;
        } else {
            if (CurrentVolume != diskIndex(EndRecord->ThisDisk()))
                SwitchToVolume(diskIndex(EndRecord->ThisDisk()) + 1);
            ArchiveComment();
        }
    }
}

bool TUnZip::RecoverDirectory(TStream*& Stream) {
    if (DirectoryRebuilt) return false;
    DirectoryRebuilt = true;
    FRebuildShift = 0;
    NoteIrregular("the central directory is damaged or missing: the entries were found from "
                  "their local headers");
    ReleaseDirectory();

    TStream& s = *Stream;
    const int64_t size = s.Size();
    const int64_t start = hasExeExtension(FZipName) ? kStartOfExeScan : 0;
    s.Seek(std::min(start, size), soFromBeginning);

    // Find the first local header: the signature, then a plausible version needed to extract.
    const uint8_t sig[4] = {
        static_cast<uint8_t>(LocalSignature), static_cast<uint8_t>(LocalSignature >> 8),
        static_cast<uint8_t>(LocalSignature >> 16), static_cast<uint8_t>(LocalSignature >> 24)};
    uint8_t chunk[4096];
    int64_t pos = std::min(start, size); // position of chunk[0]
    int state = 0;                       // signature bytes matched, then 4 and 5 for the version
    int64_t skipped = 0;
    int64_t headerAt = -1;
    while (headerAt < 0) {
        int32_t got = s.Read(chunk, sizeof chunk);
        if (got <= 0) return false;
        for (int32_t k = 0; k < got; ++k) {
            uint8_t b = chunk[k];
            if (state < 4) {
                if (b == sig[state]) {
                    ++state;
                } else {
                    state = b == sig[0] ? 1 : 0;
                    if (state == 0 && ++skipped % kPumpEvery == 0 && DoProcessMessages)
                        PumpMessages();
                }
            } else if (state == 4) {
                state = 5; // low byte of the version
            } else {
                if (b >= 10) {
                    state = 0; // not a real header: go on after these bytes
                } else {
                    headerAt = pos + k - 5;
                    break;
                }
            }
        }
        pos += got;
    }
    s.Seek(headerAt, soFromBeginning);

    Entries = std::make_unique<TSortedZip>(dupError);
    Entries->SortMode = ByNone;
    Entries->OneFile = true;
    SortedEntries = Entries.get();
    for (;;) {
        std::unique_ptr<TZipHeaderInfo> record = CreateEntryRecord();
        if (!record->ReadLocalHeader(s)) break;
        if (FCancelRequested.load(std::memory_order_relaxed)) ThrowIfCancelRequested();
        if (DoProcessMessages) PumpMessages();
        if (record->HasDescriptor() && record->PackedSize() == 0) {
            // A streamed entry: its sizes follow its data. Without them nothing after it can be
            // reached.
            skipForward(s, record->LocalExtraLen);
            const int64_t dataStart = s.Position();
            const bool found = takeDataDescriptor(s, *record, [this] {
                if (FCancelRequested.load(std::memory_order_relaxed)) ThrowIfCancelRequested();
                if (DoProcessMessages) PumpMessages();
            });
            // Not found, its data runs to the end of the file, cut short: it is listed with
            // those bytes, and reading it finds more there than its (unknown) size.
            if (!found) record->SetPackedSize(static_cast<uint64_t>(s.Position() - dataStart));
            Entries->Add(record.get());
            record.release();
            if (!found) break;
            continue;
        }
        const bool descriptor = record->HasDescriptor();
        const bool wide = record->PackedSize32 == 0xFFFFFFFF;
        skipForward(s, static_cast<uint64_t>(record->LocalExtraLen) + record->PackedSize());
        Entries->Add(record.get());
        record.release();
        if (descriptor) {
            // Its descriptor: 16 bytes with its signature (24 in the ZIP64 form), 12 without.
            uint8_t sig[4] = {};
            const int64_t here = s.Position();
            const bool hasSignature = s.Read(sig, 4) == 4 && le32(sig) == kDescriptorSignature;
            s.Seek(here, soFromBeginning);
            skipForward(s, hasSignature ? (wide ? 24 : 16) : 12);
        }
    }
    if (Entries->Count() == 0) return false;

    // Where the directory really starts, when it follows the entries, against where the end
    // record said, when there was one (none leaves it 0).
    const uint64_t claimed = EndRecord->DirOffset();
    const auto reached = static_cast<uint64_t>(s.Position());
    FRebuildShift = claimed != 0 && reached > claimed ? reached - claimed : 0;
    EndRecord->SetThisDisk(0);
    CurrentVolume = 0;
    EndRecord->SetDirOffset(reached);
    EndRecord->SetTotalEntries(static_cast<uint64_t>(Entries->Count()));
    VolumeCount = diskIndex(EndRecord->ThisDisk()) + 1;
    return true;
}

} // namespace korvella
