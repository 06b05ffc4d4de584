#include "FileCheck.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

#include "Messages.h"

namespace pipesend {

namespace {

// Keeps errno from the failed access for the caller's message.
std::uint16_t reportPresence(const char* path, bool present, long long size, const Reporter& reporter) {
    const int savedErrno = errno;
    reporter.trace(present ? text::kTraceFilePresent : text::kTraceFileAbsent, path, traceSize(size));
    errno = savedErrno;
    return present ? kFilePresent : kFileAbsent;
}

}  // namespace

int traceSize(long long size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

std::uint16_t checkIfFileExist(const char* path, SourceFile& source, long long& size, const Reporter& reporter) {
    size = 0;
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return path == nullptr ? kFileNullPath : kFileEmptyPath;
    }
    switch (source.open(path)) {
        case SourceFile::Opened::kFailed: return reportPresence(path, false, size, reporter);
        case SourceFile::Opened::kNotRegular: return kFileNotRegular;
        case SourceFile::Opened::kRegular: break;
    }
    const long long measured = source.size();
    if (measured < 0) return reportPresence(path, false, size, reporter);
    size = measured;
    return reportPresence(path, true, size, reporter);
}

std::uint16_t checkIfDestinationExist(const char* path, long long& size, const Reporter& reporter) {
    size = 0;
    if (path == nullptr) return kFileNullPath;
    if (*path == '\0') return kFileEmptyPath;
    struct stat info {};
    if (::stat(path, &info) != 0) return reportPresence(path, false, size, reporter);
    // Only a regular file's size is content: a folder's or a FIFO's is not,
    // and opening one for the reply fails on its own.
    if (S_ISREG(info.st_mode)) size = info.st_size;
    return reportPresence(path, true, size, reporter);
}

}  // namespace pipesend
