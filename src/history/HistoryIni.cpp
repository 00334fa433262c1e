#include "history/HistoryIni.h"

// Names are UTF-8 bytes and stay as they are.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

struct THistoryIni::TImpl {
    CSimpleIniA Ini{true, false, false};
};

THistoryIni::THistoryIni(const std::string& Section)
    : FSection(Section), FImpl(std::make_unique<TImpl>()) {
    FImpl->Ini.SetSpaces(false);
}

THistoryIni::~THistoryIni() = default;

void THistoryIni::Load(const std::string& Text) {
    FImpl->Ini.Reset();
    FImpl->Ini.LoadData(Text.data(), Text.size());
}

void THistoryIni::LoadFile(const std::string& NativePath) {
    FImpl->Ini.Reset();
    FImpl->Ini.LoadFile(NativePath.c_str());
}

std::string THistoryIni::Read(int Key) const {
    const char* v = FImpl->Ini.GetValue(FSection.c_str(), std::to_string(Key).c_str(), "");
    return v != nullptr ? v : "";
}

void THistoryIni::Write(int Key, const std::string& Value) {
    FImpl->Ini.SetValue(FSection.c_str(), std::to_string(Key).c_str(), Value.c_str());
}

bool THistoryIni::Save(std::string& Text) const {
    if (FImpl->Ini.Save(Text, false) < 0) return false;
    // Text that starts with a byte-order mark (a key of a line that had one) would lose it when
    // read again, where it is taken for the file's signature, and read differently: a signature
    // in front keeps it (found by fuzzing).
    static const std::string kSignature = "\xEF\xBB\xBF";
    if (Text.compare(0, kSignature.size(), kSignature) == 0) Text.insert(0, kSignature);
    return true;
}
