#include "unzip/UnZipErrors.h"

const char* EngineMessage(int Number) {
    switch (Number) {
    case 176:
        return "Open a Zip File";
    case 177:
        return "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files "
               "(*.*)|*.*";
    case 178:
        return "User canceled Set Desination Directory";
    case 179:
        return "Index %d is out of range";
    case 181:
        return "User Aborted Operation";
    case 182:
        return "Incomplete Zip File";
    case 183:
        return "Not a valid zip file!";
    case 184:
        return "Please insert disk ";
    case 185:
        return " of the multi-disk set.";
    case 186:
        return "User canceled setting zip file name.";
    case 190:
        return "Seek error";
    case 191:
        return "Invalid seek origin (%d)";
    case 192:
        return "Putback overflow";
    case 193:
        return "*** inflate out of memory ***";
    case 194:
        return "Premature end of file reached";
    case 195:
        return "Replace existing file ";
    case 196:
        return "File Exists Alert";
    case 197:
        return "Unknown Compression Method";
    case 198:
        return "Zip Error";
    case 199:
        return "File is larger than uncompressed size!";
    case 207:
        return "Cant write uncompressed file";
    default:
        return "";
    }
}
