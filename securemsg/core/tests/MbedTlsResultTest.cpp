// The one mapping from mbed TLS results to the library's codes: every
// failure that mbed TLS names (the modules the library calls and the ones
// they call in turn), alone and as the low-level part inside a high-level
// code, lands on a code that securemsg_codes.h names: the one of its cause
// (memory -96, the random source -52, the AES or Camellia length -34) or the
// one the calling function gives for any other refusal; no other mbed TLS
// number comes out as it stood. The names are read from the header itself.

#include "core/MbedTlsResult.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/asn1.h>
#include <mbedtls/base64.h>
#include <mbedtls/bignum.h>
#include <mbedtls/camellia.h>
#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509.h>

#include <cerrno>
#include <climits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The library's named failure codes: "#define SECUREMSG_ERR_NAME (-N)".
std::map<TypV2ErrorCode, std::string> namedCodes() {
    // Keyed by the number, so if two names share one number only the last name read is kept; the
    // checks below need just some name for each number.
    std::map<TypV2ErrorCode, std::string> names;
    // The names come from the header's own text, so a code added or renamed there reaches these
    // checks without a list copied by hand.
    std::istringstream header(testsupport::readFile(SECUREMSG_CODES_HEADER));
    // Only the form with a negative number in parentheses matches: "#define SECUREMSG_ERR_X (-34)"
    // gives group 1 the name and group 2 "-34", while a define without parentheses or with a
    // positive value is not picked up.
    const std::regex definition(R"(#define\s+(SECUREMSG_ERR_\w+)\s+\((-\d+)\))");
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        // regex_search rather than regex_match, so leading spaces or a trailing comment on the
        // line do not stop the match; stoll turns "-34" into -34.
        if (std::regex_search(line, match, definition)) names[std::stoll(match[2])] = match[1];
    }
    return names;
}

// kLength stands apart from kOther because only the AES and Camellia input-length failures go to a
// code of their own, and only when they come alone.
enum class Cause { kMemory, kRandom, kLength, kOther };

// One row of the table: the macro's spelling for failure messages, its value, and the class of
// code the mapping must give for it.
struct Failure {
    const char* name;
    int code;
    Cause cause;
};

// The # stringizes the macro's spelling while the same token expands to its number, so a row can
// never show one name and test another number.
#define FAILURE(name, cause) \
    { #name, name, Cause::cause }

// The modules' own failures, as their headers name them.
const Failure kFailures[] = {
    FAILURE(MBEDTLS_ERR_AES_INVALID_KEY_LENGTH, kOther),
    FAILURE(MBEDTLS_ERR_AES_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH, kLength),
    FAILURE(MBEDTLS_ERR_AES_FEATURE_UNAVAILABLE, kOther),
    FAILURE(MBEDTLS_ERR_AES_HW_ACCEL_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_CAMELLIA_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_CAMELLIA_INVALID_INPUT_LENGTH, kLength),
    FAILURE(MBEDTLS_ERR_CAMELLIA_HW_ACCEL_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED, kRandom),
    FAILURE(MBEDTLS_ERR_CTR_DRBG_REQUEST_TOO_BIG, kRandom),
    FAILURE(MBEDTLS_ERR_CTR_DRBG_INPUT_TOO_BIG, kRandom),
    FAILURE(MBEDTLS_ERR_CTR_DRBG_FILE_IO_ERROR, kRandom),
    FAILURE(MBEDTLS_ERR_HMAC_DRBG_REQUEST_TOO_BIG, kRandom),
    FAILURE(MBEDTLS_ERR_HMAC_DRBG_INPUT_TOO_BIG, kRandom),
    FAILURE(MBEDTLS_ERR_HMAC_DRBG_FILE_IO_ERROR, kRandom),
    FAILURE(MBEDTLS_ERR_HMAC_DRBG_ENTROPY_SOURCE_FAILED, kRandom),
    FAILURE(MBEDTLS_ERR_ENTROPY_SOURCE_FAILED, kRandom),
    FAILURE(MBEDTLS_ERR_ENTROPY_MAX_SOURCES, kRandom),
    FAILURE(MBEDTLS_ERR_ENTROPY_NO_SOURCES_DEFINED, kRandom),
    FAILURE(MBEDTLS_ERR_ENTROPY_NO_STRONG_SOURCE, kRandom),
    FAILURE(MBEDTLS_ERR_ENTROPY_FILE_IO_ERROR, kRandom),
    FAILURE(MBEDTLS_ERR_MD_FEATURE_UNAVAILABLE, kOther),
    FAILURE(MBEDTLS_ERR_MD_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_MD_ALLOC_FAILED, kMemory),
    FAILURE(MBEDTLS_ERR_MD_FILE_IO_ERROR, kOther),
    FAILURE(MBEDTLS_ERR_MD_HW_ACCEL_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_PK_ALLOC_FAILED, kMemory),
    FAILURE(MBEDTLS_ERR_PK_TYPE_MISMATCH, kOther),
    FAILURE(MBEDTLS_ERR_PK_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_PK_FILE_IO_ERROR, kOther),
    FAILURE(MBEDTLS_ERR_PK_KEY_INVALID_VERSION, kOther),
    FAILURE(MBEDTLS_ERR_PK_KEY_INVALID_FORMAT, kOther),
    FAILURE(MBEDTLS_ERR_PK_UNKNOWN_PK_ALG, kOther),
    FAILURE(MBEDTLS_ERR_PK_PASSWORD_REQUIRED, kOther),
    FAILURE(MBEDTLS_ERR_PK_PASSWORD_MISMATCH, kOther),
    FAILURE(MBEDTLS_ERR_PK_INVALID_PUBKEY, kOther),
    FAILURE(MBEDTLS_ERR_PK_INVALID_ALG, kOther),
    FAILURE(MBEDTLS_ERR_PK_UNKNOWN_NAMED_CURVE, kOther),
    FAILURE(MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE, kOther),
    FAILURE(MBEDTLS_ERR_PK_SIG_LEN_MISMATCH, kOther),
    FAILURE(MBEDTLS_ERR_PK_HW_ACCEL_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_RSA_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_RSA_INVALID_PADDING, kOther),
    FAILURE(MBEDTLS_ERR_RSA_KEY_GEN_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_RSA_KEY_CHECK_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_RSA_PUBLIC_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_RSA_PRIVATE_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_RSA_VERIFY_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE, kOther),
    FAILURE(MBEDTLS_ERR_RSA_RNG_FAILED, kRandom),
    FAILURE(MBEDTLS_ERR_RSA_UNSUPPORTED_OPERATION, kOther),
    FAILURE(MBEDTLS_ERR_RSA_HW_ACCEL_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_X509_FEATURE_UNAVAILABLE, kOther),
    FAILURE(MBEDTLS_ERR_X509_UNKNOWN_OID, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_FORMAT, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_VERSION, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_SERIAL, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_ALG, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_NAME, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_DATE, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_SIGNATURE, kOther),
    FAILURE(MBEDTLS_ERR_X509_INVALID_EXTENSIONS, kOther),
    FAILURE(MBEDTLS_ERR_X509_UNKNOWN_VERSION, kOther),
    FAILURE(MBEDTLS_ERR_X509_UNKNOWN_SIG_ALG, kOther),
    FAILURE(MBEDTLS_ERR_X509_SIG_MISMATCH, kOther),
    FAILURE(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT, kOther),
    FAILURE(MBEDTLS_ERR_X509_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_X509_ALLOC_FAILED, kMemory),
    FAILURE(MBEDTLS_ERR_X509_FILE_IO_ERROR, kOther),
    FAILURE(MBEDTLS_ERR_X509_BUFFER_TOO_SMALL, kOther),
    FAILURE(MBEDTLS_ERR_X509_FATAL_ERROR, kOther),
    FAILURE(MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL, kOther),
    FAILURE(MBEDTLS_ERR_BASE64_INVALID_CHARACTER, kOther),
    FAILURE(MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE, kOther),
    FAILURE(MBEDTLS_ERR_CIPHER_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_CIPHER_ALLOC_FAILED, kMemory),
    FAILURE(MBEDTLS_ERR_CIPHER_INVALID_PADDING, kOther),
    FAILURE(MBEDTLS_ERR_CIPHER_FULL_BLOCK_EXPECTED, kOther),
    FAILURE(MBEDTLS_ERR_CIPHER_AUTH_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_CIPHER_INVALID_CONTEXT, kOther),
    FAILURE(MBEDTLS_ERR_CIPHER_HW_ACCEL_FAILED, kOther),
    FAILURE(MBEDTLS_ERR_MPI_FILE_IO_ERROR, kOther),
    FAILURE(MBEDTLS_ERR_MPI_BAD_INPUT_DATA, kOther),
    FAILURE(MBEDTLS_ERR_MPI_INVALID_CHARACTER, kOther),
    FAILURE(MBEDTLS_ERR_MPI_BUFFER_TOO_SMALL, kOther),
    FAILURE(MBEDTLS_ERR_MPI_NEGATIVE_VALUE, kOther),
    FAILURE(MBEDTLS_ERR_MPI_DIVISION_BY_ZERO, kOther),
    FAILURE(MBEDTLS_ERR_MPI_NOT_ACCEPTABLE, kOther),
    FAILURE(MBEDTLS_ERR_MPI_ALLOC_FAILED, kMemory),
    FAILURE(MBEDTLS_ERR_ASN1_OUT_OF_DATA, kOther),
    FAILURE(MBEDTLS_ERR_ASN1_UNEXPECTED_TAG, kOther),
    FAILURE(MBEDTLS_ERR_ASN1_INVALID_LENGTH, kOther),
    FAILURE(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH, kOther),
    FAILURE(MBEDTLS_ERR_ASN1_INVALID_DATA, kOther),
    FAILURE(MBEDTLS_ERR_ASN1_ALLOC_FAILED, kMemory),
    FAILURE(MBEDTLS_ERR_ASN1_BUF_TOO_SMALL, kOther),
    FAILURE(MBEDTLS_ERR_PEM_NO_HEADER_FOOTER_PRESENT, kOther),
    FAILURE(MBEDTLS_ERR_PEM_INVALID_DATA, kOther),
    FAILURE(MBEDTLS_ERR_PEM_ALLOC_FAILED, kMemory),
    FAILURE(MBEDTLS_ERR_PEM_INVALID_ENC_IV, kOther),
    FAILURE(MBEDTLS_ERR_PEM_UNKNOWN_ENC_ALG, kOther),
    FAILURE(MBEDTLS_ERR_PEM_PASSWORD_REQUIRED, kOther),
    FAILURE(MBEDTLS_ERR_PEM_PASSWORD_MISMATCH, kOther),
    FAILURE(MBEDTLS_ERR_PEM_FEATURE_UNAVAILABLE, kOther),
    FAILURE(MBEDTLS_ERR_PEM_BAD_INPUT_DATA, kOther),
};

#undef FAILURE

// Uses mbed TLS's split between low-level codes, whose magnitude is at most 0x7F (-34 counts), and
// high-level ones above it (-0x4000 does not); the high-level part is what a combined code adds on
// top.
bool isLowLevel(int code) { return -code <= 0x7F; }

// The cause of a high-level code with a low-level one added, as mbed TLS
// adds them (an RSA operation whose generator failed gives
// MBEDTLS_ERR_RSA_PRIVATE_FAILED + MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED).
Cause combined(const Failure& high, const Failure& low) {
    // Memory wins over everything: PK_ALLOC_FAILED plus a failed entropy source must still give
    // the memory code.
    if (high.cause == Cause::kMemory || low.cause == Cause::kMemory) return Cause::kMemory;
    // The random source wins over an ordinary refusal: RSA_PRIVATE_FAILED (kOther) plus
    // CTR_DRBG_ENTROPY_SOURCE_FAILED (kRandom) gives kRandom.
    if (high.cause == Cause::kRandom || low.cause == Cause::kRandom) return Cause::kRandom;
    // kLength never reaches here from a pair, since low-level length failures are skipped when
    // pairs are built and no high-level row is kLength.
    return Cause::kOther;
}

// Only kOther depends on the calling function; the three causes map to one fixed code each,
// whatever fallback is given.
TypV2ErrorCode expected(Cause cause, TypV2ErrorCode otherwise) {
    switch (cause) {
        case Cause::kMemory: return ZorErr::kMemory;
        case Cause::kRandom: return ZorErr::kRandom;
        case Cause::kLength: return ZorErr::kAesLength;
        case Cause::kOther: return otherwise;
    }
    // Reached only by a value outside the four enumerators, which then gets the fallback.
    return otherwise;
}

// The codes the calling functions give for a refusal of the crypto library.
const TypV2ErrorCode kFallbacks[] = {ZorErr::kCryptoFailed,      ZorErr::kCertificate, ZorErr::kPrivateKey,
                                     ZorErr::kRsaDecrypt,        ZorErr::kSignFailed,  ZorErr::kBadSignature,
                                     ZorErr::kSignerCertificate, ZorErr::kBase64,      ZorErr::kPassPhraseMismatch};

TEST(MbedTlsResult, EveryFailureLandsOnANamedCode) {
    const auto names = namedCodes();
    // A floor on the count catches a wrong header path or a changed define format, which would
    // otherwise empty the map and turn every later failure into an unclear name error.
    ASSERT_GT(names.size(), 50u) << "the header's codes were not read";
    // Each fallback must be named, or a correct return of the fallback would still fail the name
    // check below.
    for (const TypV2ErrorCode fallback : kFallbacks) ASSERT_TRUE(names.count(fallback)) << fallback << " has no name";

    // Each case carries a label for failure messages, the code handed to the mapping and the class
    // it must land on.
    std::vector<std::pair<std::string, std::pair<int, Cause>>> cases;
    for (const Failure& failure : kFailures) cases.push_back({failure.name, {failure.code, failure.cause}});
    // Then every high-level code is summed with every low-level one, as mbed TLS adds them; N high
    // and M low rows make N*M more cases.
    for (const Failure& high : kFailures) {
        if (isLowLevel(high.code)) continue;
        for (const Failure& low : kFailures)
            if (isLowLevel(low.code) && low.cause != Cause::kLength)
                cases.push_back(
                    {std::string(high.name) + " + " + low.name, {high.code + low.code, combined(high, low)}});
    }
    // Every case runs under every fallback, so a mapping that gave one fixed code for kOther, not
    // the fallback it was given, fails for all fallbacks but one.
    for (const TypV2ErrorCode fallback : kFallbacks) {
        for (const auto& [name, failure] : cases) {
            const auto [code, cause] = failure;
            // errno is cleared so each call starts from the same errno whatever an earlier call
            // left.
            errno = 0;
            const TypV2ErrorCode result = mbedtlsresult::toLibrary(code, fallback);
            EXPECT_EQ(result, expected(cause, fallback)) << name << " with " << names.at(fallback);
            // This holds even where the first check fails: no result may be a number the header
            // has no name for.
            EXPECT_TRUE(names.count(result)) << name << " gives " << result << ", which no name stands for";
        }
    }
}

// The numbers that made the trouble: as they stood, they read as library
// codes that say something else.
TEST(MbedTlsResult, NumbersThatLookLikeLibraryCodesAreNotTakenForThem) {
    // Each row pairs an mbed TLS code with the library code that has the same number, and gives
    // the code the mapping must pick instead.
    struct Row {
        int code;
        TypV2ErrorCode libraryCode;  // the library code of the same number
        TypV2ErrorCode meant;
    } const rows[] = {
        {MBEDTLS_ERR_CTR_DRBG_REQUEST_TOO_BIG, ZorErr::kAttachmentTooLarge, ZorErr::kRandom},
        {MBEDTLS_ERR_CTR_DRBG_INPUT_TOO_BIG, ZorErr::kNotKeyYear, ZorErr::kRandom},
        {MBEDTLS_ERR_AES_INVALID_KEY_LENGTH, ZorErr::kKeyLength, ZorErr::kCryptoFailed},
    };
    for (const Row& row : rows) {
        // Confirms the clash is real; if either number moves, this fails first rather than letting
        // the row test nothing.
        EXPECT_EQ(row.code, row.libraryCode);
        // The call without a fallback; AES_INVALID_KEY_LENGTH is kOther and must give
        // kCryptoFailed, so that is the fallback taken when none is passed.
        EXPECT_EQ(mbedtlsresult::toLibrary(row.code), row.meant) << row.code;
    }
}

// Success is success; what is no mbed TLS failure at all (a positive
// value, a number outside its range) is the caller's own refusal.
TEST(MbedTlsResult, SuccessAndNumbersOutsideMbedTlsRange) {
    // 0 gives kOk, not the fallback, even though kCertificate is passed.
    EXPECT_EQ(mbedtlsresult::toLibrary(0, ZorErr::kCertificate), ZorErr::kOk);
    // Positive values, including 0x7FFF whose negative would lie in range, and values beyond mbed
    // TLS's range such as -0x10000 and INT_MIN, all come back as the passed fallback.
    for (const int code : {1, 0x7FFF, INT_MAX, -0x10000, INT_MIN})
        EXPECT_EQ(mbedtlsresult::toLibrary(code, ZorErr::kCertificate), ZorErr::kCertificate) << code;
}

}  // namespace
