#pragma once
// Memory that runs out is reported as such (kMemory, -96) wherever the
// library meets it: in an mbed TLS result, alone or inside a higher-level
// code, and in a system call or C library function that failed with ENOMEM.
// Every other failure keeps the caller's own code. An mbed TLS result
// becomes a library code only through MbedTlsResult.h, which asks here.

#include "TypV2ErrorCode.h"

#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/cipher.h>
#include <mbedtls/md.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509.h>

#include <cerrno>

namespace memoryfailure {

// True when an mbed TLS result says that an allocation failed. Its codes
// add a low-level part (bits 0-6) to a high-level one (bits 7-15).
inline bool inMbedtlsResult(int code) {
    if (code >= 0) return false;
    const int low = -code & 0x007F;
    const int high = -code & 0xFF80;
    if (low == -MBEDTLS_ERR_MPI_ALLOC_FAILED || low == -MBEDTLS_ERR_ASN1_ALLOC_FAILED) return true;
    return high == -MBEDTLS_ERR_PK_ALLOC_FAILED || high == -MBEDTLS_ERR_X509_ALLOC_FAILED ||
           high == -MBEDTLS_ERR_CIPHER_ALLOC_FAILED || high == -MBEDTLS_ERR_MD_ALLOC_FAILED ||
           high == -MBEDTLS_ERR_PEM_ALLOC_FAILED;
}

// kMemory when the call that just failed set errno to ENOMEM, else otherwise.
// mbed TLS's parsers fold an allocation failure deep inside into their
// format error (a sound key then reads as a damaged one), so the C
// library's own mark counts too: clear errno right before such a call, and
// any allocation that failed during it leaves ENOMEM there.
inline TypV2ErrorCode fromErrno(TypV2ErrorCode otherwise) { return errno == ENOMEM ? ZorErr::kMemory : otherwise; }

}  // namespace memoryfailure
