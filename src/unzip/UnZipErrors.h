// The engine's exception classes and its numbered message table.
#pragma once

#include <string>

#include "support/Exceptions.h"

namespace korvella {

class EUnZipException : public Exception {
public:
    using Exception::Exception;
};

#define KV_UNZIP_EXCEPTION(Name)                                                                   \
    class Name : public EUnZipException {                                                          \
    public:                                                                                        \
        using EUnZipException::EUnZipException;                                                    \
    };

KV_UNZIP_EXCEPTION(ENotAZipFile)
KV_UNZIP_EXCEPTION(EIncompleteZip)
KV_UNZIP_EXCEPTION(EBadZipFile)
KV_UNZIP_EXCEPTION(EFatalUnzipError)
KV_UNZIP_EXCEPTION(EUserCanceled)
KV_UNZIP_EXCEPTION(EBiggerThanUncompressed)
KV_UNZIP_EXCEPTION(ECantWriteUCF)
KV_UNZIP_EXCEPTION(ECanceledUnzipToBuffer)
// An entry's compressed data is damaged or ends early; the message says how.
KV_UNZIP_EXCEPTION(EDamagedData)
// An entry the engine cannot read: its compression method, its encryption or the version of
// the format it needs.
KV_UNZIP_EXCEPTION(EUnsupportedEntry)

#undef KV_UNZIP_EXCEPTION

// Numbers of the engine's messages; the number is also the MessageID of OnHandleMessage.
enum : int {
    msgOpenZipFile = 176,
    msgZipFileFilter = 177,
    msgCanceledDestDir = 178,
    msgIndexOutOfRange = 179,
    msgUserAborted = 181,
    msgIncompleteZip = 182,
    msgNotAZipFile = 183,
    msgInsertDisk = 184,
    msgOfMultiDiskSet = 185,
    msgCanceledZipName = 186,
    msgSeekError = 190,
    msgInvalidSeekOrigin = 191,
    msgPutbackOverflow = 192,
    msgInflateOutOfMemory = 193,
    msgPrematureEnd = 194,
    msgReplaceExisting = 195,
    msgFileExistsAlert = 196,
    msgUnknownMethod = 197,
    msgZipError = 198,
    msgBiggerThanUncompressed = 199,
    msgCantWriteUCF = 207,
};

// The text of an engine message; "" for a number the engine does not use.
const char* EngineMessage(int Number);

// The failure of a write, with the system's reason (errno Error).
ECantWriteUCF WriteFailure(int Error);
// The failure of an entry whose data ends before its size is reached.
EDamagedData ShortDataFailure();

} // namespace korvella
