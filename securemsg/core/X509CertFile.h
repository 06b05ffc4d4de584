#pragma once
// Loads a certificate file (PEM or DER). Installed key files may end in
// space fill, so trailing spaces and tabs are dropped from PEM text before
// parsing; DER bytes are parsed as they are.

#include <mbedtls/x509_crt.h>

// MBEDTLS_ERR_X509_FILE_IO_ERROR when the file cannot be read,
// MBEDTLS_ERR_X509_ALLOC_FAILED when memory runs out, else the certificate
// parser's result.
int x509parse_crtfile(mbedtls_x509_crt* certificate, const char* path);
