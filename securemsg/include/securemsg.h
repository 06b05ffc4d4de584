#ifndef SECUREMSG_H
#define SECUREMSG_H
/*
 * Plain-function interface of the secure-message library (libsecuremsg).
 *
 * RESULTS. Every function is exported under its plain name with C linkage.
 * Functions that can fail return a result code as int64_t: 0 is success, a
 * negative number a failure, named in securemsg_codes.h (included below).
 * Each function lists the codes it returns; besides those, any function
 * that returns a code returns SECUREMSG_ERR_MEMORY (-96) when memory runs
 * out, and never 0 with a part of its output missing. A function that
 * draws random bytes lists SECUREMSG_ERR_RANDOM (-52): when the system's
 * random source gives none, it makes nothing (no output, no file, no key
 * material taken). A refusal of the crypto library that no listed code
 * names is SECUREMSG_ERR_CRYPTO_FAILED (-125): no number of the crypto
 * library is ever returned as it stands.
 *
 * SIZES. An output buffer that the caller provides must hold at least the
 * number of bytes given with its function, zero byte included; n stands for
 * strlen() of the input named there and "/" for integer division. The
 * library does not know the size of such a buffer and cannot check it.
 *
 * OWNERSHIP. A text that the library allocates and hands back through a
 * char** belongs to the caller, who releases it with Zorv2FreeNativePtrStr
 * (which wipes it, frees it and sets the pointer to NULL). Set such a
 * pointer to NULL before the call and release it whenever it is not NULL
 * after the call, whatever the result. The only binary buffer handed back
 * (the HTTPS block of Zor2CrypterMem) is released with free, or with
 * ZorV2MyFreeClear(block, length), which wipes it first. The library keeps
 * no pointer to the caller's buffers after a call returns.
 *
 * FILES. A function that writes a file at a caller's path refuses a folder,
 * FIFO or device there, and an entry that the caller may not replace (in a
 * folder with the sticky bit, such as /tmp, one that it owns neither it nor
 * the folder of), with SECUREMSG_ERR_OPEN (-9) before any other work;
 * a symbolic link there is replaced (its target is left alone); the file
 * appears under its name only once complete, so an existing file is intact
 * after any failure (-9 when the file cannot take the name at the end); a
 * new file, or one that replaces a link or another user's file, is readable
 * and writable by its owner only (0600). Every file read must be a regular
 * file (a link to one is fine); anything else is refused at once with the
 * function's open error. A file is read to its end, whatever size it
 * reports (the kernel's files under /proc and /sys report 0 or a page).
 * Key folders are prefixes that end in "/"; the files are found by
 * appending a name to them.
 *
 * THREADS. The functions keep no state between calls, except the log file's
 * folder (Zor2activateLog), which is guarded. Any function may run in
 * several threads of one process at the same time, and several processes
 * may use the same key files at once, provided that:
 *   - no two running calls share an output buffer, an in-place text or a
 *     block tree (TypV2BlockCell);
 *   - the host does not change the environment (setenv, putenv) or the
 *     locale (setlocale) while a call runs: the MIME functions read the
 *     SECUREMSG_* variables, the case functions use the C locale's tables;
 *   - the two Zor2ExtractRoutageOnly... functions print to standard output:
 *     run at the same time, their lines mix.
 * Two calls that write the same destination path at once leave the whole
 * file of the one that finishes last.
 *
 * WHAT THE LIBRARY CANNOT DETECT. The AES texts (Zor2Aes, Zor2AesFile, the
 * AES part of Zor2AesPub) carry no integrity check: decrypting with a wrong
 * key, or a text changed on the way, gives 0 and unrelated bytes. The "<R>"
 * value of a message's routing (the sender's reply address and the From
 * line of its mail) is the sender's own choice and is not checked; only the
 * "<F>" sender of a signed (HTTPS) block is bound to its signer.
 */

#include <stdint.h>

#include "securemsg_codes.h"

#if defined(__GNUC__)
#define SECUREMSG_API __attribute__((visibility("default")))
#define SECUREMSG_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define SECUREMSG_API
#define SECUREMSG_PRINTF_LIKE
#endif

#ifdef __cplusplus
class TypV2BlockCell;
#else
typedef struct TypV2BlockCell TypV2BlockCell;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library log file ------------------------------------------------- */

/* Turns the log on: from then on one line per entry in
 * folder + "logPelgrast_YYYY-MM-DD.log" (the date of this call). folder
 * ends in "/"; a NULL folder or one of 1500 characters or more changes
 * nothing. The file is created 0600 and never followed through a link. */
SECUREMSG_API void Zor2activateLog(const char* folder);
/* One log entry (printf format); nothing while the log is off. */
SECUREMSG_API void putToLog(const char* format, ...) SECUREMSG_PRINTF_LIKE;
SECUREMSG_API void putToLogSimple(const char* text);

/* ---- String helpers (no result code; NULL arguments do nothing) -------- */

/* Upper- or lower-cases, in place, the bytes of text before its zero byte,
 * at most count of them (ASCII letters only in the C locale). */
SECUREMSG_API void uppercasecharstring(char* text, int64_t count);
SECUREMSG_API void lowercasecharstring(char* text, int64_t count);
/* first receives text up to its first "," (splitvirgule) or "@" (splitat),
 * second the text between that separator and the next one (empty without a
 * separator). first and second each hold n + 1 bytes (n = strlen(text)).
 * Returns second. */
SECUREMSG_API char* splitvirgule(const char* text, char* first, char* second);
SECUREMSG_API char* splitat(const char* text, char* first, char* second);
/* Copies at most capacity - 1 bytes of source and a zero byte; capacity is
 * the size of destination (0 or less: nothing is written). */
SECUREMSG_API void ZorV2Mystrcpy(char* destination, const char* source, int64_t capacity);
/* strcpy: destination holds strlen(source) + 1 bytes. */
SECUREMSG_API void ZorV2Myoldstrcpy(char* destination, const char* source);
/* Appends as much of source as fits a destination of capacity bytes (0 or
 * less: nothing is written). */
SECUREMSG_API void ZorV2Mystrcat(char* destination, const char* source, int64_t capacity);
/* strcat: destination holds strlen(destination) + strlen(source) + 1 bytes. */
SECUREMSG_API void ZorV2Myoldstrcat(char* destination, const char* source);
/* *out receives a copy of text (release it with Zorv2FreeNativePtrStr).
 * Returns strlen(text) + 1, or 0 when nothing was made (NULL argument or no
 * memory); this function returns a length, not a result code. */
SECUREMSG_API int64_t ZorV2InitCcharstringWithConst(char** out, const char* text);
/* Wipes length bytes of buffer, then frees it (a buffer from malloc). */
SECUREMSG_API void ZorV2MyFreeClear(void* buffer, int64_t length);
/* Appends length bytes of text (length 0: strlen(text)) at buffer + *position
 * when *position + length + 2 <= capacity, then two zero bytes, and advances
 * *position by length; when it does not fit, or *position or length is
 * negative, nothing changes. */
SECUREMSG_API void ZorV2Mystrpush(char* buffer, int64_t capacity, int64_t* position, const char* text, int64_t length);
/* 1 when text begins with prefix, ignoring ASCII case; else 0. */
SECUREMSG_API int low_startwith(const char* text, const char* prefix);
/* A file name made safe: each of " * / : < > ? \ | becomes "_", so does a
 * leading "." and the first character of a device name (CON, PRN, AUX, NUL,
 * COM1-9, LPT1-9). out holds strlen(name) + 1 bytes and may be name. */
SECUREMSG_API void low_CleanBadChars(const char* name, char* out);

/* ---- Version and release of returned texts ---------------------------- */

/* *out receives the library's version text.
 * Codes: SECUREMSG_ERR_NULL_OUTPUT (out NULL). */
SECUREMSG_API int64_t Zor2LibVersion(char** out);
/* Wipes and frees a text the library handed back, and sets *text to NULL.
 * Only for zero-terminated texts (it wipes strlen(*text) bytes).
 * Codes: SECUREMSG_ERR_NULL_OUTPUT (text NULL), SECUREMSG_ERR_NO_POINTER
 * (*text NULL). */
SECUREMSG_API int64_t Zorv2FreeNativePtrStr(char** text);

/* ---- Hex password and AES texts ---------------------------------------- */

/* The hex password of a pass phrase (what the key files and the message
 * functions take as hexPassword): out holds 65 bytes (64 upper-case hex
 * digits and a zero byte). Only the first 32 characters of the pass phrase
 * count, and each of # $ & * - = @ counts as "_": pass phrases that differ
 * only there give the same hex password.
 * Codes: SECUREMSG_ERR_NULL_INPUT (passPhrase NULL), SECUREMSG_ERR_EMPTY
 * (passPhrase empty), SECUREMSG_ERR_NULL_OUTPUT (out NULL). */
SECUREMSG_API int64_t BuildHexPassword(const char* passPhrase, char* out);

/* AES-256-CBC text under a 32-byte key given as 64 hex digits (with 63, the
 * missing last digit counts as 0; a character that is no hex digit counts
 * as 0 too: a mistyped key is not detected).
 * mode 0 encrypts text (n = strlen(text)) and writes
 *   "<IV>" 32 hex digits "</IV><AE>" Base64 "</AE>", the Base64 of the text
 *   padded with zero bytes to the next multiple of 16 past its end (a fresh
 *   random IV each call): out holds 51 + 4 * ((n / 16 * 16 + 18) / 3) bytes,
 *   which is at most 4 * n / 3 + 76.
 * mode 1 decrypts such a text and writes the text back, up to its first
 *   zero byte: out holds n + 1 bytes (n = strlen(text)).
 * Any other mode writes an empty text and returns 0.
 * A wrong key or a changed text gives 0 and unrelated bytes (see above).
 * Codes: SECUREMSG_ERR_NULL_TEXT (text NULL), SECUREMSG_ERR_BAD_HEX_KEY
 * (hexKey NULL, or not 63 or 64 characters long), SECUREMSG_ERR_NULL_OUTPUT
 * (out NULL), SECUREMSG_ERR_RANDOM (no random bytes); decrypting also
 * SECUREMSG_ERR_XML_NOT_FOUND (no <IV> or <AE>), SECUREMSG_ERR_XML_TOO_LONG
 * (IV not 32 hex digits), SECUREMSG_ERR_BASE64 (AE not Base64),
 * SECUREMSG_ERR_AES_LENGTH (AE not a multiple of 16 bytes). */
SECUREMSG_API int64_t Zor2Aes(const char* text, const char* hexKey, int64_t mode, char* out, int64_t verbose);
/* Zor2Aes from the file inputPath (its bytes up to the first zero byte) to
 * the file outputPath (the result without a zero byte): mode 0 encrypts,
 * 1 decrypts, 2 decrypts with hexKey and, when hexKey2 is neither NULL nor
 * empty, encrypts the result again under hexKey2. verbose 1 logs the sizes.
 * Codes: those of Zor2Aes, SECUREMSG_ERR_NULL_INPUT (inputPath NULL),
 * SECUREMSG_ERR_NULL_BUFFER_ARG (outputPath NULL), SECUREMSG_ERR_EMPTY
 * (empty input file), SECUREMSG_ERR_BAD_PATH (a path over 256 characters),
 * SECUREMSG_ERR_OPEN, SECUREMSG_ERR_READ, SECUREMSG_ERR_WRITE,
 * SECUREMSG_ERR_SYSTEM, SECUREMSG_ERR_MEMORY (an input file of more than
 * 1000000000 bytes; one whose size says so is refused before it is read). */
SECUREMSG_API int64_t Zor2AesFile(const char* inputPath, const char* outputPath, const char* hexKey,
                                  const char* hexKey2, int64_t mode, int64_t verbose);
/* AESPUB text: text (at most 3743 bytes, n = strlen(text)) under a fresh AES
 * key, that key sealed with the RSA public key of the certificate file
 * keyFolder + certificateName:
 *   "<AESPUB><N>" certificateName "</N><S>" Base64 "</S><AED>" Base64
 *   "</AED></AESPUB>"
 * out holds 4 * n / 3 + strlen(certificateName) + 1440 bytes (any RSA key up
 * to 8192 bits). Only the holder of the private key can open it; the text
 * itself is not signed: anyone with the certificate can make one.
 * Codes: SECUREMSG_ERR_NULL_INPUT (an argument NULL), SECUREMSG_ERR_XML_TOO_LONG
 * (text over 3743 bytes), SECUREMSG_ERR_CERTIFICATE (certificate missing,
 * unreadable or not RSA), SECUREMSG_ERR_RANDOM. */
SECUREMSG_API int64_t Zor2AesPub(const char* text, const char* certificateName, const char* keyFolder, char* out,
                                 int64_t verbose);
/* Opens an AESPUB text with the private key file keyFolder + the <N> name
 * with its last three characters replaced by "key" ("bob.pem" gives
 * "bob.key"), read with passPhrase. out holds 5001 bytes (the text up to
 * its first zero byte). A changed <AED> value gives 0 and unrelated bytes.
 * Codes: SECUREMSG_ERR_NULL_INPUT (an argument NULL),
 * SECUREMSG_ERR_XML_NOT_FOUND (no <N>, <S> or <AED>), SECUREMSG_ERR_XML_TOO_LONG
 * (<N> over 100 or a value over 5000 characters), SECUREMSG_ERR_BASE64,
 * SECUREMSG_ERR_EMPTY (<N> of 3 characters or less, with a "/" or a leading
 * "."), SECUREMSG_ERR_PRIVATE_KEY (key file missing, not RSA or wrong pass
 * phrase), SECUREMSG_ERR_RSA_DECRYPT (sealed key not for this private key),
 * SECUREMSG_ERR_AES_LENGTH, SECUREMSG_ERR_RANDOM (the RSA operation draws
 * random bytes; out empty). */
SECUREMSG_API int64_t Zor2DeAesPriv(const char* aesPubText, const char* passPhrase, const char* keyFolder, char* out,
                                    int64_t verbose);

/* ---- Key-file over-encryption ----------------------------------------- */

/* Over-encrypts (mode 1) or decrypts (mode 0) the key file source into
 * destination with a 41-character installation code, without the Camellia
 * layer (the cipher tool ZorV2AESUtility without -c). A wrong code, a
 * damaged or empty source is detected on decryption. A decrypted key file
 * ends in up to 31 blanks: the format does not keep the original length.
 * Codes: SECUREMSG_ERR_NULL_INPUT (an argument NULL), SECUREMSG_ERR_CODE_TOO_LONG,
 * SECUREMSG_ERR_CODE_TOO_SHORT (under 36 characters),
 * SECUREMSG_ERR_CODE_TOO_FEW_CHARS (under 32 characters other than "-"),
 * SECUREMSG_ERR_BAD_MODE, SECUREMSG_ERR_OPEN, SECUREMSG_ERR_READ,
 * SECUREMSG_ERR_WRITE, SECUREMSG_ERR_SYSTEM, SECUREMSG_ERR_BAD_PATH;
 * decrypting also SECUREMSG_ERR_DIGEST_MISMATCH (wrong code, Camellia layer
 * present, empty or damaged source) and SECUREMSG_ERR_NOT_BLOCK_MULTIPLE. */
SECUREMSG_API int64_t zorvanelv2aesutility(const char* source, const char* destination, const char* code, int64_t mode);

/* ---- Character sets: MacRoman (CR line ends), Windows-1252 (CR LF line
 * ends) and UTF-8. The caller provides every output buffer. ------------- */

/* Code points of the MacRoman bytes 0x80 to 0xFF, in byte order. */
SECUREMSG_API extern const int64_t MacRomanToUnicode[128];
/* MacRoman to UTF-8 (control characters other than tab, CR and LF become
 * blanks): output holds 3 * inputLength + 1 bytes. Returns the number of
 * bytes written before the zero byte (also put in *outputLength when it is
 * not NULL); 0 when output is NULL. Returns a length, not a result code.
 * A negative inputLength, or one for which 3 * inputLength + 1 does not fit
 * an int64_t, gives 0 and writes nothing to output. */
SECUREMSG_API int64_t convertirmacromantoutf8(const unsigned char* input, int64_t inputLength, unsigned char* output,
                                              int64_t* outputLength);
/* MacRoman to Windows-1252 with CR LF line ends. *capacity holds the size
 * of output, at least 2 * inputLength + 1, and receives the number of bytes
 * written before the zero byte.
 * Codes: SECUREMSG_ERR_NO_ROOM (capacity or output NULL, or *capacity too
 * small: then *capacity is 0 and output unchanged), SECUREMSG_ERR_NULL_TEXT
 * (inputLength negative; nothing changed). */
SECUREMSG_API int64_t macosromanversisolatin(const unsigned char* input, int64_t inputLength, unsigned char* output,
                                             int64_t* capacity);
/* Windows-1252 to MacRoman in place over length bytes; LF becomes CR. */
SECUREMSG_API void convertisolatinversmacroman(unsigned char* text, int64_t length, int64_t unused);
/* UTF-8 text to 8-bit text (low eight bits of each code point) with CR line
 * ends, at most maximum characters; destination holds maximum + 1 bytes. An
 * invalid UTF-8 text or a negative maximum leaves the destination unchanged. */
SECUREMSG_API void copyTextUtf8ToLongStr(unsigned char* destination, const char* source, int64_t maximum);

/* ---- MIME text encoders ----------------------------------------------- */

/* "=XY", the quoted-printable form of byte: out holds 4 bytes. Returns 0. */
SECUREMSG_API int64_t zor2chartoquotedhex(unsigned char byte, char* out);
/* Quoted-printable form of length bytes of data, with soft line breaks after
 * firstLineLimit characters on the first line and 75 on the others (78 and
 * 75 for zor2encodeQuotedPrintable); blanks and tabs break a line only where
 * it would pass 998 characters: *out receives the text (release it with
 * Zorv2FreeNativePtrStr), *outLength its length. A NULL data encodes nothing.
 * Codes: SECUREMSG_ERR_NULL_OUTPUT (out or outLength NULL),
 * SECUREMSG_ERR_NULL_TEXT (length negative), SECUREMSG_ERR_MEMORY (also for
 * a length whose text could not be held in memory, over (INT64_MAX - 16) / 4). */
SECUREMSG_API int64_t zor2encodeQuotedPrintableParam(const unsigned char* data, int64_t length, char** out,
                                                     int64_t* outLength, uint64_t firstLineLimit);
SECUREMSG_API int64_t zor2encodeQuotedPrintable(const unsigned char* data, int64_t length, char** out,
                                                int64_t* outLength);
/* A UTF-8 subject as "=?utf-8?B?...?=" words of at most 40 bytes each, one
 * per line ("\r\n" after each, a blank before every later one); capacity is
 * the size of out (at most 4 * n + 64 bytes are needed, n = strlen(subject)).
 * Codes: SECUREMSG_ERR_NO_POINTER (subject NULL), SECUREMSG_ERR_NULL_OUTPUT
 * (out NULL), SECUREMSG_ERR_BAD_CAPACITY (capacity 0 or less),
 * SECUREMSG_ERR_SUBJECT_CHUNK (a character sequence that cannot be cut
 * within 40 bytes), SECUREMSG_ERR_NO_ROOM (the words do not fit). */
SECUREMSG_API int64_t foldSubject(const char* subject, char* out, int64_t capacity);
/* Header folding in place: "\r\n " after every firstLimit characters of the
 * first line and every 78 of the later ones (limite78: 78 and 78). The
 * buffer of text holds n + 3 * (n / L) + 1 bytes, n = strlen(text) before
 * the call, L = the smaller of 78 and firstLimit (taken as 1 when below 1).
 * Returns 0 (or SECUREMSG_ERR_MEMORY, text unchanged). */
SECUREMSG_API int64_t limite78param(char* text, int64_t firstLimit);
SECUREMSG_API int64_t limite78(char* text);
/* A line break after every 78 characters of a line, in place: "\r\n"
 * (limite78simple; text's buffer holds n + 2 * (n / 78) + 1 bytes) or "\r"
 * (limite78simpleCR; n + n / 78 + 1 bytes). Text unchanged without memory. */
SECUREMSG_API void limite78simple(char* text);
SECUREMSG_API void limite78simpleCR(char* text);
/* Removes every CR and LF of text, in place. Returns 0. */
SECUREMSG_API int64_t enleverlf(char* text);

/* ---- MIME mail output of a red block tree ------------------------------ */

/* The MIME mail of a red block tree (from Zor2DecrypterfileGris): headers
 * from its routing block, the text, the attachments. When out is not NULL
 * the tree is released by the call, whatever the result (this is the only
 * way to release a tree); when out is NULL the tree is left untouched.
 * *out receives the mail text (release it with Zorv2FreeNativePtrStr; after
 * a failure it may hold an empty or partial text, and it is NULL after
 * SECUREMSG_ERR_MEMORY or SECUREMSG_ERR_RANDOM). extraHeaderLines, when
 * neither NULL nor empty, ends the header as it stands, followed by "\r\n"
 * (separate its lines with "\r\n"); bit 0 of foldSubjectFlag writes the
 * subject as folded UTF-8 words (foldSubject). The From line is the
 * routing's "<R>" value when not empty: the sender's own choice.
 * No routing value is dropped for its length: the addresses and the subject
 * reach the mail whole, or the call fails (a routing without message id
 * gives a mail without header lines of its own). No line of the mail holds
 * more than 998 characters before its "\r\n": without folding the subject
 * is one encoded word of its stored Base64 text where that line fits (a
 * subject of up to 732 bytes), and folded words as with folding otherwise.
 * A subject of up to 4096 bytes fits, folded or not.
 * Codes: SECUREMSG_ERR_NO_POINTER (tree NULL), SECUREMSG_ERR_NULL_OUTPUT (out
 * NULL), SECUREMSG_ERR_BAD_MAIL_DATE, SECUREMSG_ERR_SUBJECT_CHUNK (a
 * subject to write as words whose bytes cannot be cut within 40 bytes),
 * SECUREMSG_ERR_NO_ROOM (a subject over 4096 bytes),
 * SECUREMSG_ERR_ADDRESS_TOO_LONG (an address, the message id or an extra
 * header line that would make a line longer than 998 characters: no fold
 * can shorten them), SECUREMSG_ERR_XML_TOO_LONG (a message id over 1023
 * characters), SECUREMSG_ERR_BASE64 (a subject that is not Base64),
 * SECUREMSG_ERR_TEXT_HAS_ZERO_BYTE (a subject that holds a zero byte, which
 * would end it there), SECUREMSG_ERR_RANDOM, SECUREMSG_ERR_XML_NOT_FOUND (a
 * tree without routing block, or an attachment without name: never 0).
 * After each of these but SECUREMSG_ERR_RANDOM *out holds an empty text:
 * no mail. */
SECUREMSG_API int64_t Zor2ConvertRedBlockToEml2(TypV2BlockCell* tree, char** out, const char* extraHeaderLines,
                                                int64_t foldSubjectFlag);
SECUREMSG_API int64_t Zor2ConvertRedBlockToEml(TypV2BlockCell* tree, char** out);
/* The mail header of a routing XML: *out receives it (release it with
 * Zorv2FreeNativePtrStr). Routing values are read whole: every address and
 * the whole subject are in the header, or the call fails. Its lines are
 * those of Zor2ConvertRedBlockToEml2 (none over 998 characters).
 * Codes: SECUREMSG_ERR_NULL_INPUT (routXml NULL), SECUREMSG_ERR_NULL_BUFFER
 * (out NULL), SECUREMSG_ERR_BAD_MAIL_DATE, SECUREMSG_ERR_SUBJECT_CHUNK,
 * SECUREMSG_ERR_NO_ROOM (a subject over 4096 bytes),
 * SECUREMSG_ERR_ADDRESS_TOO_LONG (an address or the message id that would
 * make a line longer than 998 characters), SECUREMSG_ERR_XML_NOT_FOUND
 * and SECUREMSG_ERR_XML_TOO_LONG (no message id, or one over 1023
 * characters), SECUREMSG_ERR_BASE64 (a subject that is not Base64),
 * SECUREMSG_ERR_TEXT_HAS_ZERO_BYTE (a subject that holds a zero byte). */
SECUREMSG_API int64_t getHeaderMimeFromRoutXML(const char* routXml, char** out, int64_t foldSubjectFlag);
/* Append the attachment parts (separated by boundary) or the message text of
 * a red block to *text, which is NULL or a text of the library: *text is
 * replaced by the longer text (release it with Zorv2FreeNativePtrStr). The
 * parts written before a failure stay in *text.
 * Codes: SECUREMSG_ERR_NULL_INPUT (text or boundary NULL),
 * SECUREMSG_ERR_NO_ATTACHMENT, SECUREMSG_ERR_EMPTY_ATTACHMENT, SECUREMSG_ERR_BASE64,
 * SECUREMSG_ERR_XML_NOT_FOUND (an attachment without name; a name is read
 * whole, whatever its length). */
SECUREMSG_API int64_t GetMimePJFromRedBlock(TypV2BlockCell* block, char** text, const char* boundary);
SECUREMSG_API int64_t GetFlatTextFromRedBlock(TypV2BlockCell* block, char** text);
/* Addresses of the service rewritten to the gateway's mail domain
 * (SECUREMSG_GATEWAY_MAIL_DOMAIN): out holds 2048 bytes and may be
 * addresses.
 * Codes: SECUREMSG_ERR_NULL_INPUT, SECUREMSG_ERR_NULL_BUFFER (out NULL),
 * SECUREMSG_ERR_NO_ROOM (result over 2047 characters; out empty). */
SECUREMSG_API int64_t convertaddressestomss(const char* addresses, char* out);
/* A send date ("YYYY-MM-DD HH:MM:SS", 19 or 24 characters) as a mail date:
 * out holds 64 bytes.
 * Codes: SECUREMSG_ERR_NULL_INPUT, SECUREMSG_ERR_NULL_BUFFER, SECUREMSG_ERR_BAD_MAIL_DATE. */
SECUREMSG_API int64_t convertzorvanelsqldatetoemldate(const char* date, char* out);
/* A fresh random MIME boundary of 35 upper-case letters: out holds 36 bytes.
 * Codes: SECUREMSG_ERR_NULL_INPUT (out NULL), SECUREMSG_ERR_RANDOM (out
 * empty). */
SECUREMSG_API int64_t GetMimeSeparator(char* out);

/* ---- Key files and signatures ----------------------------------------- */

/* Report on a user key file as XML light ("<KeyInfo>...</KeyInfo>"); bit 0
 * of flags adds the header element. out holds 1052 bytes.
 * Codes: SECUREMSG_ERR_NULL_INPUT (path NULL), SECUREMSG_ERR_NULL_BUFFER (out
 * NULL), SECUREMSG_ERR_BAD_PATH, SECUREMSG_ERR_OPEN, SECUREMSG_ERR_NOT_FOUND,
 * SECUREMSG_ERR_READ, SECUREMSG_ERR_DIGEST_MISMATCH (an area of 0 bytes or not
 * smaller than the file). */
SECUREMSG_API int64_t Zorv2KeyInfos(const char* path, char* out, int64_t flags);

/* Sign block of text (its bytes up to the zero byte; an empty text signs
 * too) with the signer's private key file keyFolder + signer + ".x.NNN.key".
 * passPhrase must be writable: it is normalised in place (# $ & * - = @
 * become "_"). mode 1 signs the SHA-512 digest, mode 0 the text itself (at
 * most the key's length in bytes minus 11). out holds 4400 bytes.
 * Codes: SECUREMSG_ERR_NULL_BUFFER (out NULL), SECUREMSG_ERR_NULL_TEXT (text
 * NULL), SECUREMSG_ERR_SIGNER_NAME, SECUREMSG_ERR_BAD_NAME, SECUREMSG_ERR_BAD_KEY_FOLDER,
 * SECUREMSG_ERR_NO_SIGN_KEY, SECUREMSG_ERR_PASS_PHRASE_MISMATCH,
 * SECUREMSG_ERR_SIGN_FAILED (text too long for mode 0),
 * SECUREMSG_ERR_SIGNATURE_TOO_LONG, SECUREMSG_ERR_TOO_LARGE,
 * SECUREMSG_ERR_RANDOM (out empty). */
SECUREMSG_API int64_t Zor2GetSignatureXMLLight(const char* text, const char* signer, char* passPhrase,
                                               const char* keyFolder, char* out);
SECUREMSG_API int64_t Zor2GetSignatureXMLLight2(const char* text, const char* signer, char* passPhrase,
                                                const char* keyFolder, char* out, int64_t mode);
/* Opens a sign block with the certificate keyFolder + its sign name + ".pem"
 * (the certificate must pass its check): out receives "<ERR>code</ERR>",
 * and on success also "<N>sign name</N><DT>signed text</DT>"; out holds
 * 4200 bytes.
 * Codes: SECUREMSG_ERR_NULL_BUFFER (out NULL), SECUREMSG_ERR_NO_XML_FORK (block
 * NULL), SECUREMSG_ERR_BAD_KEY_FOLDER, SECUREMSG_ERR_XML_NOT_FOUND,
 * SECUREMSG_ERR_XML_TOO_LONG, SECUREMSG_ERR_BASE64, SECUREMSG_ERR_SIGNER_CERTIFICATE,
 * SECUREMSG_ERR_BAD_SIGNATURE. */
SECUREMSG_API int64_t Zor2ExtractFromSignature(const char* block, const char* keyFolder, char* out, int64_t verbose);

/* ---- Messages ---------------------------------------------------------
 * Each call makes and releases its own objects. keyFolder holds the user
 * key files, the master key files, the signature private keys and the
 * signer certificates. Pass phrases of signers must be writable: they are
 * normalised in place (# $ & * - = @ become "_"). A messageId output holds
 * 1032 bytes.
 * Besides the codes listed with each function, reading a message can give
 * any code of the block trees (-73 to -82, -93, -117), of the key files and
 * the one-time-pad cipher (-83, -84, -86, -87, -90, -91, -92 for a wrong hex
 * password, -107, -130, -131) and of the signatures (-68, -103, -104, -106);
 * building one any code of the key files and the signatures and the
 * "Building and reading messages" codes of securemsg_codes.h. Every
 * function here may also return SECUREMSG_ERR_BAD_PATH when it could not
 * make its objects, and the file codes (-1, -7, -8, -9, -43, -99) for its
 * files. */

/* Verifies an HTTPS block file (its signature, its sender "<F>" against the
 * signer, its routing) and prints on standard output
 * "<ERRCODE>code</ERRCODE>", with a non-zero resultFlag and on success
 * "<RESULT>routing XML</RESULT>", and "<SIGNATUREBLANC>sign block
 * </SIGNATUREBLANC>" whenever the sign block was read; the fragments also go
 * to the log file. A routing with more than one "<M>", more than one "<F>"
 * in "<M>", or an "<F>" outside "<M>" is refused with SECUREMSG_ERR_BAD_SIGNATURE.
 * Codes: SECUREMSG_ERR_XML_TOO_LONG (keyFolder over 2047 characters),
 * SECUREMSG_ERR_BAD_SIGNATURE, SECUREMSG_ERR_SIGNER_CERTIFICATE,
 * SECUREMSG_ERR_TOO_LARGE, the reading codes above. */
SECUREMSG_API int64_t Zor2ExtractRoutageOnlyFromHTTPSBlock(const char* path, int64_t unused, const char* keyFolder,
                                                           int64_t resultFlag, int64_t verbose);
/* The routing XML of a grey block file, printed as above (no sign block) and
 * handed to *routing when routing is not NULL (release it with
 * Zorv2FreeNativePtrStr). A grey block is not signed: nothing in its
 * routing is checked.
 * Codes: SECUREMSG_ERR_TOO_LARGE, the reading codes above. */
SECUREMSG_API int64_t Zor2ExtractRoutageOnlyFromGrisBlock(const char* path, int64_t unused, char** routing,
                                                          int64_t resultFlag, int64_t verbose);
/* One XML light value: the occurrence-th (from 1) "<tag>value</tag>" from
 * byte start of text on. out holds maximum + 1 bytes; a maximum of 0 takes
 * any length (out then holds strlen(text) + 1 bytes).
 * Codes: SECUREMSG_ERR_XML_NOT_FOUND (no such value, an argument NULL, start
 * outside text), SECUREMSG_ERR_XML_TOO_LONG (value over maximum, or maximum
 * negative). out is written only on success. */
SECUREMSG_API int64_t zor2ExtractSmallValueFromXMLLight(const char* text, const char* tag, int64_t occurrence,
                                                        char* out, int64_t start, int64_t maximum);
/* Decrypts a grey block file with the user key file its routing names (in
 * keyFolder) and that file's hexPassword (BuildHexPassword) into its red
 * block tree: *red receives it, NULL on failure. Hand the tree to
 * Zor2ConvertRedBlockToEml or Zor2ConvertRedBlockToEml2 (with an out
 * pointer), which release it.
 * Codes: SECUREMSG_ERR_NO_KEY_FILE_NAME, SECUREMSG_ERR_KEY_INTEGRITY (wrong hex
 * password), the reading codes above. */
SECUREMSG_API int64_t Zor2DecrypterfileGris(const char* path, const char* keyFolder, const char* hexPassword,
                                            TypV2BlockCell** red);
/* Builds a message from a text file and an attachment list (paths separated
 * by "|", or <PJZor2V2><NP>Base64 path</NP><NA>Base64 name</NA></PJZor2V2>
 * elements with nothing but blanks and line ends around or between them),
 * encrypted with the user key file keyName (hexPassword its hex password)
 * and signed by signerName, and writes its grey block (Zor2Crypterfilegris)
 * or its HTTPS block (Zor2Crypterfile) to outputPath; messageId (NULL or
 * 1032 bytes) receives the message id. A NULL or empty textPath means no
 * text; a text path that is no regular file gives SECUREMSG_ERR_OPEN, a
 * named text file that cannot be read whole gives its read error,
 * one that holds a zero byte SECUREMSG_ERR_TEXT_HAS_ZERO_BYTE, and nothing
 * is built.
 * Every message built is one that the readers below open and give back the
 * same routing values from, and that Zor2ConvertRedBlockToEml turns into a
 * mail. keyName holds 1 to 36 characters (the routing names the key file,
 * keyName + "." + three-digit year code, which the HTTPS reader takes up to
 * 40 characters), else SECUREMSG_ERR_BAD_NAME; signerName 1 to 34 (its
 * private key file name, signerName + ".x.NNN.key", holds at most 44), else
 * SECUREMSG_ERR_SIGNER_NAME. subject holds at most 4096 bytes (what the
 * mail conversion writes as a Subject, folded or not), else
 * SECUREMSG_ERR_SUBJECT_TOO_LONG; and it must be one that the mail can
 * cut into encoded words of whole characters (each at most 40 bytes: a
 * word ends before the first byte from its 34th on that begins a UTF-8
 * character), else SECUREMSG_ERR_SUBJECT_CHUNK. Any UTF-8 text cuts; a run
 * of bytes that begin no character (10xxxxxx or 11111xxx, such as text in
 * another character set) may not. to, cc, bcc and replyTo are lists of
 * addresses separated by ",": each address at most 255 bytes other than
 * blanks (a mail address, which the mail puts on a line of its own), else
 * SECUREMSG_ERR_ADDRESS_TOO_LONG; the lists themselves may be of any length.
 * keyName, signerName, to, cc, bcc, replyTo and sendDate must hold no
 * element mark: "<", an optional "/", ASCII letters or digits, ">" (such
 * as "<F>", "<M>" or "</D>"; an address with a display name,
 * "Bob <bob@x.fr>", holds none), or the call gives
 * SECUREMSG_ERR_ROUTING_VALUE. readyXml, when neither NULL nor empty, stands
 * in the routing in place of the sender and the recipients the library
 * writes: it must name signerName as the one "<F>" of the routing and hold
 * no mark of "M", "XS", "RESULT", "SIGNATUREBLANC", "GREY", "RED", "ROUT",
 * "XML", "DATA", "TEXT" or "PJ" (the elements the readers find the routing
 * by) nor of "C", "R", "I", "TE" or "S" (the elements the library writes
 * itself around it), or the call gives SECUREMSG_ERR_READY_ROUTING; each
 * address of its "<D>" and "<CC>" values is held to the limit above. All of
 * these are refused before any key file is read: no key material is spent,
 * nothing is written.
 * Codes: SECUREMSG_ERR_BAD_NAME, SECUREMSG_ERR_SIGNER_NAME,
 * SECUREMSG_ERR_SUBJECT_TOO_LONG, SECUREMSG_ERR_SUBJECT_CHUNK,
 * SECUREMSG_ERR_ADDRESS_TOO_LONG, SECUREMSG_ERR_ROUTING_VALUE,
 * SECUREMSG_ERR_READY_ROUTING,
 * SECUREMSG_ERR_NO_CONTENT, SECUREMSG_ERR_NO_RECIPIENT,
 * SECUREMSG_ERR_NO_RECIPIENT_TEXT, SECUREMSG_ERR_NO_SUBJECT, SECUREMSG_ERR_NO_SEND_DATE,
 * SECUREMSG_ERR_NO_SIGNER_PASS_PHRASE, SECUREMSG_ERR_BAD_ATTACHMENT_ENTRY,
 * SECUREMSG_ERR_TOO_MANY_ENTRIES, SECUREMSG_ERR_ATTACHMENT_TOO_LARGE,
 * SECUREMSG_ERR_TEXT_HAS_ZERO_BYTE,
 * SECUREMSG_ERR_BAD_HEX_KEY, SECUREMSG_ERR_RANDOM (nothing written, no key
 * material taken, messageId empty), the building codes above. */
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
/* Builds a message from a text in memory (keyPassPhrase: the pass phrase of
 * the user key file keyName, at most 64 characters; signerPassPhrase at
 * most 64) into an HTTPS block: *https receives it and *length its size in
 * bytes; release it with free (or ZorV2MyFreeClear(*https, *length)), never
 * with Zorv2FreeNativePtrStr: it is binary. messageId holds 1032 bytes.
 * Codes: SECUREMSG_ERR_NULL_INPUT (text, attachmentList, keyName, signerName,
 * keyPassPhrase, signerPassPhrase or keyFolder NULL, or signerPassPhrase
 * over 64 characters), SECUREMSG_ERR_BAD_HEX_KEY (keyPassPhrase over 64
 * characters), SECUREMSG_ERR_NO_RECIPIENT_TEXT, SECUREMSG_ERR_NO_SUBJECT,
 * SECUREMSG_ERR_NULL_SEND_DATE, SECUREMSG_ERR_NULL_BUFFER (https NULL),
 * SECUREMSG_ERR_NULL_LENGTH, SECUREMSG_ERR_NO_MESSAGE_ID_OUTPUT,
 * SECUREMSG_ERR_ROUTING_VALUE (keyName, signerName, to, cc, bcc, replyTo or
 * sendDate holds an element mark, as for Zor2Crypterfile), SECUREMSG_ERR_BAD_NAME
 * (keyName empty or over 36 characters), SECUREMSG_ERR_SIGNER_NAME
 * (signerName empty or over 34 characters), SECUREMSG_ERR_SUBJECT_TOO_LONG
 * (subject over 4096 bytes), SECUREMSG_ERR_SUBJECT_CHUNK (a subject that
 * the mail cannot cut into encoded words, as for Zor2Crypterfile),
 * SECUREMSG_ERR_ADDRESS_TOO_LONG (an address of to, cc, bcc or replyTo
 * over 255 bytes other than blanks): these are
 * refused before any key file is read, as for Zor2Crypterfile; and those of
 * Zor2Crypterfile. */
SECUREMSG_API int64_t Zor2CrypterMem(const char* text, const char* attachmentList, const char* keyName,
                                     const char* signerName, const char* keyPassPhrase, char* signerPassPhrase,
                                     const char* keyFolder, const char* to, const char* cc, const char* bcc,
                                     const char* replyTo, const char* subject, const char* sendDate,
                                     unsigned char** https, int64_t* length, char* messageId, int64_t verbose);
/* Decrypts length bytes of a grey block with the pass phrase of the user key
 * file its routing names into its red block tree as an XML text: *text
 * receives it (release it with Zorv2FreeNativePtrStr whenever it is not
 * NULL, also after a failure). The verbose form puts
 * "<GREY>routing XML</GREY>" first: the grey block's own routing, which
 * names every recipient, blind copies included.
 * Codes: SECUREMSG_ERR_NULL_INPUT (grey, keyFolder or keyPassPhrase NULL),
 * SECUREMSG_ERR_NULL_BUFFER (text NULL), SECUREMSG_ERR_NULL_TEXT (length
 * negative), SECUREMSG_ERR_TOO_LARGE (length over 1000000000, refused
 * before a byte of grey is read), SECUREMSG_ERR_EMPTY (empty pass
 * phrase), SECUREMSG_ERR_KEY_INTEGRITY (wrong pass phrase), SECUREMSG_ERR_NO_ROOM,
 * the reading codes above. */
SECUREMSG_API int64_t Zor2DecrypterGrisMem(const unsigned char* grey, int64_t length, const char* keyFolder,
                                           const char* keyPassPhrase, char** text);
SECUREMSG_API int64_t Zor2DecrypterGrisMemVerbose(const unsigned char* grey, int64_t length, const char* keyFolder,
                                                  const char* keyPassPhrase, char** text);

#ifdef __cplusplus
}
#endif

#endif /* SECUREMSG_H */
