// The recent-files list's INI text. Besides memory errors and hangs: every value the list can
// hold (no line break, no NUL, no blanks at its ends) that is written and saved reads back the
// same after the text is parsed again, so a saved list never loses or changes a name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "history/HistoryIni.h"

namespace {

bool storable(const std::string& v) {
    if (v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    return v.empty() || (static_cast<unsigned char>(v.front()) > ' ' &&
                         static_cast<unsigned char>(v.back()) > ' ');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    // The first line of the input names a new value to store, as AddFile would.
    const size_t eol = text.find('\n');
    const std::string added = text.substr(0, eol == std::string::npos ? 0 : eol);

    THistoryIni ini("History Files");
    ini.Load(text);
    std::string values[10];
    for (int k = 1; k <= 9; ++k)
        values[k] = ini.Read(k);
    if (storable(added)) {
        values[1] = added;
        ini.Write(1, added);
    }
    std::string saved;
    if (!ini.Save(saved)) return 0;
    THistoryIni again("History Files");
    again.Load(saved);
    for (int k = 1; k <= 9; ++k)
        if (storable(values[k]) && again.Read(k) != values[k]) __builtin_trap();
    return 0;
}
