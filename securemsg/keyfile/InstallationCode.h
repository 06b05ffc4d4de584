#pragma once
// The installation-code-to-key rule: the byte values of the code's first 32
// characters other than "-", each as two lower-case hex digits.

#include "core/SecretBuffer.h"

#include <cstddef>

namespace InstallationCode {
constexpr std::size_t kCodeLength = 41;
constexpr std::size_t kHexKeyDigits = 64;

// Fills hexKey (made 65 bytes long) with the zero-terminated hex key and
// returns the number of digits written (below 64 for a code with fewer than
// 32 characters other than "-"); 0 with hexKey no longer valid() when
// there was no memory for it.
std::size_t toHexKey(const char* code, SecretBuffer& hexKey);
}  // namespace InstallationCode
