#pragma once
// The library's only access to files. The base class has no file access and
// answers -101 to every operation that returns a code; a platform overrides
// them (TypV2FileRefUnix).

#include "TypV2ErrorCode.h"
#include "core/LibraryObject.h"

#include <cstdint>

class TypV2FileRef {
public:
    TypV2FileRef() = default;
    virtual ~TypV2FileRef() = default;
    TypV2FileRef(const TypV2FileRef&) = delete;
    TypV2FileRef& operator=(const TypV2FileRef&) = delete;

    // Open modes of OpenDF, both for an existing regular file (anything else
    // at the path is refused at once). A file is written anew only through
    // OpenReplaceDF.
    static constexpr std::int16_t kRead = 0;       // "rb"
    static constexpr std::int16_t kReadWrite = 1;  // "r+b"

    virtual TypV2ErrorCode InitCreate();
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode OpenDF(std::int16_t mode);
    virtual TypV2ErrorCode GetLength(std::int64_t* length);
    virtual TypV2ErrorCode SetFilePos(std::int64_t position);
    virtual TypV2ErrorCode SetEOF(std::int64_t length);
    virtual TypV2ErrorCode Read(void* buffer, std::int64_t count);
    virtual TypV2ErrorCode Write(const void* data, std::int64_t count);
    virtual TypV2ErrorCode CloseDF();
    // Whole-file reads into a new buffer with a zero byte behind the bytes.
    // A regular file that reports more bytes than the read takes is refused
    // before any of it is read. A size that is within is not trusted (a
    // kernel file reports 0 or a page whatever it holds): the file is read
    // from its start to its end, and what was read is the length. The first
    // form takes at most kMaxWholeFile bytes: a longer file is memory the
    // library does not give it (-96), whether it says so or not. The second
    // refuses a regular file that reports more than limit bytes with
    // kFileTooLarge (-93), and otherwise reads at most limit + 1 bytes: a
    // length above limit tells the caller that the file is longer than it
    // takes, without the rest of it being read.
    static constexpr std::int64_t kMaxWholeFile = 1000000000;
    virtual TypV2ErrorCode GetDF(std::uint8_t** buffer, std::int64_t* length);
    virtual TypV2ErrorCode GetDF(std::uint8_t** buffer, std::int64_t* length, std::int64_t limit);
    virtual TypV2ErrorCode Exists();
    virtual TypV2ErrorCode Delete();
    virtual TypV2ErrorCode IsOpend();
    virtual TypV2ErrorCode SetFileName(const char* name);
    virtual void GetFileNameWithoutPath(char* out);
    virtual void GetFullPathFilename(char* out);
    virtual void GetPathSeperator(char* out);
    virtual void GetFilenameExtension(char* out);
    virtual TypV2ErrorCode OSToPrivateError(std::int64_t code);
    virtual void CleanBadChars(const char* name, char* out);

    // Writing a file that must stay intact when the writer fails: the writes
    // go into a new private file beside the path (unnamed where the file
    // system allows it; its name, when it needs one, takes no random bytes),
    // which CommitDF puts in the path's place at once;
    // DiscardDF (or Kill) drops it and leaves the path as it was. A symbolic
    // link at the path is replaced, never written through. OpenReplaceDF
    // refuses (-9) a path whose entry this process may not replace, before
    // any work is done; CommitDF gives -9 when the new file cannot take the
    // path after all, and the old entry stays.
    virtual TypV2ErrorCode OpenReplaceDF();
    virtual TypV2ErrorCode CommitDF();
    virtual TypV2ErrorCode DiscardDF();

    // Key files that hand out one-time key material: the open file is
    // locked against every other writer (exclusive, waiting for the lock)
    // until it is closed, and what was written is made durable before the
    // use it records is taken as done.
    virtual TypV2ErrorCode LockDF();
    virtual TypV2ErrorCode SyncDF();
};

class TypV2InstanceCreator;

// Makes a file object for the file that is to replace path and opens it
// (OpenReplaceDF): the one way a writer starts its output, before any work
// is done, so that a path it may not replace is refused (-9) first. The
// caller ends it with CommitDF or DiscardDF.
TypV2ErrorCode openReplacingFile(TypV2InstanceCreator* creator, const char* path, LibraryObject<TypV2FileRef>& file);
