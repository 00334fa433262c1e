// Multi-volume archives: which volume is open, opening another, asking for it, naming parts.
#include "unzip/UnZip.h"

#include "platform/Platform.h"
#include "support/Exceptions.h"

#include <algorithm>

namespace korvella {

namespace {

constexpr const char* kCanceledNewDisk = "User canceled loading new disk.";

} // namespace

TStream* TUnZip::SwitchToVolume(int Number) {
    if (FVolumesMissing &&
        Number - 1 != static_cast<int>(std::min<uint32_t>(EndRecord->ThisDisk(), 0x7FFFFFF0)))
        throw EFOpenError(Format("disk %d of the set is not here: no other disk lies beside %s",
                                 Number, ZipName().c_str()));
    ArchiveStream.reset();
    std::string name;
    if (SpanMode() == 2) {
        TSplitPartType type = OperationMark == 1 && Number == VolumeCount ? spLast
                              : Number == 1                               ? spFirst
                                                                          : spMiddle;
        name = ZipBaseName;
        SplitPartName(name, Number, type);
    } else {
        name = ZipName();
        for (;;) {
            AskForVolume(Number, name);
            if (CheckVolumeLabels() && !name.empty() && !VolumeLabelMatches(Number, name)) continue;
            if (name.empty()) throw EUserCanceled(kCanceledNewDisk);
            if (Source().Exists(name)) break;
        }
    }
    ArchiveStream = OpenArchiveFile(name, fmOpenRead | fmShareDenyNone);
    CurrentVolume = Number - 1;
    DirectoryStamp = ArchiveStamp();
    FZipName = name;
    return ArchiveStream.get();
}

void TUnZip::AdvanceVolume(TZipHeaderInfo*, TStream*& Stream) {
    Stream = SwitchToVolume(CurrentVolume + 2);
}

void TUnZip::AskForVolume(int Number, std::string& FileName) {
    if (OnGetNextDisk) {
        OnGetNextDisk(this, Number, FileName);
        return;
    }
    if (SpanMode() != 1) return;
    // With no one to ask, an OK would only bring the same question round again.
    if (!OnHandleMessage && !platform::CanShowMessageBox()) {
        FileName.clear();
        return;
    }
    std::string text = std::string(EngineMessage(msgInsertDisk)) + std::to_string(Number) +
                       EngineMessage(msgOfMultiDiskSet);
    if (HandleEngineMessage(msgInsertDisk, text, "", platform::MB_OKCANCEL) == platform::IDCANCEL)
        FileName.clear();
}

void TUnZip::SplitPartName(std::string& FileName, int Number, TSplitPartType PartType) {
    if (OnFileNameForSplitPart) {
        OnFileNameForSplitPart(this, FileName, Number, PartType);
        return;
    }
    if (BlockMode == bmClassic)
        FileName += Format(".%3.3d", Number);
    else if (PartType == spLast)
        FileName += ".zip";
    else
        FileName += Format(".z%2.2d", Number);
}

bool TUnZip::VolumeLabelMatches(int Number) {
    return VolumeLabelMatches(Number, ZipName());
}

bool TUnZip::VolumeLabelMatches(int Number, const std::string& FileName) {
    if (SpanMode() != 1) return true;
    // The label of the file system that holds the volume; one without a label passes.
    std::string label = platform::GetVolumeLabel(FileName);
    if (label.empty()) return true;
    std::string wanted = Format("%3.3d", Number);
    std::string tail = label.size() < 3 ? label : label.substr(label.size() - 3);
    return tail == wanted;
}

} // namespace korvella
