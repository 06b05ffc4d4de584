#pragma once
// Recovers the bytes carried by an RSA PKCS#1 v1.5 signature (raw, no
// DigestInfo): the verification, except that the carried bytes are copied
// out instead of compared. mode 0 applies the public key, 1 the private key.
// signature holds the key length in bytes; out at least the key length
// minus 11. Returns 0 or the crypto library's code.

#include <mbedtls/rsa.h>

#include <cstddef>

int rsa_pkcs1_decodesignature(mbedtls_rsa_context* context, int mode, std::size_t* outLength, unsigned char* out,
                              const unsigned char* signature);
