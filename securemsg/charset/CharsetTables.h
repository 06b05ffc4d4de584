#pragma once
// Conversion tables of the character-set functions (bytes 0x80 to 0xFF,
// indexed by byte - 0x80). Bytes below 0x80 are unchanged by both tables;
// the Windows-1252 to MacRoman conversion also turns LF into CR.

#include <cstdint>

namespace CharsetTables {

extern const std::uint8_t kMacRomanToWindows1252[128];
extern const std::uint8_t kWindows1252ToMacRoman[128];
// MacRoman to Unicode code points (MacRomanToUnicode.inc).
extern const std::int64_t kMacRomanToUnicode[128];

}  // namespace CharsetTables
