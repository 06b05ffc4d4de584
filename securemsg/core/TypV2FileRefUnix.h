#pragma once
// File object over buffered standard-library files.

#include "core/SecretBuffer.h"
#include "core/TypV2FileRef.h"

#include <sys/types.h>

#include <cstdio>
#include <string>

// Opens an existing regular file (or a symbolic link to one) for reading,
// or for reading and writing, with close-on-exec and without waiting on what
// is no regular file (a FIFO, a device, a folder): that is refused at once.
// The descriptor, or -1.
int openRegularFile(const char* path, bool writable);

// Whether this process may put a new file in the place of path, as the one
// writer (OpenReplaceDF) does: nothing there yet, a symbolic link, or a
// regular file it may write; and an existing entry only when the kernel will
// let it go at the rename: in a folder with the sticky bit (such as /tmp)
// only its owner, the folder's owner or a process that acts as every file's
// owner may replace it. A folder, a FIFO or a device there is refused.
bool mayReplacePath(const char* path);

class TypV2FileRefUnix : public TypV2FileRef {
public:
    static constexpr std::size_t kMaxPath = 256;

    ~TypV2FileRefUnix() override;

    TypV2ErrorCode InitCreate() override;
    TypV2ErrorCode Kill() override;
    TypV2ErrorCode OpenDF(std::int16_t mode) override;
    TypV2ErrorCode GetLength(std::int64_t* length) override;
    TypV2ErrorCode SetFilePos(std::int64_t position) override;
    TypV2ErrorCode SetEOF(std::int64_t length) override;
    TypV2ErrorCode Read(void* buffer, std::int64_t count) override;
    TypV2ErrorCode Write(const void* data, std::int64_t count) override;
    TypV2ErrorCode CloseDF() override;
    TypV2ErrorCode GetDF(std::uint8_t** buffer, std::int64_t* length) override;
    TypV2ErrorCode GetDF(std::uint8_t** buffer, std::int64_t* length, std::int64_t limit) override;
    TypV2ErrorCode Exists() override;
    TypV2ErrorCode Delete() override;
    TypV2ErrorCode IsOpend() override;
    TypV2ErrorCode SetFileName(const char* name) override;
    void GetFullPathFilename(char* out) override;
    void GetPathSeperator(char* out) override;
    void GetFilenameExtension(char* out) override;
    TypV2ErrorCode OpenReplaceDF() override;
    TypV2ErrorCode CommitDF() override;
    TypV2ErrorCode DiscardDF() override;
    TypV2ErrorCode LockDF() override;
    TypV2ErrorCode SyncDF() override;

private:
    // Gives a newly opened stream the large buffer below: 64 KiB per read or
    // write call instead of stdio's 4 KiB, while the format still moves its
    // 1024-byte chunks through it.
    void useLargeBuffer();
    void unlockDF();

    std::FILE* stream_ = nullptr;
    SecretBuffer streamBuffer_;  // the stream's buffer: plain key bytes pass through it
    std::string path_;
    std::int16_t open_ = 0;
    std::string replacePath_;    // the path that CommitDF replaces
    std::string temporaryPath_;  // the private file written meanwhile, when it has a name
    bool replacing_ = false;     // open through OpenReplaceDF
    bool locked_ = false;
    dev_t lockedDevice_ = 0;
    ino_t lockedInode_ = 0;
};
