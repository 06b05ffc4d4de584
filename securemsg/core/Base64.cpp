/*
 * Encodes bytes as Base64 into either a std::string or a SecretString through one template, and
 * decodes into a SecretBuffer after checking the decoded size against the caller's maximum. Both
 * directions call mbed TLS twice: first with no buffer to learn the size, then into a buffer of
 * that size. Coder failures are turned into library codes by mbedtlsresult::toLibrary, with
 * kBase64 as the fallback.
 */
#include "core/Base64.h"

#include "core/MbedTlsResult.h"

#include <mbedtls/base64.h>

#include <new>

namespace base64 {

namespace {

template <typename Text>
TypV2ErrorCode encodeInto(const void* bytes, std::size_t length, Text& out) {
    const auto* source = static_cast<const unsigned char*>(bytes);
    std::size_t needed = 0;
    // Asked with no room, the coder gives the size it needs (terminator included).
    mbedtls_base64_encode(nullptr, 0, &needed, source, length);
    try {
        // An allocation failure is caught here and reported as kMemory, with out left empty.
        out.assign(needed, '\0');
    } catch (const std::bad_alloc&) {
        out.clear();
        return ZorErr::kMemory;
    }
    std::size_t written = 0;
    const int coded =
        mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, source, length);
    if (coded != 0) {
        out.clear();
        return mbedtlsresult::toLibrary(coded, ZorErr::kBase64);
    }
    // needed counted the terminating zero but written does not, so 3 bytes give needed 5 and
    // written 4, and the string keeps only the 4 characters.
    out.resize(written);
    return ZorErr::kOk;
}

}  // namespace

TypV2ErrorCode encode(const void* bytes, std::size_t length, std::string& out) {
    return encodeInto(bytes, length, out);
}

TypV2ErrorCode encode(const void* bytes, std::size_t length, SecretString& out) {
    return encodeInto(bytes, length, out);
}

TypV2ErrorCode decode(std::string_view text, std::size_t maximum, SecretBuffer& out, std::size_t& length,
                      int* coderCode) {
    out.resize(0);
    length = 0;
    int ignored = 0;
    int& code = coderCode != nullptr ? *coderCode : ignored;
    const auto* source = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t needed = 0;
    // Asked with no room, the coder checks every character and gives the
    // exact decoded size.
    code = mbedtls_base64_decode(nullptr, 0, &needed, source, text.size());
    if (code != 0 && code != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
        return mbedtlsresult::toLibrary(code, ZorErr::kBase64);
    // The too-small result is the expected answer to the sizing call, so it is cleared and not
    // passed on to coderCode.
    code = 0;
    if (needed > maximum) {
        code = MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL;
        length = needed;
        return ZorErr::kBase64;
    }
    // One byte beyond needed holds the zero behind the data; the decoder is given only needed
    // bytes, so it never writes that byte.
    if (!out.resize(needed + 1)) return ZorErr::kMemory;
    std::size_t written = 0;
    code = mbedtls_base64_decode(out.data(), needed, &written, source, text.size());
    if (code != 0) {
        out.resize(0);
        return mbedtlsresult::toLibrary(code, ZorErr::kBase64);
    }
    length = written;
    return ZorErr::kOk;
}

}  // namespace base64
