// Presence and size of the files named on the command line.
#pragma once

#include <cstdint>

#include "Reporter.h"
#include "SourceFile.h"

namespace pipesend {

enum FileCheckResult : std::uint16_t {
    kFileAbsent = 0,
    kFilePresent = 1,
    kFileNotRegular = 2,
    kFileEmptyPath = 0xFFFE,
    kFileNullPath = 0xFFFF,
};

// kFilePresent when the file is opened for reading into source (see
// SourceFile::open) and size holds its length; kFileNotRegular when it opens
// but is no regular file (a FIFO, a device, a folder); kFileAbsent, errno
// set, when it cannot be opened. size is set to 0 first.
std::uint16_t checkIfFileExist(const char* path, SourceFile& source, long long& size, const Reporter& reporter);

// kFilePresent when the path names an existing file (found through stat, so
// a file that cannot be read still counts); size is its length, 0 for
// anything but a regular file (a folder, a FIFO, a device).
std::uint16_t checkIfDestinationExist(const char* path, long long& size, const Reporter& reporter);

// A size as the traces print it (%d).
int traceSize(long long size);

}  // namespace pipesend
