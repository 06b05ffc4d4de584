#pragma once
// Loads a certificate file (PEM or DER) and a private key file. Installed
// key files may end in space fill, so trailing spaces and tabs are dropped
// from PEM certificate text before parsing; DER bytes are parsed as they are.
// Both files are read the library's one way (openRegularFile): a path that
// holds no regular file is refused at once.

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

// MBEDTLS_ERR_X509_FILE_IO_ERROR when the file cannot be read,
// MBEDTLS_ERR_X509_ALLOC_FAILED when memory runs out, else the certificate
// parser's result.
int x509parse_crtfile(mbedtls_x509_crt* certificate, const char* path);

// mbedtls_pk_parse_keyfile over a file read that way: its result codes, with
// MBEDTLS_ERR_PK_FILE_IO_ERROR when the file cannot be read.
int parsePrivateKeyFile(mbedtls_pk_context* key, const char* path, const char* passPhrase);
