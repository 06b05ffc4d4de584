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
class TypV2BlockCell;
#else
typedef struct TypV2BlockCell TypV2BlockCell;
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
SECUREMSG_API void ZorV2Mystrpush(char* buffer, int64_t capacity, int64_t* position, const char* text, int64_t length);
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
SECUREMSG_API int64_t Zor2Aes(const char* text, const char* hexKey, int64_t mode, char* out, int64_t verbose);
/* Zor2Aes from one file to another; mode 2 decrypts with hexKey and, when
 * hexKey2 is given, encrypts the result again under it. */
SECUREMSG_API int64_t Zor2AesFile(const char* inputPath, const char* outputPath, const char* hexKey,
                                  const char* hexKey2, int64_t mode, int64_t verbose);
/* AESPUB text: the text under a fresh AES key sealed with the RSA key of the
 * certificate keyFolder + certificateName. */
SECUREMSG_API int64_t Zor2AesPub(const char* text, const char* certificateName, const char* keyFolder, char* out,
                                 int64_t verbose);
/* Opens an AESPUB text with the private key file that belongs to its
 * certificate name (out holds 5001 bytes). */
SECUREMSG_API int64_t Zor2DeAesPriv(const char* aesPubText, const char* passPhrase, const char* keyFolder, char* out,
                                    int64_t verbose);

/* Over-encrypts (mode 1) or decrypts (mode 0) one key file with an
 * installation code, without the Camellia layer. */
SECUREMSG_API int64_t zorvanelv2aesutility(const char* source, const char* destination, const char* code, int64_t mode);

/* Character sets: MacRoman (CR line ends), Windows-1252 (CR LF line ends)
 * and UTF-8. The caller provides every output buffer. */
/* Code points of the MacRoman bytes 0x80 to 0xFF, in byte order. */
SECUREMSG_API extern const int64_t MacRomanToUnicode[128];
/* MacRoman to UTF-8; output holds 3 * inputLength + 1 bytes. Returns the
 * number of bytes written before the zero byte (also put in *outputLength). */
SECUREMSG_API int64_t convertirmacromantoutf8(const unsigned char* input, int64_t inputLength, unsigned char* output,
                                              int64_t* outputLength);
/* MacRoman to Windows-1252 with CR LF line ends. *capacity holds the output's
 * size (at least 2 * inputLength + 1) and receives the bytes written. */
SECUREMSG_API int64_t macosromanversisolatin(const unsigned char* input, int64_t inputLength, unsigned char* output,
                                             int64_t* capacity);
/* Windows-1252 to MacRoman in place over length bytes; LF becomes CR. */
SECUREMSG_API void convertisolatinversmacroman(unsigned char* text, int64_t length, int64_t unused);
/* UTF-8 text to 8-bit text (low eight bits of each code point) with CR line
 * ends, at most maximum characters; destination holds maximum + 1 bytes. An
 * invalid text leaves the destination unchanged. */
SECUREMSG_API void copyTextUtf8ToLongStr(unsigned char* destination, const char* source, int64_t maximum);

/* MIME text encoders. */
SECUREMSG_API int64_t zor2chartoquotedhex(unsigned char byte, char* out);
SECUREMSG_API int64_t zor2encodeQuotedPrintableParam(const unsigned char* data, int64_t length, char** out,
                                                     int64_t* outLength, uint64_t firstLineLimit);
SECUREMSG_API int64_t zor2encodeQuotedPrintable(const unsigned char* data, int64_t length, char** out,
                                                int64_t* outLength);
SECUREMSG_API int64_t foldSubject(const char* subject, char* out, int64_t capacity);
SECUREMSG_API int64_t limite78param(char* text, int64_t firstLimit);
SECUREMSG_API int64_t limite78(char* text);
SECUREMSG_API void limite78simple(char* text);
SECUREMSG_API void limite78simpleCR(char* text);
SECUREMSG_API int64_t enleverlf(char* text);

/* MIME mail output of a red block tree. The conversions consume the tree
 * (but not when out is null); the mail text belongs to the caller. */
SECUREMSG_API int64_t Zor2ConvertRedBlockToEml2(TypV2BlockCell* tree, char** out, const char* extraHeaderLines,
                                                int64_t foldSubjectFlag);
SECUREMSG_API int64_t Zor2ConvertRedBlockToEml(TypV2BlockCell* tree, char** out);
SECUREMSG_API int64_t getHeaderMimeFromRoutXML(const char* routXml, char** out, int64_t foldSubjectFlag);
/* Append to *text, a text of the library (or null for an empty one). */
SECUREMSG_API int64_t GetMimePJFromRedBlock(TypV2BlockCell* block, char** text, const char* boundary);
SECUREMSG_API int64_t GetFlatTextFromRedBlock(TypV2BlockCell* block, char** text);
/* Output holds at least 2048 bytes; it may be the input. */
SECUREMSG_API int64_t convertaddressestomss(const char* addresses, char* out);
/* Output holds at least 64 bytes. */
SECUREMSG_API int64_t convertzorvanelsqldatetoemldate(const char* date, char* out);
/* Output holds at least 36 bytes. */
SECUREMSG_API int64_t GetMimeSeparator(char* out);

/* Report on a user key file as XML light ("<KeyInfo>...</KeyInfo>"); bit 0
 * of flags adds the header element. out holds at least 1052 bytes. */
SECUREMSG_API int64_t Zorv2KeyInfos(const char* path, char* out, int64_t flags);

/* Sign block of a text (its bytes up to the zero byte) with the signer's
 * private key file keyFolder + signer + ".x.NNN.key". The pass phrase is
 * normalised in place (# $ & * - = @ become "_"). Mode 1 signs the SHA-512
 * digest, mode 0 the text itself (at most the key length minus 11 bytes).
 * out holds at least 4400 bytes. */
SECUREMSG_API int64_t Zor2GetSignatureXMLLight(const char* text, const char* signer, char* passPhrase,
                                               const char* keyFolder, char* out);
SECUREMSG_API int64_t Zor2GetSignatureXMLLight2(const char* text, const char* signer, char* passPhrase,
                                                const char* keyFolder, char* out, int64_t mode);
/* Opens a sign block with the certificate keyFolder + sign name + ".pem":
 * out receives "<ERR>code</ERR>", and on success also "<N>sign name</N>
 * <DT>signed text</DT>" (out holds at least 4200 bytes). */
SECUREMSG_API int64_t Zor2ExtractFromSignature(const char* block, const char* keyFolder, char* out, int64_t verbose);

/* Message functions. Each call makes and releases its own objects; key
 * folders are folder prefixes ending in "/" that hold the user key files,
 * the master key files, the signature private keys and the signer
 * certificates. Message id outputs hold at least 1032 bytes. Pass phrases of
 * signers are normalised in place (# $ & * - = @ become "_"). */

/* Verifies an HTTPS block file and prints "<ERRCODE>code</ERRCODE>", with a
 * non-zero resultFlag and on success "<RESULT>routing XML</RESULT>", and
 * "<SIGNATUREBLANC>sign block</SIGNATUREBLANC>" whenever the sign block was
 * read; the fragments also go to the library log file. */
SECUREMSG_API int64_t Zor2ExtractRoutageOnlyFromHTTPSBlock(const char* path, int64_t unused, const char* keyFolder,
                                                           int64_t resultFlag, int64_t verbose);
/* The routing XML of a grey block file, printed as above (no sign block) and
 * handed to *routing when it is given (a text of the library). */
SECUREMSG_API int64_t Zor2ExtractRoutageOnlyFromGrisBlock(const char* path, int64_t unused, char** routing,
                                                          int64_t resultFlag, int64_t verbose);
/* One XML light value: the occurrence-th element tag from start on; out holds
 * maximum + 1 bytes (a maximum of 0 takes any length). */
SECUREMSG_API int64_t zor2ExtractSmallValueFromXMLLight(const char* text, const char* tag, int64_t occurrence,
                                                        char* out, int64_t start, int64_t maximum);
/* Decrypts a grey block file into its red block tree, which the caller kills
 * and deletes or hands to Zor2ConvertRedBlockToEml. */
SECUREMSG_API int64_t Zor2DecrypterfileGris(const char* path, const char* keyFolder, const char* hexPassword,
                                            TypV2BlockCell** red);
/* Builds a message from a text file and an attachment list (paths separated
 * by "|", or <PJZor2V2><NP>Base64 path</NP><NA>Base64 name</NA></PJZor2V2>
 * elements) and writes its grey block (Zor2Crypterfilegris) or its HTTPS
 * block (Zor2Crypterfile) to outputPath. A null or empty textPath means no
 * text; a named text file that cannot be read whole gives its read error,
 * one that holds a zero byte -118, and nothing is built. */
SECUREMSG_API int64_t Zor2Crypterfilegris(const char* textPath, const char* attachmentList, const char* keyName,
                                          const char* signerName, const char* hexPassword, char* signerPassPhrase,
                                          const char* keyFolder, const char* to, const char* cc, const char* bcc,
                                          const char* replyTo, const char* subject, const char* sendDate,
                                          const char* readyXml, const char* outputPath, char* messageId,
                                          int64_t verbose);
SECUREMSG_API int64_t Zor2Crypterfile(const char* textPath, const char* attachmentList, const char* keyName,
                                      const char* signerName, const char* hexPassword, char* signerPassPhrase,
                                      const char* keyFolder, const char* to, const char* cc, const char* bcc,
                                      const char* replyTo, const char* subject, const char* sendDate,
                                      const char* readyXml, const char* outputPath, char* messageId, int64_t verbose);
/* Builds a message from a text in memory into an HTTPS block (a buffer of
 * the library that the caller releases with free). */
SECUREMSG_API int64_t Zor2CrypterMem(const char* text, const char* attachmentList, const char* keyName,
                                     const char* signerName, const char* keyPassPhrase, char* signerPassPhrase,
                                     const char* keyFolder, const char* to, const char* cc, const char* bcc,
                                     const char* replyTo, const char* subject, const char* sendDate,
                                     unsigned char** https, int64_t* length, char* messageId, int64_t verbose);
/* Decrypts a grey block into its red block tree as an XML text (a text of
 * the library); the verbose form puts "<GREY>routing XML</GREY>" first. */
SECUREMSG_API int64_t Zor2DecrypterGrisMem(const unsigned char* grey, int64_t length, const char* keyFolder,
                                           const char* keyPassPhrase, char** text);
SECUREMSG_API int64_t Zor2DecrypterGrisMemVerbose(const unsigned char* grey, int64_t length, const char* keyFolder,
                                                  const char* keyPassPhrase, char** text);

#ifdef __cplusplus
}
#endif

#endif /* SECUREMSG_H */
