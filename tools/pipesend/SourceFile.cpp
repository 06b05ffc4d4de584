#include "SourceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "Messages.h"
#include "ResultCodes.h"

namespace pipesend {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

int readSourceFile(const std::string& path, const Reporter& reporter, std::string& content) {
    reporter.traceLine(text::kTraceOpenSource);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        reporter.systemError(text::kSourceOpenFailed, errno);
        return kSourceOpenFailed;
    }
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    if (size < 0 || ::lseek(file.get(), 0, SEEK_SET) < 0) {
        reporter.systemError(text::kSourceReadFailed, errno);
        return kSourceReadFailed;
    }
    if (size >= kSourceSizeLimit) {
        reporter.systemError(text::kSourceTooBigAtRead, 0);
        return kSourceTooBig;
    }

    reporter.traceLine(text::kTraceReadSource);
    try {
        content.assign(static_cast<std::size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
        reporter.systemError(text::kOutOfMemory, ENOMEM);
        return kOutOfMemory;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reporter.systemError(text::kSourceReadFailed, n < 0 ? errno : 0);
            return kSourceReadFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    return kSuccess;
}

}  // namespace pipesend
