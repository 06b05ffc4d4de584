/*
 * A base file object with no file access: each operation that returns a code answers
 * kNoFileAccess, and the path getters write an empty string. GetFileNameWithoutPath is built only
 * on the virtual getters, so a platform subclass that overrides them gets it without writing it
 * again. openReplacingFile creates, names and opens a file for replacement, and stops at the first
 * step that fails.
 */
#include "core/TypV2FileRef.h"

#include "core/MakeObject.h"
#include "core/StringHelpers.h"

#include <cstring>

TypV2ErrorCode TypV2FileRef::InitCreate() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::Kill() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::OpenDF(std::int16_t) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::GetLength(std::int64_t*) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::SetFilePos(std::int64_t) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::SetEOF(std::int64_t) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::Read(void*, std::int64_t) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::Write(const void*, std::int64_t) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::CloseDF() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::GetDF(std::uint8_t**, std::int64_t*) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::GetDF(std::uint8_t**, std::int64_t*, std::int64_t) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::Exists() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::Delete() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::IsOpend() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::SetFileName(const char*) { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::OpenReplaceDF() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::CommitDF() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::DiscardDF() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::LockDF() { return ZorErr::kNoFileAccess; }
TypV2ErrorCode TypV2FileRef::SyncDF() { return ZorErr::kNoFileAccess; }

void TypV2FileRef::GetFullPathFilename(char* out) {
    if (out != nullptr) out[0] = '\0';
}

void TypV2FileRef::GetPathSeperator(char* out) {
    if (out != nullptr) out[0] = '\0';
}

void TypV2FileRef::GetFilenameExtension(char* out) {
    if (out != nullptr) out[0] = '\0';
}

// The code is cast to std::int16_t, so only values that fit in 16 bits pass through unchanged.
TypV2ErrorCode TypV2FileRef::OSToPrivateError(std::int64_t code) { return static_cast<std::int16_t>(code); }

void TypV2FileRef::CleanBadChars(const char* name, char* out) { stringhelpers::cleanFileName(name, out); }

void TypV2FileRef::GetFileNameWithoutPath(char* out) {
    if (out == nullptr) return;
    // 512 bytes covers a TypV2FileRefUnix path, which SetFileName caps at 256 characters.
    char path[512] = {0};
    char separator[2] = {0};
    GetFullPathFilename(path);
    GetPathSeperator(separator);
    std::size_t length = std::strlen(path);
    // In this base class the separator is empty, so the whole (empty) path is copied at the end.
    if (separator[0] != '\0' && length > 1) {
        // The scan starts one character before the end, so the last character is never taken as
        // the split. "/a/b" gives i = 2, 1, 0, a match at 2, and out = "b".
        for (std::size_t i = length - 1; i-- > 0;) {
            if (path[i] == separator[0]) {
                std::strcpy(out, path + i + 1);
                return;
            }
        }
    }
    std::strcpy(out, path);
}

TypV2ErrorCode openReplacingFile(TypV2InstanceCreator* creator, const char* path, LibraryObject<TypV2FileRef>& file) {
    TypV2ErrorCode result = makeObject(creator, file);
    // Each step runs only while the previous one returned kOk, and that first failing code is
    // returned.
    if (result == ZorErr::kOk) result = file->SetFileName(path);
    if (result == ZorErr::kOk) result = file->OpenReplaceDF();
    return result;
}
