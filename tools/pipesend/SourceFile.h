// The file whose text is handed to the service. It is opened once, at the
// first check, and what is read later comes from that same descriptor: the
// checks hold for what is sent.
#pragma once

#include <string>

#include "Reporter.h"

namespace pipesend {

// The source may hold at most this many bytes minus one.
inline constexpr long long kSourceSizeLimit = 5242880;

class SourceFile {
public:
    enum class Opened { kRegular, kNotRegular, kFailed };

    SourceFile() = default;
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Opens path for reading without waiting on it (a FIFO without a writer
    // would hold a plain open for ever) and keeps it only when it is a
    // regular file. kFailed with errno set when it cannot be opened.
    Opened open(const char* path);
    // Its size in bytes now, or -1 with errno set.
    long long size() const;
    // Reads the whole file into content. Returns kSuccess, or kSourceTooBig,
    // kOutOfMemory or kSourceReadFailed after reporting it.
    int read(const Reporter& reporter, std::string& content) const;

private:
    void close();

    int fd_ = -1;
};

}  // namespace pipesend
