#include "core/X509CertFile.h"

#include "core/SecretBuffer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int x509parse_crtfile(mbedtls_x509_crt* certificate, const char* path) {
    if (certificate == nullptr || path == nullptr) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return errno == ENOMEM ? MBEDTLS_ERR_X509_ALLOC_FAILED : MBEDTLS_ERR_X509_FILE_IO_ERROR;
    SecretBuffer content;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    bool ok = length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    const bool room = ok && content.resize(static_cast<std::size_t>(length) + 1);
    ok = room &&
         std::fread(content.data(), 1, static_cast<std::size_t>(length), file) == static_cast<std::size_t>(length);
    std::fclose(file);
    if (ok && !room) return MBEDTLS_ERR_X509_ALLOC_FAILED;
    if (!ok) return MBEDTLS_ERR_X509_FILE_IO_ERROR;
    std::size_t size = static_cast<std::size_t>(length);
    content.data()[size] = '\0';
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
