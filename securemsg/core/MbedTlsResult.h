#pragma once
// The one way an mbed TLS result becomes a result of the library. mbed TLS
// numbers its failures in a space of its own (-0x0001 to -0x7FFF, a
// low-level part in bits 0-6 added to a high-level one in bits 7-15) that
// overlaps the library's codes: passed on as they stand, its numbers would
// read as library codes with other meanings (-0x36, a request too big for
// the random generator, is -54, "attachment too large"). So no mbed TLS
// number leaves the library: every one goes through toLibrary, which keeps
// the three causes a caller can act on and gives every other failure the
// code the calling function documents.
//
//   memory ran out                        kMemory    (-96, as MemoryFailure.h
//                                                      reads an mbed TLS code)
//   the random source gave no bytes       kRandom    (-52): any CTR-DRBG,
//                                                      HMAC-DRBG or entropy code,
//                                                      alone or inside another
//   AES or Camellia: length not a         kAesLength (-34)
//   multiple of the block size
//   anything else                         otherwise  (the caller's code)

#include "TypV2ErrorCode.h"
#include "core/MemoryFailure.h"

#include <mbedtls/aes.h>
#include <mbedtls/camellia.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/rsa.h>

namespace mbedtlsresult {

// True when an mbed TLS result says that the random source failed: a
// generator or entropy code, alone or as the low-level part of a higher
// one (an RSA operation whose generator failed), or RSA's own "the
// generator failed". The low-level numbers of other modules share this
// range (SHA-1's -0x35), so the codes are named one by one.
inline bool randomSourceFailed(int code) {
    if (code >= 0) return false;
    const int low = -(-code & 0x007F);
    const int high = -(-code & 0xFF80);
    if (high == MBEDTLS_ERR_RSA_RNG_FAILED) return true;
    switch (low) {
        case MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED:
        case MBEDTLS_ERR_CTR_DRBG_REQUEST_TOO_BIG:
        case MBEDTLS_ERR_CTR_DRBG_INPUT_TOO_BIG:
        case MBEDTLS_ERR_CTR_DRBG_FILE_IO_ERROR:
        case MBEDTLS_ERR_HMAC_DRBG_REQUEST_TOO_BIG:
        case MBEDTLS_ERR_HMAC_DRBG_INPUT_TOO_BIG:
        case MBEDTLS_ERR_HMAC_DRBG_FILE_IO_ERROR:
        case MBEDTLS_ERR_HMAC_DRBG_ENTROPY_SOURCE_FAILED:
        case MBEDTLS_ERR_ENTROPY_SOURCE_FAILED:
        case MBEDTLS_ERR_ENTROPY_MAX_SOURCES:
        case MBEDTLS_ERR_ENTROPY_NO_SOURCES_DEFINED:
        case MBEDTLS_ERR_ENTROPY_NO_STRONG_SOURCE:
        case MBEDTLS_ERR_ENTROPY_FILE_IO_ERROR: return true;
        default: return false;
    }
}

// The library's code for an mbed TLS result: kOk for 0, else as the table
// above says; otherwise must be a failure code named in TypV2ErrorCode.h.
// A parser folds an allocation that failed deep inside into its format
// error: around such a call, clear errno before it and pass
// memoryfailure::fromErrno(code) as otherwise.
inline TypV2ErrorCode toLibrary(int code, TypV2ErrorCode otherwise = ZorErr::kCryptoFailed) {
    if (code == 0) return ZorErr::kOk;
    if (code > 0 || code < -0xFFFF) return otherwise;  // no mbed TLS failure: the caller's own
    if (memoryfailure::inMbedtlsResult(code)) return ZorErr::kMemory;
    if (randomSourceFailed(code)) return ZorErr::kRandom;
    if (code == MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH || code == MBEDTLS_ERR_CAMELLIA_INVALID_INPUT_LENGTH)
        return ZorErr::kAesLength;
    return otherwise;
}

}  // namespace mbedtlsresult
