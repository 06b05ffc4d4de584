/*
 * Encrypts and decrypts a key file under a 32-byte hex key, streaming it through TypV2AES's chunk
 * functions with two IVs that carry over from each chunk to the next. Encryption reads 1024-byte
 * chunks, fills a short last chunk with spaces to a multiple of 32, feeds every written plain byte
 * to a SHA-1 and appends one encrypted 32-byte trailer holding the digest. Decryption reads chunks
 * of the caller's size, keeps the plaintext of the last 32 bytes apart as the trailer and compares
 * its digest with the SHA-1 of everything before it. Each run takes the key first, then opens the
 * source, then opens the destination as a replacing file that is committed only on complete
 * success and discarded otherwise.
 */
#include "keyfile/TypV2AESInstallKeys.h"

#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "core/SecretBuffer.h"
#include "core/TypV2AES.h"
#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"

#include <mbedtls/sha1.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::int64_t kKeySize = 32;
constexpr std::int64_t kBlock = 32;    // the stream is cut and filled to this
constexpr std::int64_t kTrailer = 32;  // SHA-1 (20 bytes) and 12 zero bytes
constexpr std::int64_t kWriteChunk = 1024;
constexpr std::size_t kDigestSize = 20;
constexpr std::int64_t kOutputSpare = 1024;  // the output chunk is this much larger than the input chunk

// Decodes a hex key of 63 or 64 digits into the 32 key bytes; any other
// length is refused before decoding.
TypV2ErrorCode keyFromHex(TypV2InstanceCreator* creator, const char* hexKey, SecretBuffer& key) {
    LibraryObject<TypV2Utils> utils;
    TypV2ErrorCode result = makeObject(creator, utils);
    if (result != ZorErr::kOk) return result;
    // A null key counts as zero digits and gets the same length error.
    std::size_t digits = hexKey == nullptr ? 0 : std::strlen(hexKey);
    if (digits != 63 && digits != 64) return ZorErr::kKeyLength;
    if (!key.resize(kKeySize)) return ZorErr::kMemory;
    std::int64_t count = 0;
    utils->DeHexadecimalise(hexKey, key.data(), &count);
    // Decoding must yield exactly 32 bytes, whatever the digit count passed above.
    return count == kKeySize ? ZorErr::kOk : ZorErr::kKeyLength;
}

// Opens the source for reading and reports its length.
TypV2ErrorCode openSource(TypV2InstanceCreator* creator, const char* path, LibraryObject<TypV2FileRef>& file,
                          std::int64_t* length) {
    TypV2ErrorCode result = makeObject(creator, file);
    if (result == ZorErr::kOk) result = file->SetFileName(path);
    if (result == ZorErr::kOk) result = file->OpenDF(TypV2FileRef::kRead);
    if (result == ZorErr::kOk) result = file->GetLength(length);
    return result;
}

// The destination takes the path's place only after a complete success.
TypV2ErrorCode finishDestination(TypV2FileRef* destination, TypV2ErrorCode result) {
    // A null destination leaves the result as it was.
    if (destination == nullptr) return result;
    if (result == ZorErr::kOk) return destination->CommitDF();
    destination->DiscardDF();
    return result;
}

// What both directions work with: the key, the cipher, the open files and
// the two chained IVs.
struct CipherRun {
    SecretBuffer key;
    LibraryObject<TypV2AES> aes;
    LibraryObject<TypV2FileRef> in;
    LibraryObject<TypV2FileRef> out;
    std::int64_t length = 0;
    // Both IVs are updated by every chunk call, so each chunk continues the chain of the one
    // before; openOutput zeroes them.
    std::uint8_t aesIv[16];
    std::uint8_t camelliaIv[16];
};

// The key, the cipher and the source, in that order.
TypV2ErrorCode startRun(TypV2InstanceCreator* creator, const char* source, const char* hexKey, CipherRun& run) {
    TypV2ErrorCode result = keyFromHex(creator, hexKey, run.key);
    if (result == ZorErr::kOk) result = makeObject(creator, run.aes, creator);
    if (result == ZorErr::kOk) result = openSource(creator, source, run.in, &run.length);
    return result;
}

// Both IVs start at zero; the destination is a private file until the end.
TypV2ErrorCode openOutput(TypV2InstanceCreator* creator, const char* destination, CipherRun& run) {
    // The IVs are zeroed before the destination is opened, so both directions start their chains
    // from the same state.
    run.aes->zeroiv(run.aesIv);
    run.aes->zeroiv(run.camelliaIv);
    return openReplacingFile(creator, destination, run.out);
}

class Sha1 {
public:
    Sha1() {
        mbedtls_sha1_init(&context_);
        mbedtls_sha1_starts_ret(&context_);
    }
    ~Sha1() { mbedtls_sha1_free(&context_); }
    void update(const std::uint8_t* data, std::int64_t length) {
        // Zero-length updates are skipped, as the decrypting loop can reach a last chunk that is
        // all trailer.
        if (length > 0) mbedtls_sha1_update_ret(&context_, data, static_cast<std::size_t>(length));
    }
    void finish(std::uint8_t* digest) { mbedtls_sha1_finish_ret(&context_, digest); }

private:
    mbedtls_sha1_context context_;
};

}  // namespace

// Stores the creator that both directions use for every object they make, so this must be called
// before either of them.
TypV2ErrorCode TypV2AESInstallKeys::InitCreate(TypV2InstanceCreator* creator) {
    creator_ = creator;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2AESInstallKeys::Kill() { return ZorErr::kOk; }

// The short forms use camellia 0, and decryption also uses the default chunk size.
TypV2ErrorCode TypV2AESInstallKeys::Chiffrerfichier(const char* source, const char* destination, const char* hexKey) {
    return Chiffrerfichier2(source, destination, hexKey, 0);
}

TypV2ErrorCode TypV2AESInstallKeys::DeChiffrerfichier(const char* source, const char* destination, const char* hexKey) {
    return DeChiffrerfichier2(source, destination, hexKey, 0);
}

TypV2ErrorCode TypV2AESInstallKeys::DeChiffrerfichier2(const char* source, const char* destination, const char* hexKey,
                                                       std::int64_t camellia) {
    return DeChiffrerfichier3(source, destination, hexKey, camellia, kDefaultChunkSize);
}

TypV2ErrorCode TypV2AESInstallKeys::Chiffrerfichier2(const char* source, const char* destination, const char* hexKey,
                                                     std::int64_t camellia) {
    CipherRun run;
    TypV2ErrorCode result = startRun(creator_, source, hexKey, run);
    if (result != ZorErr::kOk) return result;
    // Each buffer holds a full 1024-byte chunk; the 32-byte trailer reuses them after the loop.
    SecretBuffer input(kWriteChunk + kBlock);
    SecretBuffer output(kWriteChunk + kBlock);
    if (!input.valid() || !output.valid()) return ZorErr::kMemory;
    // The source is read from its start again, after GetLength in openSource.
    result = run.in->SetFilePos(0);
    if (result == ZorErr::kOk) result = openOutput(creator_, destination, run);
    if (result != ZorErr::kOk) return result;

    Sha1 digest;
    for (std::int64_t done = 0; result == ZorErr::kOk && done < run.length;) {
        std::int64_t m = std::min(kWriteChunk, run.length - done);
        result = run.in->Read(input.data(), m);
        if (result != ZorErr::kOk) break;
        // For example, a last chunk of 100 bytes gets 28 spaces and becomes 128 bytes; the spaces
        // are covered by the digest and come back in the decrypted file.
        if (m % kBlock != 0) {
            std::int64_t filled = (m / kBlock + 1) * kBlock;
            std::memset(input.data() + m, ' ', static_cast<std::size_t>(filled - m));
            m = filled;
        }
        // done counts padded bytes, so a padded last chunk takes it past run.length and ends the
        // loop: a 1100-byte file gives chunks of 1024 and 96.
        done += m;
        digest.update(input.data(), m);
        result =
            run.aes->crypterchunk2(input.data(), m, run.aesIv, run.camelliaIv, run.key.data(), output.data(), camellia);
        if (result == ZorErr::kOk) result = run.out->Write(output.data(), m);
    }
    // The source ends where its size said: one that holds more (a file of
    // the kernel reports 0 bytes) would be taken for a shorter key.
    if (result == ZorErr::kOk && run.in->Read(input.data(), 1) == ZorErr::kOk) result = ZorErr::kRead;
    if (result == ZorErr::kOk) {
        // The trailer is zeroed first, so the 20-byte digest is followed by 12 zero bytes.
        std::memset(input.data(), 0, kTrailer);
        digest.finish(input.data());
        // The trailer is encrypted with the IVs left by the last chunk, as the continuation of the
        // same chain.
        result = run.aes->crypterchunk2(input.data(), kTrailer, run.aesIv, run.camelliaIv, run.key.data(),
                                        output.data(), camellia);
        if (result == ZorErr::kOk) result = run.out->Write(output.data(), kTrailer);
    }
    return finishDestination(run.out.get(), result);
}

TypV2ErrorCode TypV2AESInstallKeys::DeChiffrerfichier3(const char* source, const char* destination, const char* hexKey,
                                                       std::int64_t camellia, std::int64_t chunkSize) {
    if (!isValidChunkSize(chunkSize)) return ZorErr::kBadChunkSize;
    CipherRun run;
    TypV2ErrorCode result = startRun(creator_, source, hexKey, run);
    if (result != ZorErr::kOk) return result;
    const std::int64_t length = run.length;
    // Everything Chiffrerfichier2 writes is a multiple of 32 bytes, so any other length is refused
    // before the destination is opened.
    if (length % kBlock != 0) return ZorErr::kNotBlockMultiple;

    // Zero means the whole file in one chunk; the one extra byte keeps the chunk size above zero
    // even for an empty file.
    if (chunkSize == 0) chunkSize = length + 1;
    // A chunk size so large that its output buffer cannot even be counted
    // is memory that cannot be had.
    if (chunkSize > std::numeric_limits<std::int64_t>::max() - kOutputSpare) return ZorErr::kMemory;
    SecretBuffer input(static_cast<std::size_t>(chunkSize));
    SecretBuffer output(static_cast<std::size_t>(chunkSize + kOutputSpare));
    if (!input.valid() || !output.valid()) return ZorErr::kMemory;
    result = run.in->SetFilePos(0);
    if (result == ZorErr::kOk) result = openOutput(creator_, destination, run);
    if (result != ZorErr::kOk) return result;

    Sha1 digest;
    std::uint8_t trailer[kTrailer] = {0};
    bool trailerSeen = false;
    for (std::int64_t done = 0; result == ZorErr::kOk && done < length;) {
        std::int64_t m = std::min(chunkSize, length - done);
        result = run.in->Read(input.data(), m);
        if (result != ZorErr::kOk) break;
        done += m;
        result = run.aes->decrypterchunk2(input.data(), m, run.aesIv, run.camelliaIv, run.key.data(), output.data(),
                                          camellia);
        if (result != ZorErr::kOk) break;
        std::int64_t plain = m;
        // Once done passes length - 32, the last 32 bytes of this chunk's output are taken as the
        // trailer and kept out of both the digest and the file: a 2080-byte file read in 1024-byte
        // chunks gives 1024, 1024 and a last chunk of 32 that is all trailer.
        if (done > length - kTrailer) {
            plain = m - kTrailer;
            std::memcpy(trailer, output.data() + plain, kTrailer);
            trailerSeen = true;
        }
        digest.update(output.data(), plain);
        if (plain > 0) result = run.out->Write(output.data(), plain);
    }
    if (result == ZorErr::kOk) {
        std::uint8_t computed[kDigestSize];
        digest.finish(computed);
        // Only the 20 digest bytes are compared, not the 12 filler bytes; an empty source never
        // sets trailerSeen and so fails here.
        if (!trailerSeen || std::memcmp(computed, trailer, kDigestSize) != 0) result = ZorErr::kDigestMismatch;
    }
    // On a mismatch the destination is discarded, so no decrypted bytes take the destination's
    // path.
    return finishDestination(run.out.get(), result);
}
