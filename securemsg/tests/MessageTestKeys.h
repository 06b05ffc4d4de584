#pragma once
// The names, pass phrases and small helpers that the tests of whole messages
// share: the signer "sam" and the user key "alice" that each test makes in
// its own folder, the year code the library gives their file names, and the
// hex password of a pass phrase.

#include "TypV2ErrorCode.h"
#include "core/TypV2InstanceCreator.h"
#include "keys/TypKeyUtils.h"
#include "securemsg.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <string>

namespace messagetest {

inline constexpr const char* kSigner = "sam";
inline constexpr const char* kSignerPass = "s@m pass";  // normalised to "s_m pass"
inline constexpr const char* kKeyName = "alice";
inline constexpr const char* kKeyPass = "alice pass";

// The year code of this year's key file names ("2" and two digits), or of a
// certificate's when certificate is true.
inline std::string yearCode(bool certificate) {
    TypV2InstanceCreator creator;
    TypKeyUtils keyUtils;
    EXPECT_EQ(keyUtils.InitCreate(&creator), 0);
    char year[8] = {0};
    if (certificate)
        keyUtils.GetYearCert(year);
    else
        keyUtils.GetYearZorvanelKey(year);
    return year;
}

inline std::string hexPasswordOf(const char* passPhrase) {
    char out[65];
    EXPECT_EQ(BuildHexPassword(passPhrase, out), 0);
    return out;
}

// Base64 by mbed TLS itself, not by the library.
inline std::string base64(const std::string& text) {
    std::string out(text.size() * 2 + 8, '\0');
    std::size_t written = 0;
    mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written,
                          reinterpret_cast<const unsigned char*>(text.data()), text.size());
    out.resize(written);
    return out;
}

}  // namespace messagetest
