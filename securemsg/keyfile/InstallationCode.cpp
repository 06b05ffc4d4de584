/*
 * Expands an installation code into hex digits, two for each kept character, in a buffer with room
 * for 64 digits and a terminator.
 */
#include "keyfile/InstallationCode.h"

std::size_t InstallationCode::toHexKey(const char* code, SecretBuffer& hexKey) {
    static const char digits[] = "0123456789abcdef";
    if (!hexKey.resize(kHexKeyDigits + 1) || code == nullptr) return 0;
    std::size_t written = 0;
    // written grows by two each step, so the loop stops after 32 kept characters.
    for (const char* c = code; *c != '\0' && written < kHexKeyDigits; ++c) {
        if (*c == '-') continue;
        auto byte = static_cast<unsigned char>(*c);
        hexKey.chars()[written++] = digits[byte >> 4];
        hexKey.chars()[written++] = digits[byte & 0x0F];
    }
    return written;
}
