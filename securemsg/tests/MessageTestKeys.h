#pragma once
// The names, pass phrases and small helpers that the tests of whole messages
// share: the signer "sam" and the user key "alice" that each test makes in
// its own folder, the year code the library gives their file names, and the
// hex password of a pass phrase.

#include "TypV2ErrorCode.h"
#include "core/TypV2InstanceCreator.h"
#include "keys/TypKeyUtils.h"
#include "keys/tests/KeyFileWriter.h"
#include "securemsg.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstdlib>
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

// Makes in folder (ending in "/") the keys of a whole message: the signer's
// private key file (1024 bits, openssl's, under kSignerPass) and its
// certificate, and this year's user key file of kKeyName and master key
// file. False when openssl failed.
inline bool makeMessageKeys(const std::string& folder) {
    const std::string signer = std::string(kSigner) + ".z." + yearCode(true);
    const std::string script =
        "cd '" + folder + "' && openssl genrsa -traditional -des3 -passout pass:'s_m pass' -out " + signer +
        ".key 1024 && openssl req -new -x509 -key " + signer +
        ".key -passin pass:'s_m pass' -subj /CN=sam -days 2 -out " + signer + ".pem >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) return false;
    keyfile::writeUserKey(folder + kKeyName + "." + yearCode(false), hexPasswordOf(kKeyPass), 65536, 8192);
    keyfile::writeMasterKey(folder + "Master." + yearCode(false), 65536);
    return true;
}

// One entry of a builder's attachment list in its element form: the file
// at path, shown under name.
inline std::string attachmentEntry(const std::string& path, const std::string& name) {
    return "<PJZor2V2><NP>" + base64(path) + "</NP><NA>" + base64(name) + "</NA></PJZor2V2>";
}

}  // namespace messagetest
