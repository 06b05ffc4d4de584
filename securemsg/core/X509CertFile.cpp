#include "core/X509CertFile.h"

#include "core/SecretBuffer.h"
#include "core/TypV2FileRefUnix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

enum class Load { kOk, kUnreadable, kMemory };

// The whole regular file at path, followed by one zero byte that length
// does not count.
Load loadRegularFile(const char* path, SecretBuffer& content, std::size_t& length) {
    length = 0;
    const int fd = openRegularFile(path, false);
    if (fd < 0) return errno == ENOMEM ? Load::kMemory : Load::kUnreadable;
    Load result = Load::kOk;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        result = Load::kUnreadable;
    } else if (!content.resize(static_cast<std::size_t>(info.st_size) + 1)) {
        result = Load::kMemory;
    } else {
        const auto size = static_cast<std::size_t>(info.st_size);
        while (length < size) {
            const ssize_t got = ::read(fd, content.data() + length, size - length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            length += static_cast<std::size_t>(got);
        }
        if (length != size) result = Load::kUnreadable;
        content.data()[length] = '\0';
    }
    ::close(fd);
    return result;
}

}  // namespace

int x509parse_crtfile(mbedtls_x509_crt* certificate, const char* path) {
    if (certificate == nullptr || path == nullptr) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    SecretBuffer content;
    std::size_t size = 0;
    switch (loadRegularFile(path, content, size)) {
        case Load::kOk: break;
        case Load::kMemory: return MBEDTLS_ERR_X509_ALLOC_FAILED;
        case Load::kUnreadable: return MBEDTLS_ERR_X509_FILE_IO_ERROR;
    }
    // PEM text is handed over with its terminator, DER bytes without. Only
    // PEM text loses the space fill of an installed file: the last bytes of a
    // DER certificate are its signature, which may end in 0x20 or 0x09 (and
    // the DER parser ignores what follows the certificate anyway).
    const bool pem = std::strstr(content.chars(), "-----BEGIN") != nullptr;
    if (!pem) return mbedtls_x509_crt_parse(certificate, content.data(), size);
    while (size > 1 && (content.data()[size - 1] == ' ' || content.data()[size - 1] == '\t')) --size;
    content.data()[size] = '\0';
    return mbedtls_x509_crt_parse(certificate, content.data(), size + 1);
}

int parsePrivateKeyFile(mbedtls_pk_context* key, const char* path, const char* passPhrase) {
    if (key == nullptr || path == nullptr) return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    SecretBuffer content;
    std::size_t size = 0;
    const Load loaded = loadRegularFile(path, content, size);
    if (loaded == Load::kMemory) return MBEDTLS_ERR_PK_ALLOC_FAILED;
    if (loaded != Load::kOk) return MBEDTLS_ERR_PK_FILE_IO_ERROR;
    // As the library's own file loader: the text with its terminator.
    const auto* password = reinterpret_cast<const unsigned char*>(passPhrase);
    const std::size_t passwordLength = passPhrase == nullptr ? 0 : std::strlen(passPhrase);
    return mbedtls_pk_parse_key(key, content.data(), size + 1, password, passwordLength);
}
