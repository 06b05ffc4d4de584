/*
 * Puts a Unix file behind a stdio stream. SetFileName sets the path, OpenDF opens it in one of
 * three modes, and Read, Write, GetLength, SetFilePos, SetEOF and GetDF act on the open stream, as
 * open_ records. OpenReplaceDF instead writes a new hidden file in the target's folder. CommitDF
 * flushes it, syncs it and renames it over the target, while DiscardDF deletes it. A non-empty
 * temporaryPath_ marks a pending replacement, which Kill and the destructor discard rather than
 * commit. Each stream uses a 64 KiB buffer owned by the object.
 */
#include "TypV2FileRefUnix.h"

#include "securemsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kStreamBufferSize = 64 * 1024;
}

// An uncommitted replacement is deleted rather than committed; DiscardDF then leaves stream_ null,
// so the second step only closes a plain open stream.
TypV2FileRefUnix::~TypV2FileRefUnix() {
    if (!temporaryPath_.empty()) DiscardDF();
    if (stream_ != nullptr) std::fclose(stream_);
}

TypV2ErrorCode TypV2FileRefUnix::InitCreate() {
    stream_ = nullptr;
    path_.clear();
    open_ = 0;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::Kill() {
    if (!temporaryPath_.empty())
        DiscardDF();
    else
        CloseDF();
    return ZorErr::kOk;
}

// A second open returns success without reopening, whatever mode is asked. kCreate creates or
// truncates the file, kReadWrite needs it to exist, and an unknown mode gives kSystem.
TypV2ErrorCode TypV2FileRefUnix::OpenDF(std::int16_t mode) {
    if (open_ == 1) return ZorErr::kOk;
    const char* how = nullptr;
    switch (mode) {
        case kRead: how = "rb"; break;
        case kReadWrite: how = "r+b"; break;
        case kCreate: how = "w+b"; break;
        default: return ZorErr::kSystem;
    }
    stream_ = std::fopen(path_.c_str(), how);
    if (stream_ == nullptr) return ZorErr::kOpen;
    useLargeBuffer();
    open_ = 1;
    return ZorErr::kOk;
}

void TypV2FileRefUnix::useLargeBuffer() {
    // Without memory for it the stream keeps stdio's own buffer. The buffer
    // outlives the stream: it is only freed (wiped) with this object.
    if (streamBuffer_.size() != kStreamBufferSize && !streamBuffer_.resize(kStreamBufferSize)) return;
    // The buffer must be installed before any I/O on the stream, which is why this is called right
    // after fopen or fdopen.
    std::setvbuf(stream_, streamBuffer_.chars(), _IOFBF, streamBuffer_.size());
}

// The length comes from seeking to the end, so the stream position is left at the end; GetDF seeks
// back to 0 before reading. On failure, *length is set to 0.
TypV2ErrorCode TypV2FileRefUnix::GetLength(std::int64_t* length) {
    if (open_ != 1) return ZorErr::kNotOpen;
    if (length == nullptr) return ZorErr::kNullLength;
    if (fseeko(stream_, 0, SEEK_END) != 0) {
        *length = 0;
        return OSToPrivateError(ZorErr::kSystem);
    }
    off_t end = ftello(stream_);
    if (end < 0) {
        *length = 0;
        return OSToPrivateError(ZorErr::kSystem);
    }
    *length = end;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::SetFilePos(std::int64_t position) {
    if (open_ != 1) return ZorErr::kNotOpen;
    if (position < 0 || fseeko(stream_, position, SEEK_SET) != 0) return OSToPrivateError(ZorErr::kSystem);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::SetEOF(std::int64_t length) {
    if (open_ != 1) return ZorErr::kNotOpen;
    // The flush comes first so that buffered writes reach the file before ftruncate; otherwise a
    // later flush could write past the new end. A larger length extends the file with zero bytes.
    if (std::fflush(stream_) != 0 || length < 0 || ftruncate(fileno(stream_), length) != 0)
        return OSToPrivateError(ZorErr::kSystem);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::Read(void* buffer, std::int64_t count) {
    if (open_ != 1) return ZorErr::kNotOpen;
    // A count of zero or less succeeds and leaves the buffer untouched. A short read, for example
    // at end of file, gives kRead after advancing the position by what was read.
    if (count <= 0) return ZorErr::kOk;
    if (buffer == nullptr) return ZorErr::kRead;
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(count), stream_);
    return got == static_cast<std::size_t>(count) ? ZorErr::kOk : ZorErr::kRead;
}

TypV2ErrorCode TypV2FileRefUnix::Write(const void* data, std::int64_t count) {
    if (open_ != 1) return ZorErr::kNotOpen;
    if (count <= 0) return ZorErr::kOk;
    if (data == nullptr) return ZorErr::kWrite;
    std::size_t put = std::fwrite(data, 1, static_cast<std::size_t>(count), stream_);
    return put == static_cast<std::size_t>(count) ? ZorErr::kOk : ZorErr::kWrite;
}

TypV2ErrorCode TypV2FileRefUnix::CloseDF() {
    if (open_ != 1) return ZorErr::kOk;
    // The stream is dropped and open_ cleared even when fclose fails, so a retry does not close it
    // twice.
    int failed = std::fclose(stream_);
    stream_ = nullptr;
    open_ = 0;
    return failed != 0 ? OSToPrivateError(ZorErr::kSystem) : ZorErr::kOk;
}

// Both outputs are cleared first, so the caller sees null and 0 on every later failure. The file
// is read into a buffer one byte longer than its size and zero-filled, so the contents end in a
// zero byte; for example, a 10-byte file gives 11 bytes and *length 10. The caller receives the
// buffer.
TypV2ErrorCode TypV2FileRefUnix::GetDF(std::uint8_t** buffer, std::int64_t* length) {
    if (length == nullptr) return ZorErr::kNullLength;
    if (buffer == nullptr) return ZorErr::kNullBuffer;
    *buffer = nullptr;
    *length = 0;
    if (open_ != 1) return ZorErr::kNotOpen;
    std::int64_t size = 0;
    TypV2ErrorCode result = GetLength(&size);
    if (result != ZorErr::kOk) return result;
    auto* data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size) + 1, 1));
    if (data == nullptr) return ZorErr::kMemory;
    result = SetFilePos(0);
    if (result == ZorErr::kOk) result = Read(data, size);
    if (result != ZorErr::kOk) {
        ZorV2MyFreeClear(data, size);
        return result;
    }
    *buffer = data;
    *length = size;
    return ZorErr::kOk;
}

// Existence is tested by opening for reading, so a file that cannot be read reports kNotFound.
TypV2ErrorCode TypV2FileRefUnix::Exists() {
    std::FILE* probe = std::fopen(path_.c_str(), "rb");
    if (probe == nullptr) return ZorErr::kNotFound;
    std::fclose(probe);
    return ZorErr::kOk;
}

// A file that cannot be opened for read and write counts as nothing to delete and returns kOk. The
// object's own stream is closed before the file is removed.
TypV2ErrorCode TypV2FileRefUnix::Delete() {
    std::FILE* probe = std::fopen(path_.c_str(), "r+b");
    if (probe == nullptr) return ZorErr::kOk;
    std::fclose(probe);
    CloseDF();
    return std::remove(path_.c_str()) == 0 ? ZorErr::kOk : OSToPrivateError(ZorErr::kSystem);
}

TypV2ErrorCode TypV2FileRefUnix::IsOpend() { return open_ == 1 ? ZorErr::kOk : ZorErr::kNotOpen; }

TypV2ErrorCode TypV2FileRefUnix::SetFileName(const char* name) {
    if (name != nullptr) putToLog("setFileName : %s  ", name);
    // A name that is too long is rejected and leaves path_ unchanged. The name is logged before
    // this check.
    if (name == nullptr || std::strlen(name) > kMaxPath) return ZorErr::kBadPath;
    path_ = name;
    return ZorErr::kOk;
}

void TypV2FileRefUnix::GetFullPathFilename(char* out) {
    // SetFileName keeps path_ within kMaxPath characters, so out needs room for kMaxPath
    // characters plus the zero byte.
    if (out != nullptr) std::strcpy(out, path_.c_str());
}

void TypV2FileRefUnix::GetPathSeperator(char* out) {
    if (out == nullptr) return;
    out[0] = '/';
    out[1] = '\0';
}

void TypV2FileRefUnix::GetFilenameExtension(char* out) {
    if (out == nullptr) return;
    out[0] = '\0';
    // The extension is the text after the last '.' in the whole path; for example, "/a/b.txt"
    // gives "txt", and with no dot the result is empty.
    std::size_t dot = path_.rfind('.');
    if (dot != std::string::npos) std::strcpy(out, path_.c_str() + dot + 1);
}

TypV2ErrorCode TypV2FileRefUnix::OpenReplaceDF() {
    if (open_ == 1) return ZorErr::kOk;
    // An existing destination is replaced where it really lies (through a
    // symbolic link, as writing into it would), and must be writable.
    std::string target = path_;
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode) || ::access(path_.c_str(), W_OK) != 0) return ZorErr::kOpen;
        char resolved[PATH_MAX];
        if (::realpath(path_.c_str(), resolved) == nullptr) return ZorErr::kOpen;
        target = resolved;
    }
    // The new file lies in the target's own folder, so the rename in CommitDF stays on one file
    // system; for example, "/data/out.xml" gives "/data/.out.xml.XXXXXX".
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + "." + base + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created exclusively, mode 0600
    if (fd < 0) return ZorErr::kOpen;
    stream_ = ::fdopen(fd, "w+b");
    if (stream_ == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return ZorErr::kOpen;
    }
    useLargeBuffer();
    open_ = 1;
    // The paths are set only on success, and the non-empty temporaryPath_ is what later selects
    // discarding over closing.
    replacePath_ = target;
    temporaryPath_ = temporary;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::CommitDF() {
    if (open_ != 1 || temporaryPath_.empty()) return ZorErr::kNotOpen;
    TypV2ErrorCode result = ZorErr::kOk;
    // Data is flushed and synced before the rename, so the target never names a partly written
    // file. Regular-file permissions are then copied, and a new file without an old one keeps
    // 0600.
    if (std::fflush(stream_) != 0 || ::fsync(fileno(stream_)) != 0) result = ZorErr::kWrite;
    struct stat old {};
    if (result == ZorErr::kOk && ::stat(replacePath_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fileno(stream_), old.st_mode & 07777);  // a replaced file keeps its permissions
    int closed = std::fclose(stream_);
    stream_ = nullptr;
    open_ = 0;
    if (closed != 0 && result == ZorErr::kOk) result = ZorErr::kWrite;
    if (result == ZorErr::kOk && ::rename(temporaryPath_.c_str(), replacePath_.c_str()) != 0)
        result = OSToPrivateError(ZorErr::kSystem);
    // On any failure the new file is unlinked and the target stays as it was. On success, the
    // folder is synced so the rename itself persists; a path without a slash uses ".".
    if (result != ZorErr::kOk) {
        ::unlink(temporaryPath_.c_str());
    } else {
        std::size_t slash = replacePath_.rfind('/');
        std::string folder = slash == std::string::npos ? "." : replacePath_.substr(0, slash + 1);
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    // The paths are cleared in every outcome, so the object returns to the closed state with no
    // pending replacement.
    temporaryPath_.clear();
    replacePath_.clear();
    return result;
}

TypV2ErrorCode TypV2FileRefUnix::DiscardDF() {
    // Without a pending replacement this is CloseDF; otherwise the new file is closed and removed,
    // and the target is never touched.
    if (temporaryPath_.empty()) return CloseDF();
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    open_ = 0;
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    replacePath_.clear();
    return ZorErr::kOk;
}
