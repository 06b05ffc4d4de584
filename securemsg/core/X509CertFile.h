#pragma once
// Loads a certificate file (PEM or DER). Installed key files may end in
// space fill, so trailing spaces and tabs are dropped from PEM text before
// parsing; DER bytes are parsed as they are.

#include <mbedtls/x509_crt.h>

// 1 when the file cannot be read, else the certificate parser's result.
int x509parse_crtfile(mbedtls_x509_crt* certificate, const char* path);
