// The traditional ZIP cipher: three keys driven by CRC-32 steps over the plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/uzUtil.h"

namespace korvella {

// Length of the encryption header before the data of an entry with this cipher.
constexpr int CipherHeaderLength = 12;

struct TCipherKeys {
    uint32_t Key0 = 0x12345678;
    uint32_t Key1 = 0x23456789;
    uint32_t Key2 = 0x34567890;

    void InitCipherKeys(const std::string& Password) {
        Key0 = 0x12345678;
        Key1 = 0x23456789;
        Key2 = 0x34567890;
        for (char c : Password)
            UpdateCipherKeys(static_cast<uint8_t>(c));
    }
    void UpdateCipherKeys(uint8_t Plain) {
        Key0 = CrcStep(Key0, Plain);
        Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
        Key2 = CrcStep(Key2, static_cast<uint8_t>(Key1 >> 24));
    }
    uint8_t CipherKeyByte() const {
        uint32_t t = (Key2 & 0xFFFF) | 2;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    uint8_t DecryptByte(uint8_t Encrypted) {
        uint8_t plain = Encrypted ^ CipherKeyByte();
        UpdateCipherKeys(plain);
        return plain;
    }
    void DecryptBuffer(uint8_t* Buffer, size_t Length) {
        for (size_t i = 0; i < Length; ++i)
            Buffer[i] = DecryptByte(Buffer[i]);
    }
    // Sets the keys from Password and decrypts the 12 header bytes in place; the result is the
    // last of them, the check byte.
    uint8_t DecryptHeader(const std::string& Password, uint8_t Header[CipherHeaderLength]) {
        InitCipherKeys(Password);
        DecryptBuffer(Header, CipherHeaderLength);
        return Header[CipherHeaderLength - 1];
    }
};

} // namespace korvella
