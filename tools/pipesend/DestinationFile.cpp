#include "DestinationFile.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace pipesend {

namespace {

// A write into a FIFO whose reader has gone raises SIGPIPE, which would end
// the run without its line. While this object lives the signal is held back;
// one that the writes raised is then taken away, so that such a write only
// fails (EPIPE). A SIGPIPE that was pending before is left as it was.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        pendingBefore_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
    }
    ~SigpipeHeld() {
        if (!held_) return;
        const int error = errno;
        sigset_t pending;
        if (!pendingBefore_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = error;
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
    bool held_ = false;
};

}  // namespace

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
    const SigpipeHeld held;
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
