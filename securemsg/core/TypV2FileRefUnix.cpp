#include "core/TypV2FileRefUnix.h"

#include "core/MemoryFailure.h"
#include "core/LibraryLog.h"
#include "core/StringHelpers.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace {

// The files this thread holds locked. Two names for one file (a key name
// that is a link to another key file) would otherwise make a thread wait
// for its own lock forever. A fixed array of plain values: it needs no
// memory and no clean-up when the thread ends, so taking a lock never
// allocates (a thread-local object with a destructor registers that
// destructor on first use, and a failed registration ends the process).
struct HeldLock {
    dev_t device;
    ino_t inode;
};
constexpr std::size_t kMaxHeldLocks = 32;  // far more than one call holds at once
thread_local HeldLock heldLocks[kMaxHeldLocks];
thread_local std::size_t heldLockCount = 0;

bool holdsLock(dev_t device, ino_t inode) {
    for (std::size_t i = 0; i < heldLockCount; ++i)
        if (heldLocks[i].device == device && heldLocks[i].inode == inode) return true;
    return false;
}

void forgetLock(dev_t device, ino_t inode) {
    for (std::size_t i = 0; i < heldLockCount; ++i) {
        if (heldLocks[i].device == device && heldLocks[i].inode == inode) {
            heldLocks[i] = heldLocks[--heldLockCount];
            return;
        }
    }
}

}  // namespace

namespace {

constexpr std::size_t kStreamBufferSize = 64 * 1024;
constexpr std::size_t kHiddenNameLetters = 12;

// The folder part of a path with its final "/", or empty for a bare name.
std::string folderPrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder of path to open or sync: its prefix, or "." for a bare name.
std::string folderOf(const std::string& path) {
    const std::string prefix = folderPrefix(path);
    return prefix.empty() ? std::string(".") : prefix;
}

// A fresh hidden name in the folder of path: "." and letters, of one short
// length whatever the path's own name (a name the file system just allows
// leaves no room for anything added to it). Made without random bytes, so
// that writing a file never depends on the random source: the process id, a
// count of the names this process made and the clock, mixed. A name that is
// taken already (by another writer, or planted) is met by O_EXCL or by
// linkat, which never follow what is there, and the caller takes the next.
std::string hiddenNameBeside(const std::string& path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<std::uint64_t> made{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = (static_cast<std::uint64_t>(::getpid()) << 32) ^ (made++ * 0x9E3779B97F4A7C15u) ^
                          (static_cast<std::uint64_t>(now.tv_sec) << 30) ^ static_cast<std::uint64_t>(now.tv_nsec);
    std::string name = folderPrefix(path) + ".";
    for (std::size_t i = 0; i < kHiddenNameLetters; ++i) {
        // splitmix64: every bit of the state reaches every letter
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        name += kLetters[(z ^ (z >> 31)) % (sizeof kLetters - 1)];
    }
    return name;
}

// Whether this process may act as the owner of every file (CAP_FOWNER), as
// root does: the kernel then lets it replace any entry of a sticky folder.
bool actsAsEveryOwner() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

bool mayReplacePath(const char* path) {
    if (path == nullptr) return false;
    struct stat entry {};
    if (::lstat(path, &entry) != 0) return true;  // nothing there: making the file tells
    if (S_ISREG(entry.st_mode)) {
        if (::access(path, W_OK) != 0) return false;
    } else if (!S_ISLNK(entry.st_mode)) {
        return false;
    }
    // The kernel's rule for removing an entry from a sticky folder, which the
    // rename that puts the new file in place is held to. Checked here,
    // before any work, since a refusal at the rename would come after it.
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0) return false;
    if ((folder.st_mode & S_ISVTX) == 0) return true;
    const uid_t self = ::geteuid();
    return entry.st_uid == self || folder.st_uid == self || actsAsEveryOwner();
}

int openRegularFile(const char* path, bool writable) {
    if (path == nullptr) return -1;
    // Without waiting: opening a FIFO for reading would block until a writer
    // came. Once open, only a regular file is taken.
    const int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    int flags = -1;
    errno = EINVAL;  // what a file of another kind leaves
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (flags = ::fcntl(fd, F_GETFL)) < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TypV2FileRefUnix::~TypV2FileRefUnix() {
    if (replacing_) DiscardDF();
    if (stream_ != nullptr) std::fclose(stream_);
    unlockDF();
}

TypV2ErrorCode TypV2FileRefUnix::InitCreate() {
    stream_ = nullptr;
    path_.clear();
    open_ = 0;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::Kill() {
    if (replacing_)
        DiscardDF();
    else
        CloseDF();
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::OpenDF(std::int16_t mode) {
    if (open_ == 1) return ZorErr::kOk;
    if (mode != kRead && mode != kReadWrite) return ZorErr::kSystem;
    const int fd = openRegularFile(path_.c_str(), mode == kReadWrite);
    if (fd < 0) return memoryfailure::fromErrno(ZorErr::kOpen);
    stream_ = ::fdopen(fd, mode == kRead ? "rb" : "r+b");
    if (stream_ == nullptr) {
        const TypV2ErrorCode result = memoryfailure::fromErrno(ZorErr::kOpen);
        ::close(fd);
        return result;
    }
    useLargeBuffer();
    open_ = 1;
    return ZorErr::kOk;
}

void TypV2FileRefUnix::useLargeBuffer() {
    // Without memory for it the stream keeps stdio's own buffer. The buffer
    // outlives the stream: it is only freed (wiped) with this object.
    if (streamBuffer_.size() != kStreamBufferSize && !streamBuffer_.resize(kStreamBufferSize)) return;
    std::setvbuf(stream_, streamBuffer_.chars(), _IOFBF, streamBuffer_.size());
}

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
    if (std::fflush(stream_) != 0 || length < 0 || ftruncate(fileno(stream_), length) != 0)
        return OSToPrivateError(ZorErr::kSystem);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::Read(void* buffer, std::int64_t count) {
    if (open_ != 1) return ZorErr::kNotOpen;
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
    // Closing the stream writes what is left and then releases the lock.
    int failed = std::fclose(stream_);
    stream_ = nullptr;
    open_ = 0;
    unlockDF();
    return failed != 0 ? OSToPrivateError(ZorErr::kSystem) : ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::LockDF() {
    if (open_ != 1 || stream_ == nullptr) return ZorErr::kNotOpen;
    if (locked_) return ZorErr::kOk;
    const int fd = fileno(stream_);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return OSToPrivateError(ZorErr::kSystem);
    if (holdsLock(info.st_dev, info.st_ino) || heldLockCount == kMaxHeldLocks) return OSToPrivateError(ZorErr::kSystem);
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return OSToPrivateError(ZorErr::kSystem);
    heldLocks[heldLockCount++] = HeldLock{info.st_dev, info.st_ino};
    locked_ = true;
    lockedDevice_ = info.st_dev;
    lockedInode_ = info.st_ino;
    return ZorErr::kOk;
}

void TypV2FileRefUnix::unlockDF() {
    if (!locked_) return;
    forgetLock(lockedDevice_, lockedInode_);
    locked_ = false;
}

TypV2ErrorCode TypV2FileRefUnix::SyncDF() {
    if (open_ != 1 || stream_ == nullptr) return ZorErr::kNotOpen;
    if (std::fflush(stream_) != 0 || ::fsync(fileno(stream_)) != 0) return ZorErr::kWrite;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::GetDF(std::uint8_t** buffer, std::int64_t* length) {
    TypV2ErrorCode result = GetDF(buffer, length, kMaxWholeFile);
    if (result == ZorErr::kFileTooLarge) return ZorErr::kMemory;
    if (result == ZorErr::kOk && *length > kMaxWholeFile) {
        stringhelpers::wipeAndFree(*buffer, *length);
        *buffer = nullptr;
        *length = 0;
        result = ZorErr::kMemory;
    }
    return result;
}

TypV2ErrorCode TypV2FileRefUnix::GetDF(std::uint8_t** buffer, std::int64_t* length, std::int64_t limit) {
    if (length == nullptr) return ZorErr::kNullLength;
    if (buffer == nullptr) return ZorErr::kNullBuffer;
    *buffer = nullptr;
    *length = 0;
    if (open_ != 1) return ZorErr::kNotOpen;
    TypV2ErrorCode result = SetFilePos(0);
    if (result != ZorErr::kOk) return result;
    // A regular file that already reports more than the limit is refused
    // before a byte of it is read. Otherwise the reported size only sizes
    // the first buffer: room for it and one byte more, which finds the end
    // there when the size was true. A file that reports nothing starts with
    // a stream buffer's worth. The buffer grows while bytes come, up to one
    // byte past the limit.
    const std::uint64_t most = static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0)) + 1;
    struct stat info {};
    const std::uint64_t reported =
        ::fstat(fileno(stream_), &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (S_ISREG(info.st_mode) && reported >= most) return ZorErr::kFileTooLarge;
    std::uint64_t room = std::min(reported > 0 ? reported + 1 : kStreamBufferSize, most);
    auto* data = static_cast<std::uint8_t*>(std::calloc(room + 1, 1));  // a zero byte behind the bytes
    if (data == nullptr) return ZorErr::kMemory;
    std::uint64_t got = 0;
    for (;;) {
        got += std::fread(data + got, 1, room - got, stream_);
        if (got < room || room == most) break;  // the end (or a failure), or past the limit
        const std::uint64_t larger = std::min(room * 2, most);
        auto* grown = static_cast<std::uint8_t*>(std::calloc(larger + 1, 1));
        if (grown == nullptr) {
            stringhelpers::wipeAndFree(data, static_cast<std::int64_t>(room));
            return ZorErr::kMemory;
        }
        std::memcpy(grown, data, got);
        stringhelpers::wipeAndFree(data, static_cast<std::int64_t>(room));
        data = grown;
        room = larger;
    }
    if (std::ferror(stream_) != 0) {
        stringhelpers::wipeAndFree(data, static_cast<std::int64_t>(room));
        return ZorErr::kRead;
    }
    *buffer = data;
    *length = static_cast<std::int64_t>(got);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::Exists() {
    const int probe = openRegularFile(path_.c_str(), false);
    if (probe < 0) return memoryfailure::fromErrno(ZorErr::kNotFound);
    ::close(probe);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2FileRefUnix::Delete() {
    const int probe = openRegularFile(path_.c_str(), true);
    if (probe < 0) return memoryfailure::fromErrno(ZorErr::kOk);
    ::close(probe);
    CloseDF();
    return std::remove(path_.c_str()) == 0 ? ZorErr::kOk : OSToPrivateError(ZorErr::kSystem);
}

TypV2ErrorCode TypV2FileRefUnix::IsOpend() { return open_ == 1 ? ZorErr::kOk : ZorErr::kNotOpen; }

TypV2ErrorCode TypV2FileRefUnix::SetFileName(const char* name) {
    if (name != nullptr) librarylog::put("setFileName : %s  ", name);
    if (name == nullptr || std::strlen(name) > kMaxPath) return ZorErr::kBadPath;
    path_ = name;
    return ZorErr::kOk;
}

void TypV2FileRefUnix::GetFullPathFilename(char* out) {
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
    std::size_t dot = path_.rfind('.');
    if (dot != std::string::npos) std::strcpy(out, path_.c_str() + dot + 1);
}

TypV2ErrorCode TypV2FileRefUnix::OpenReplaceDF() {
    if (open_ == 1) return ZorErr::kOk;
    // The new file replaces the path itself: a symbolic link there is
    // replaced, never written through, and its target stays as it is. What
    // the rename could not replace at the end is refused now, before any
    // work is done.
    if (!mayReplacePath(path_.c_str())) {
        librarylog::put("destination refused : %s", path_.c_str());
        return ZorErr::kOpen;
    }
    if (folderPrefix(path_).size() == path_.size()) return ZorErr::kOpen;  // no name after the folder
    const std::string folder = folderOf(path_);

    // Unnamed first: what is written gets a name only once it is complete,
    // so a run that is killed leaves nothing behind. File systems without
    // unnamed files get a private named one.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::string temporary;
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return memoryfailure::fromErrno(ZorErr::kOpen);
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temporary = hiddenNameBeside(path_);
            fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) return memoryfailure::fromErrno(ZorErr::kOpen);
        }
        if (fd < 0) return memoryfailure::fromErrno(ZorErr::kOpen);
    }
    stream_ = ::fdopen(fd, "w+b");
    if (stream_ == nullptr) {
        const TypV2ErrorCode failed = memoryfailure::fromErrno(ZorErr::kOpen);
        ::close(fd);
        if (!temporary.empty()) ::unlink(temporary.c_str());
        return failed;
    }
    useLargeBuffer();
    open_ = 1;
    replacePath_ = path_;
    temporaryPath_ = temporary;
    replacing_ = true;
    return ZorErr::kOk;
}

namespace {

// Gives the unnamed file behind fd a fresh private name in the folder of
// path; the name, or an empty text when none could be made.
std::string linkUnnamed(int fd, const std::string& path) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = hiddenNameBeside(path);
        int linked = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)  // no /proc: the descriptor itself
            linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) return name;
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

}  // namespace

TypV2ErrorCode TypV2FileRefUnix::CommitDF() {
    if (open_ != 1 || !replacing_) return ZorErr::kNotOpen;
    // Everything that needs memory comes before the new file takes the
    // path: once it has, the call has succeeded.
    const std::string folder = folderOf(replacePath_);
    TypV2ErrorCode result = ZorErr::kOk;
    const int fd = fileno(stream_);
    if (std::fflush(stream_) != 0 || ::fsync(fd) != 0) result = ZorErr::kWrite;
    // A replaced regular file of this process's own keeps its permissions;
    // a new file, or one that replaces a symbolic link or another's file
    // (whose permissions were chosen for other bytes, or by someone else),
    // is readable by its owner only.
    struct stat old {};
    mode_t mode = 0600;
    if (::lstat(replacePath_.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == ::geteuid())
        mode = old.st_mode & 07777;
    if (result == ZorErr::kOk && ::fchmod(fd, mode) != 0) result = OSToPrivateError(ZorErr::kSystem);
    // The new file not taking the path, after all, is a destination that
    // cannot be written: -9, the old entry as it was.
    if (result == ZorErr::kOk && temporaryPath_.empty()) {
        temporaryPath_ = linkUnnamed(fd, replacePath_);
        if (temporaryPath_.empty()) result = ZorErr::kOpen;
    }
    int closed = std::fclose(stream_);
    stream_ = nullptr;
    open_ = 0;
    if (closed != 0 && result == ZorErr::kOk) result = ZorErr::kWrite;
    if (result == ZorErr::kOk && ::rename(temporaryPath_.c_str(), replacePath_.c_str()) != 0) result = ZorErr::kOpen;
    if (result != ZorErr::kOk) {
        if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    } else {
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    temporaryPath_.clear();
    replacePath_.clear();
    replacing_ = false;
    return result;
}

TypV2ErrorCode TypV2FileRefUnix::DiscardDF() {
    if (!replacing_) return CloseDF();
    if (stream_ != nullptr) std::fclose(stream_);  // an unnamed file goes with it
    stream_ = nullptr;
    open_ = 0;
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    replacePath_.clear();
    replacing_ = false;
    return ZorErr::kOk;
}
