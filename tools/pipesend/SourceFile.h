// Reading the file whose text is handed to the service.
#pragma once

#include <string>

#include "Reporter.h"

namespace pipesend {

// The source may hold at most this many bytes minus one.
inline constexpr long long kSourceSizeLimit = 5242880;

// Reads the whole source into content. Returns kSuccess, or kSourceOpenFailed,
// kSourceTooBig, kOutOfMemory or kSourceReadFailed after reporting it.
int readSourceFile(const std::string& path, const Reporter& reporter, std::string& content);

}  // namespace pipesend
