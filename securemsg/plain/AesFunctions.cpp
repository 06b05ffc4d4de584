// Plain functions that do not build messages: version text, the hex
// password, the AES text functions and the key-file over-encryption with an
// installation code (keyfile/PlainAesCalls.h).

#include "securemsg.h"

#include "keyfile/PlainAesCalls.h"
#include "plain/PlainCreator.h"

// The version call and Zor2AesPub go through plainCall without a creator. Every other entry point
// gets one from plainCallWithCreator.
extern "C" int64_t Zor2LibVersion(char** out) {
    return plainCall([&] { return plainaes::libraryVersion(out); });
}

// The tests pass a 65-byte buffer and expect 0. The result fills alice.224's password and is
// InitCreate's hex password argument.
extern "C" int64_t BuildHexPassword(const char* passPhrase, char* out) {
    return plainCallWithCreator(
        [&](TypV2InstanceCreator& creator) { return plainaes::buildHexPassword(creator, passPhrase, out); });
}

extern "C" int64_t Zor2Aes(const char* text, const char* hexKey, int64_t mode, char* out, int64_t verbose) {
    return plainCallWithCreator(
        [&](TypV2InstanceCreator& creator) { return plainaes::aesText(creator, text, hexKey, mode, out, verbose); });
}

extern "C" int64_t Zor2AesFile(const char* inputPath, const char* outputPath, const char* hexKey, const char* hexKey2,
                               int64_t mode, int64_t verbose) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainaes::aesFile(creator, inputPath, outputPath, hexKey, hexKey2, mode, verbose);
    });
}

extern "C" int64_t Zor2AesPub(const char* text, const char* certificateName, const char* keyFolder, char* out,
                              int64_t verbose) {
    return plainCall([&] { return plainaes::aesPub(text, certificateName, keyFolder, out, verbose); });
}

extern "C" int64_t Zor2DeAesPriv(const char* aesPubText, const char* passPhrase, const char* keyFolder, char* out,
                                 int64_t verbose) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainaes::deAesPriv(creator, aesPubText, passPhrase, keyFolder, out, verbose);
    });
}

// Over-encrypts a key file from source into destination with the installation code. mode is handed
// through unchanged to plainaes::installCodeCipher.
extern "C" int64_t zorvanelv2aesutility(const char* source, const char* destination, const char* code, int64_t mode) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainaes::installCodeCipher(creator, source, destination, code, mode);
    });
}
