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
    return FImpl->Ini.Save(Text, false) >= 0;
}
