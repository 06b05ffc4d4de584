#ifndef SECUREMSG_H
#define SECUREMSG_H
/*
 * Plain-function interface of the secure-message library.
 *
 * Every function is exported under its plain name with C linkage. Functions
 * that can fail return their result code as a signed 64-bit integer: 0 is
 * success, a negative number a failure (named in TypV2ErrorCode.h). Texts
 * that the library allocates belong to the caller, who releases them with
 * Zorv2FreeNativePtrStr. Output buffers handed in by the caller must be large
 * enough for what each function says it writes.
 */

#include <stdint.h>

#if defined(__GNUC__)
#define SECUREMSG_API __attribute__((visibility("default")))
#else
#define SECUREMSG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library log file: off until activated with a folder (given with its
 * closing "/"); then one line per entry in folder/logPelgrast_YYYY-MM-DD.log. */
SECUREMSG_API void Zor2activateLog(const char* folder);
SECUREMSG_API void putToLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
SECUREMSG_API void putToLogSimple(const char* text);

/* String helpers. */
SECUREMSG_API void uppercasecharstring(char* text, int64_t count);
SECUREMSG_API void lowercasecharstring(char* text, int64_t count);
SECUREMSG_API char* splitvirgule(const char* text, char* first, char* second);
SECUREMSG_API char* splitat(const char* text, char* first, char* second);
SECUREMSG_API void ZorV2Mystrcpy(char* destination, const char* source, int64_t capacity);
SECUREMSG_API void ZorV2Myoldstrcpy(char* destination, const char* source);
SECUREMSG_API void ZorV2Mystrcat(char* destination, const char* source, int64_t capacity);
SECUREMSG_API void ZorV2Myoldstrcat(char* destination, const char* source);
SECUREMSG_API int64_t ZorV2InitCcharstringWithConst(char** out, const char* text);
SECUREMSG_API void ZorV2MyFreeClear(void* buffer, int64_t length);
SECUREMSG_API void ZorV2Mystrpush(char* buffer, int64_t capacity, int64_t* position, const char* text,
                                  int64_t length);
SECUREMSG_API int low_startwith(const char* text, const char* prefix);
SECUREMSG_API void low_CleanBadChars(const char* name, char* out);

/* Version text and release of returned texts. */
SECUREMSG_API int64_t Zor2LibVersion(char** out);
SECUREMSG_API int64_t Zorv2FreeNativePtrStr(char** text);

/* Hex password of a pass phrase: 64 upper-case hex digits and a zero byte
 * (out holds 65 bytes). */
SECUREMSG_API int64_t BuildHexPassword(const char* passPhrase, char* out);

/* AES text under a 32-byte key given as 64 hex digits: mode 0 encrypts,
 * mode 1 decrypts. */
SECUREMSG_API int64_t Zor2Aes(const char* text, const char* hexKey, int64_t mode, char* out,
                              int64_t verbose);
/* Zor2Aes from one file to another; mode 2 decrypts with hexKey and, when
 * hexKey2 is given, encrypts the result again under it. */
SECUREMSG_API int64_t Zor2AesFile(const char* inputPath, const char* outputPath, const char* hexKey,
                                  const char* hexKey2, int64_t mode, int64_t verbose);
/* AESPUB text: the text under a fresh AES key sealed with the RSA key of the
 * certificate keyFolder + certificateName. */
SECUREMSG_API int64_t Zor2AesPub(const char* text, const char* certificateName, const char* keyFolder,
                                 char* out, int64_t verbose);
/* Opens an AESPUB text with the private key file that belongs to its
 * certificate name (out holds 5001 bytes). */
SECUREMSG_API int64_t Zor2DeAesPriv(const char* aesPubText, const char* passPhrase, const char* keyFolder,
                                    char* out, int64_t verbose);

/* Over-encrypts (mode 1) or decrypts (mode 0) one key file with an
 * installation code, without the Camellia layer. */
SECUREMSG_API int64_t zorvanelv2aesutility(const char* source, const char* destination, const char* code,
                                           int64_t mode);

#ifdef __cplusplus
}
#endif

#endif /* SECUREMSG_H */
