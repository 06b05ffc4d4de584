#include "DestinationFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pipesend {

DestinationFile::~DestinationFile() { discard(); }

bool DestinationFile::open(const std::string& path) {
    discard();
    path_ = path;
    created_ = false;
    stored_ = false;
    written_ = false;
    // Without blocking: a FIFO that nobody reads fails at once (ENXIO)
    // instead of holding the run before its connection is even made.
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created_ = fd_ >= 0;
    }
    if (fd_ < 0) return false;
    // The reply is written with ordinary blocking writes.
    const int status = ::fcntl(fd_, F_GETFL);
    if (status == -1 || ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK) == -1) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    return true;
}

bool DestinationFile::store(std::string_view text) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left != 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        written_ = true;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    stored_ = true;
    return true;
}

void DestinationFile::discard() {
    if (fd_ >= 0) {
        // A file that was there before is left as empty as it was found.
        if (written_ && !created_) (void)::ftruncate(fd_, 0);
        ::close(fd_);
        fd_ = -1;
    }
    if (created_ && !stored_) ::unlink(path_.c_str());
    created_ = false;
}

}  // namespace pipesend
