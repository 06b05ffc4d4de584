// Quoted-printable and subject encoders: the first byte picks the first
// line's limit, the rest is the data. The quoted-printable text holds only
// printable ASCII and CR LF, in lines of at most 998 characters, and decodes
// back to the data; the folded subject
// is a list of "=?utf-8?B?...?=" words, one a line, that decode back to the
// subject.

#include "FuzzSupport.h"
#include "securemsg.h"

#include <mbedtls/base64.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Accepts only uppercase hex digits and returns -1 for anything else, so the decoder below rejects
// an escape written in lowercase, such as "=3d".
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The column counts characters since the last CR or LF, so 998 characters followed by CR LF pass
// and a run of 999 fails.
bool linesFitMail(const std::string& text) {
    std::size_t column = 0;
    for (char c : text) {
        column = c == '\r' || c == '\n' ? 0 : column + 1;
        if (column > 998) return false;
    }
    return true;
}

// Checks the encoder's form while decoding: only printable ASCII, tab, and CR LF pairs may appear.
// An "=" followed by CR LF is a soft line break and yields no byte; any other "=" must be followed
// by two hex digits, so "=0D" yields byte 13.
std::string decodeQuotedPrintable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        FUZZ_CHECK(c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7E) || c == '\t');
        if (c == '\r') FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
        if (c == '\n') FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
        if (c != '=') {
            out += c;
            continue;
        }
        // An "=" among the last two characters is a cut-off escape and fails.
        FUZZ_CHECK(i + 2 < text.size());
        if (text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2;
            continue;
        }
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Every word after the first must begin with one space. Each word is "=?utf-8?B?", Base64 text
// holding no CR, LF, space or "?", and then "?=\r\n". Each word decodes to at most 64 bytes, and
// the pieces are joined in order.
std::string decodeWords(const std::string& words) {
    std::string out;
    std::size_t at = 0;
    while (at < words.size()) {
        if (at > 0) {
            FUZZ_CHECK(words[at] == ' ');
            ++at;
        }
        FUZZ_CHECK(words.compare(at, 10, "=?utf-8?B?") == 0);
        const std::size_t end = words.find("?=\r\n", at + 10);
        FUZZ_CHECK(end != std::string::npos);
        const std::string encoded = words.substr(at + 10, end - at - 10);
        FUZZ_CHECK(encoded.find_first_of("\r\n ?") == std::string::npos);
        unsigned char decoded[64];
        std::size_t length = 0;
        FUZZ_CHECK(mbedtls_base64_decode(decoded, sizeof decoded, &length,
                                         reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size()) == 0);
        out.append(reinterpret_cast<const char*>(decoded), length);
        at = end + 4;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first line's limit runs from 1 to 100; for example, a first byte of 250 gives 1 + 50 =
    // 51.
    const std::uint64_t firstLimit = 1 + data[0] % 100;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    char* encoded = nullptr;
    std::int64_t encodedLength = 0;
    FUZZ_CHECK(zor2encodeQuotedPrintableParam(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<std::int64_t>(bytes.size()), &encoded, &encodedLength,
                                              firstLimit) == 0);
    // The returned length must equal the C-string length, so the encoded text holds no zero byte.
    FUZZ_CHECK(encoded != nullptr && std::strlen(encoded) == static_cast<std::size_t>(encodedLength));
    const std::string quoted(encoded, static_cast<std::size_t>(encodedLength));
    FUZZ_CHECK(linesFitMail(quoted));
    FUZZ_CHECK(decodeQuotedPrintable(quoted) == bytes);
    Zorv2FreeNativePtrStr(&encoded);

    // The subject is the data up to its first zero byte, because foldSubject takes a C string.
    const std::string subject = bytes.c_str();
    static char words[65536];
    // Words are decoded and compared only when foldSubject returns 0; any other return is not
    // checked.
    if (foldSubject(subject.c_str(), words, sizeof words) == 0) FUZZ_CHECK(decodeWords(words) == subject);
    return 0;
}
