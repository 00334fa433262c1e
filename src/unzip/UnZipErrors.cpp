/*
 * Maps the engine's message numbers to fixed English texts and builds two exception values from
 * them. Some texts hold a %d placeholder and are format strings rather than finished messages.
 */
#include "unzip/UnZipErrors.h"

namespace korvella {

const char* EngineMessage(int Number) {
    switch (Number) {
    case msgOpenZipFile:
        return "Open a Zip File";
    case msgZipFileFilter:
        // Pairs of caption and wildcard pattern, every field separated by '|'.
        return "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files "
               "(*.*)|*.*";
    case msgCanceledDestDir:
        return "User canceled Set Desination Directory";
    case msgIndexOutOfRange:
        return "Index %d is out of range";
    case msgUserAborted:
        return "User Aborted Operation";
    case msgIncompleteZip:
        return "Incomplete Zip File";
    case msgNotAZipFile:
        return "Not a valid zip file!";
    case msgInsertDisk:
        // Ends with a space while msgOfMultiDiskSet begins with one, so each is a fragment rather
        // than a whole sentence.
        return "Please insert disk ";
    case msgOfMultiDiskSet:
        return " of the multi-disk set.";
    case msgCanceledZipName:
        return "User canceled setting zip file name.";
    case msgSeekError:
        return "Seek error";
    case msgInvalidSeekOrigin:
        return "Invalid seek origin (%d)";
    case msgPutbackOverflow:
        return "Putback overflow";
    case msgInflateOutOfMemory:
        return "*** inflate out of memory ***";
    case msgPrematureEnd:
        return "Premature end of file reached";
    case msgReplaceExisting:
        return "Replace existing file ";
    case msgFileExistsAlert:
        return "File Exists Alert";
    case msgUnknownMethod:
        return "Unknown Compression Method";
    case msgZipError:
        return "Zip Error";
    case msgBiggerThanUncompressed:
        return "File is larger than uncompressed size!";
    case msgCantWriteUCF:
        return "Cant write uncompressed file";
    // Numbers in gaps of the table, such as 180 or 187, land here and get an empty string, never
    // null.
    default:
        return "";
    }
}

// Joins message 207's text and the system's reason for Error as "text: reason".
ECantWriteUCF WriteFailure(int Error) {
    return ECantWriteUCF(
        Format("%s: %s", EngineMessage(msgCantWriteUCF), SysErrorMessage(Error).c_str()));
}

// Fixed text with no message number behind it.
EDamagedData ShortDataFailure() {
    return EDamagedData("the data ends before the entry's size is reached");
}

} // namespace korvella
