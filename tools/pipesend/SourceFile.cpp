/*
 * Opens the source once without waiting on it, keeps the descriptor only when it is a regular
 * file, and then both measures and reads through that same descriptor. open must return kRegular
 * before size or read can give data; otherwise fd_ stays -1 and size fails with EBADF. read
 * measures again, refuses sizes at or above kSourceSizeLimit, and fills content with pread from
 * offset 0 up to the measured size.
 */
#include "SourceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Messages.h"
#include "ResultCodes.h"

namespace pipesend {

SourceFile::~SourceFile() { close(); }

void SourceFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SourceFile::Opened SourceFile::open(const char* path) {
    // Any earlier descriptor is closed first, so a failed open leaves fd_ at -1 and never still
    // pointing at the previous file.
    close();
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Opened::kFailed;
    // What is examined is the descriptor that is read later, not the name.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // close may overwrite errno, so fstat's error is saved and put back for the caller to
        // report.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return Opened::kFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Opened::kNotRegular;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed only so the open could not wait; it is cleared so the kept descriptor
    // no longer carries it.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return Opened::kFailed;
    }
    fd_ = fd;
    return Opened::kRegular;
}

long long SourceFile::size() const {
    struct stat info {};
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (::fstat(fd_, &info) != 0) return -1;
    return info.st_size;
}

int SourceFile::read(const Reporter& reporter, std::string& content) const {
    // Measured again: the file may have grown since the first check.
    const long long size = this->size();
    if (size < 0) {
        reporter.systemError(text::kSourceReadFailed, errno);
        return kSourceReadFailed;
    }
    // The limit is exclusive: kSourceSizeLimit - 1 bytes pass, while exactly kSourceSizeLimit
    // bytes give kSourceTooBig.
    if (size >= kSourceSizeLimit) {
        reporter.error(text::kSourceTooBigAtRead);
        return kSourceTooBig;
    }

    reporter.traceLine(text::kTraceReadSource);
    try {
        // Sizing the string can throw bad_alloc, which becomes kOutOfMemory; on success content
        // has exactly size bytes for pread to fill.
        content.assign(static_cast<std::size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
        reporter.systemError(text::kOutOfMemory, ENOMEM);
        return kOutOfMemory;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        // pread reads at an explicit offset, so the descriptor's file position plays no part;
        // EINTR only retries the same chunk.
        const ssize_t n = ::pread(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reporter.systemError(text::kSourceReadFailed, errno);
            return kSourceReadFailed;
        }
        if (n == 0) {
            // The file ended before its measured size: no system error.
            reporter.error(text::kSourceReadFailed);
            return kSourceReadFailed;
        }
        // For a 10-byte file where the first pread returns 4, done becomes 4 and the next call
        // asks for 6 bytes at offset 4.
        done += static_cast<std::size_t>(n);
    }
    return kSuccess;
}

}  // namespace pipesend
