// Known answers for the plain AES functions, judged by mbed TLS's own
// AES-256-CBC (one call, none of the library's wrapper): what they seal opens
// there under the caller's key, what it seals under a key they open with
// that key, and another key never gives the text back.

#include "TestSupport.h"

#include "TypV2ErrorCode.h"
#include "securemsg.h"

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/base64.h>

#include <cstdint>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

using Bytes = std::vector<unsigned char>;

// Two unrelated keys, the first written in both letter cases.
const Bytes kKey = {0x8f, 0x3a, 0x61, 0x0c, 0xd2, 0x47, 0x9e, 0xb5, 0x10, 0x2b, 0xc8, 0x73, 0x5d, 0xe4, 0x06, 0x99,
                    0x31, 0xfa, 0x7c, 0x48, 0xa0, 0x15, 0x6e, 0xd7, 0x82, 0x3f, 0xc1, 0x58, 0x0b, 0x94, 0xe6, 0x27};
const Bytes kOtherKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                         0xcc, 0xdd, 0xee, 0xff, 0x00, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                         0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};

std::string hex(const Bytes& bytes, bool upper = true) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes fromHex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string base64(const Bytes& bytes) {
    std::string out(4 * (bytes.size() / 3 + 1) + 1, '\0');
    std::size_t written = 0;
    EXPECT_EQ(mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, bytes.data(),
                                    bytes.size()),
              0);
    out.resize(written);
    return out;
}

Bytes fromBase64(const std::string& text) {
    Bytes out(text.size());
    std::size_t written = 0;
    EXPECT_EQ(mbedtls_base64_decode(out.data(), out.size(), &written,
                                    reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              0);
    out.resize(written);
    return out;
}

// AES-256-CBC by mbed TLS in one call.
Bytes cbc(int mode, const Bytes& key, Bytes iv, const Bytes& input) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    Bytes out(input.size());
    const int keyed = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&aes, key.data(), 256)
                                                  : mbedtls_aes_setkey_dec(&aes, key.data(), 256);
    EXPECT_EQ(keyed, 0);
    EXPECT_EQ(mbedtls_aes_crypt_cbc(&aes, mode, input.size(), iv.data(), input.data(), out.data()), 0);
    mbedtls_aes_free(&aes);
    return out;
}

// The sealed form's parts: IV (32 hex digits) and cipher text.
struct Sealed {
    Bytes iv, cipher;
};

Sealed parse(const std::string& text) {
    const std::size_t iv = text.find("<IV>"), ivEnd = text.find("</IV>");
    const std::size_t ae = text.find("<AE>"), aeEnd = text.find("</AE>");
    if (iv != 0 || ivEnd != 36 || ae != ivEnd + 5 || aeEnd == std::string::npos || aeEnd + 5 != text.size()) {
        ADD_FAILURE() << "not a sealed text: " << text;
        return {};
    }
    return {fromHex(text.substr(4, 32)), fromBase64(text.substr(ae + 4, aeEnd - ae - 4))};
}

// The text with its zero fill: at least one zero byte, up to a multiple of 16.
Bytes padded(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.resize((text.size() / 16 + 1) * 16, 0);
    return out;
}

std::string zor2Aes(const std::string& text, const std::string& hexKey, std::int64_t mode, TypV2ErrorCode* result) {
    std::string out(text.size() * 2 + 200, '\x01');
    *result = Zor2Aes(text.c_str(), hexKey.c_str(), mode, out.data(), 0);
    return out.c_str();
}

const std::vector<std::string> kTexts = {"a", std::string(15, 'b'), std::string(16, 'c'), std::string(17, 'd'),
                                         "Texte de 48 octets, accents \xc3\xa9\xc3\xa8 et chiffres 0123"};

TEST(PlainAesKnownAnswers, SealedTextsOpenWithTheCallersKeyOnly) {
    for (bool upper : {true, false}) {
        for (const std::string& text : kTexts) {
            SCOPED_TRACE(text.size());
            TypV2ErrorCode result = 1;
            const Sealed sealed = parse(zor2Aes(text, hex(kKey, upper), 0, &result));
            ASSERT_EQ(result, 0);
            ASSERT_EQ(sealed.iv.size(), 16u);
            EXPECT_EQ(cbc(MBEDTLS_AES_DECRYPT, kKey, sealed.iv, sealed.cipher), padded(text));
            EXPECT_NE(cbc(MBEDTLS_AES_DECRYPT, kOtherKey, sealed.iv, sealed.cipher), padded(text));
        }
    }
    // The empty text is one block of zeros.
    TypV2ErrorCode result = 1;
    const Sealed empty = parse(zor2Aes("", hex(kKey), 0, &result));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(cbc(MBEDTLS_AES_DECRYPT, kKey, empty.iv, empty.cipher), Bytes(16, 0));
}

TEST(PlainAesKnownAnswers, OpensWhatMbedTlsSealedUnderTheSameKeyOnly) {
    const Bytes iv = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text.size());
        const std::string sealed =
            "<IV>" + hex(iv) + "</IV><AE>" + base64(cbc(MBEDTLS_AES_ENCRYPT, kKey, iv, padded(text))) + "</AE>";
        TypV2ErrorCode result = 1;
        EXPECT_EQ(zor2Aes(sealed, hex(kKey), 1, &result), text);
        EXPECT_EQ(result, 0);
        const std::string other = zor2Aes(sealed, hex(kOtherKey), 1, &result);
        EXPECT_NE(other, text);
    }
}

// The file form: its output opens with mbed TLS under the caller's key, it
// opens a file mbed TLS sealed, and in mode 2 it seals what it opened under
// the second key, which mbed TLS opens with that key only.
TEST(PlainAesKnownAnswers, FileFormUsesTheCallersKeys) {
    TempFolder dir;
    const std::string text = kTexts.back();
    const std::string plainPath = dir.file("plain"), sealedPath = dir.file("sealed"), outPath = dir.file("out");
    writeFile(plainPath, text);
    ASSERT_EQ(Zor2AesFile(plainPath.c_str(), sealedPath.c_str(), hex(kKey).c_str(), nullptr, 0, 0), 0);
    Sealed sealed = parse(readFile(sealedPath));
    EXPECT_EQ(cbc(MBEDTLS_AES_DECRYPT, kKey, sealed.iv, sealed.cipher), padded(text));
    EXPECT_NE(cbc(MBEDTLS_AES_DECRYPT, kOtherKey, sealed.iv, sealed.cipher), padded(text));

    const Bytes iv(16, 0x5c);
    writeFile(sealedPath,
              "<IV>" + hex(iv) + "</IV><AE>" + base64(cbc(MBEDTLS_AES_ENCRYPT, kKey, iv, padded(text))) + "</AE>");
    for (std::int64_t mode : {1, 2}) {
        ASSERT_EQ(Zor2AesFile(sealedPath.c_str(), outPath.c_str(), hex(kKey).c_str(), nullptr, mode, 0), 0) << mode;
        EXPECT_EQ(readFile(outPath), text) << mode;
    }
    ASSERT_EQ(Zor2AesFile(sealedPath.c_str(), outPath.c_str(), hex(kOtherKey).c_str(), nullptr, 1, 0), 0);
    EXPECT_NE(readFile(outPath), text);

    ASSERT_EQ(Zor2AesFile(sealedPath.c_str(), outPath.c_str(), hex(kKey).c_str(), hex(kOtherKey).c_str(), 2, 0), 0);
    sealed = parse(readFile(outPath));
    EXPECT_EQ(cbc(MBEDTLS_AES_DECRYPT, kOtherKey, sealed.iv, sealed.cipher), padded(text));
    EXPECT_NE(cbc(MBEDTLS_AES_DECRYPT, kKey, sealed.iv, sealed.cipher), padded(text));
}

}  // namespace
