// Presence and size of the files named on the command line.
#pragma once

#include <cstdint>

#include "Reporter.h"

namespace pipesend {

enum FileCheckResult : std::uint16_t {
    kFileAbsent = 0,
    kFilePresent = 1,
    kFileEmptyPath = 0xFFFE,
    kFileNullPath = 0xFFFF,
};

// kFilePresent when the file can be opened for reading; size is its length
// (found by seeking to its end). size is set to 0 first.
std::uint16_t checkIfFileExist(const char* path, long long& size, const Reporter& reporter);

// kFilePresent when the path names an existing file (found through stat, so
// a file that cannot be read still counts); size is its length.
std::uint16_t checkIfDestinationExist(const char* path, long long& size, const Reporter& reporter);

// A size as the traces print it (%d).
int traceSize(long long size);

}  // namespace pipesend
