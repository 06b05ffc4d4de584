#pragma once
// Over-encrypted key files: the key file's bytes, filled up with spaces to a
// multiple of 32, followed by a 32-byte trailer holding their SHA-1 digest,
// all under AES-256-CBC (zero IV) and optionally Camellia-256-CBC (zero IV)
// with the 32-byte key given as a hex key.
//
// The destination is written into a private file beside it and put in its
// place only when the whole operation succeeded (for reading: after the
// digest matched), so a failed run leaves an existing destination intact.

#include "TypV2ErrorCode.h"

#include <cstdint>

class TypV2InstanceCreator;

class TypV2AESInstallKeys {
public:
    static constexpr std::int64_t kDefaultChunkSize = 1024;

    TypV2AESInstallKeys() = default;
    virtual ~TypV2AESInstallKeys() = default;
    TypV2AESInstallKeys(const TypV2AESInstallKeys&) = delete;
    TypV2AESInstallKeys& operator=(const TypV2AESInstallKeys&) = delete;

    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator);
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode Chiffrerfichier2(const char* source, const char* destination, const char* hexKey,
                                            std::int64_t camellia);
    // chunkSize: 0 = the whole file at once, else a positive multiple of 32
    // (anything else is refused with kBadChunkSize before a file is opened).
    virtual TypV2ErrorCode DeChiffrerfichier3(const char* source, const char* destination, const char* hexKey,
                                              std::int64_t camellia, std::int64_t chunkSize);
    virtual TypV2ErrorCode Chiffrerfichier(const char* source, const char* destination, const char* hexKey);
    virtual TypV2ErrorCode DeChiffrerfichier(const char* source, const char* destination, const char* hexKey);
    virtual TypV2ErrorCode DeChiffrerfichier2(const char* source, const char* destination, const char* hexKey,
                                              std::int64_t camellia);

    static bool isValidChunkSize(std::int64_t chunkSize) {
        return chunkSize == 0 || (chunkSize > 0 && chunkSize % 32 == 0);
    }

private:
    TypV2InstanceCreator* creator_ = nullptr;
};
