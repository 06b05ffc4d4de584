#pragma once
/* Result codes of the secure-message library and of ZorV2AESUtility, for
 * C++: the names below. A C source that includes this header gets the C
 * names of securemsg_codes.h instead (the same numbers). */
#ifndef __cplusplus
#include "securemsg_codes.h"
#else
// 0 is success, a failure a negative number. The numbers are fixed: host
// programs and the key download compare them, and the command line hands
// them out as its exit status. A few numbers carry more than one meaning
// (the function that returns it tells which); securemsg_codes.h lists them.

#include <cstdint>

using TypV2ErrorCode = std::int64_t;

namespace ZorErr {
constexpr TypV2ErrorCode kOk = 0;

// Files and the file object.
constexpr TypV2ErrorCode kSystem = -1;          // a system call failed, or a bad open mode
constexpr TypV2ErrorCode kNotOpen = -2;         // file object not open
constexpr TypV2ErrorCode kWrite = -7;           // fewer bytes written than given, failed flush or close
constexpr TypV2ErrorCode kRead = -8;            // fewer bytes read than asked
constexpr TypV2ErrorCode kOpen = -9;            // the file cannot be opened
constexpr TypV2ErrorCode kNotFound = -43;       // Exists: the file does not open for reading
constexpr TypV2ErrorCode kNullLength = -59;     // null length / count out-parameter
constexpr TypV2ErrorCode kNullBuffer = -60;     // null output buffer
constexpr TypV2ErrorCode kEmpty = -61;          // empty input (file, pass phrase) or unusable name
constexpr TypV2ErrorCode kNullInput = -62;      // a needed input is null
constexpr TypV2ErrorCode kNoPointer = -77;      // the pointer holds no text
constexpr TypV2ErrorCode kNoFileAccess = -101;  // base file object: no file access
constexpr TypV2ErrorCode kBadPath = -99;        // path null or longer than 256 characters
constexpr TypV2ErrorCode kFileTooLarge = -93;   // whole-file read: a regular file reports more than is taken

// Utilities.
constexpr TypV2ErrorCode kListFull = -53;          // list splitting reached the capacity
constexpr TypV2ErrorCode kNotKeyYear = -56;        // suffix is not a key year code
constexpr TypV2ErrorCode kXmlNotFound = -69;       // XML light value missing
constexpr TypV2ErrorCode kXmlTooLong = -70;        // value longer than its maximum (or of the wrong length)
constexpr TypV2ErrorCode kBase64 = -71;            // Base64 coding failed
constexpr TypV2ErrorCode kBadName = -87;           // key file name null, too short or too long
constexpr TypV2ErrorCode kBadHexKey = -88;         // hex key null or not 32 bytes (plain functions)
constexpr TypV2ErrorCode kNullText = -89;          // null text, or negative position/length
constexpr TypV2ErrorCode kMemory = -96;            // an object or a buffer cannot be made
constexpr TypV2ErrorCode kRandom = -52;            // the random source gave no bytes: nothing was made
constexpr TypV2ErrorCode kCryptoFailed = -125;     // the crypto library refused an operation for another cause
constexpr TypV2ErrorCode kNullOutput = -102;       // null output or null pointer
constexpr TypV2ErrorCode kNullBufferArg = -105;    // null buffer / output path
constexpr TypV2ErrorCode kAddressTooLong = -108;   // mail address of 256 characters or more; a mail line over 998
constexpr TypV2ErrorCode kNoRoom = -109;           // the text does not fit
constexpr TypV2ErrorCode kNoAttachment = -200;     // MIME: no attachment
constexpr TypV2ErrorCode kEmptyAttachment = -201;  // MIME: empty attachment

// Key-file over-encryption and its command line.
constexpr TypV2ErrorCode kBadAction = -2;           // command line: -a is neither e nor d
constexpr TypV2ErrorCode kKeyLength = -32;          // hex key does not give 32 bytes
constexpr TypV2ErrorCode kAesLength = -34;          // encrypted value not a multiple of 16 bytes (mbed TLS's AES error)
constexpr TypV2ErrorCode kDigestMismatch = -98;     // wrong installation code, wrong layer flag, damaged file
constexpr TypV2ErrorCode kCodeLength = -99;         // command line: installation code not 41 characters
constexpr TypV2ErrorCode kNotBlockMultiple = -100;  // over-encrypted file length not a multiple of 32
constexpr TypV2ErrorCode kBadChunkSize = -120;      // chunk size neither 0 nor a positive multiple of 32
constexpr TypV2ErrorCode kBadMode = -190;           // zorvanelv2aesutility: mode neither 0 nor 1
constexpr TypV2ErrorCode kCodeTooLong = -191;       // installation code longer than 41 characters
constexpr TypV2ErrorCode kCodeTooShort = -192;      // installation code shorter than 36 characters
constexpr TypV2ErrorCode kCodeTooFewChars = -193;   // fewer than 32 characters other than "-"

// Public-key AES functions.
constexpr TypV2ErrorCode kPrivateKey = -95;    // private key file unreadable or wrong pass phrase
constexpr TypV2ErrorCode kCertificate = -501;  // certificate unusable or RSA encryption failed
constexpr TypV2ErrorCode kRsaDecrypt = -502;   // RSA decryption failed or not a 32-byte key

// Block trees and their flat format.
constexpr TypV2ErrorCode kFlatDigest = -73;       // flat digest trailer does not match
constexpr TypV2ErrorCode kFlatOverrun = -74;      // a block's XML and data run past the end of its chain
constexpr TypV2ErrorCode kFlatShort = -75;        // too few bytes for the trailer or a block header
constexpr TypV2ErrorCode kNoXmlFork = -76;        // XML length without an XML fork; no XML output
constexpr TypV2ErrorCode kFlatNoRoom = -78;       // the flat form does not fit the capacity
constexpr TypV2ErrorCode kFlatBadFlag = -79;      // a block with data whose superblock flag is not 0
constexpr TypV2ErrorCode kBlockKind = -80;        // data for a superblock, or sub-blocks for a leaf
constexpr TypV2ErrorCode kNullBlock = -81;        // null block
constexpr TypV2ErrorCode kBlockName = -82;        // null name or a leaf name of 5 characters or more
constexpr TypV2ErrorCode kBlockNameLength = -93;  // block name longer than 5 characters
constexpr TypV2ErrorCode kBlockTooDeep = -117;    // flat data nests its blocks deeper than any message does

// Key files, the one-time-pad message cipher and signatures.
constexpr TypV2ErrorCode kBadSignature = -68;      // a signature does not verify, or its payload cannot be decoded
constexpr TypV2ErrorCode kSignatureTooLong = -72;  // signature longer than its buffer
constexpr TypV2ErrorCode kNullSignBlock = -76;     // null sign block
constexpr TypV2ErrorCode kNullSignName = -66;      // null sign name output
constexpr TypV2ErrorCode kDataBeforeStart = -83;   // green block: data end before data start
constexpr TypV2ErrorCode kDataEndAtZero = -84;     // green block: data end at 0
constexpr TypV2ErrorCode kBadKeyFolder = -86;      // key folder null or of 2048 characters or more
constexpr TypV2ErrorCode kBadOpenMode = -90;       // key file open mode other than 0 and 1 (2 would empty the file)
constexpr TypV2ErrorCode kAesSetup = -91;          // the AES object of a key file cannot be set up
constexpr TypV2ErrorCode kKeyIntegrity = -92;      // wrong hex password, damaged key file header or IV area
constexpr TypV2ErrorCode kDataTooLong = -93;       // data of 1000000001 bytes or more to digest
constexpr TypV2ErrorCode kSignFailed = -94;        // RSA signing failed
constexpr TypV2ErrorCode kAreaTooLarge = -98;      // key file report: an area of 0 bytes or not smaller than the file
constexpr TypV2ErrorCode kNoSignKey = -103;        // no signature private key file for the signer
constexpr TypV2ErrorCode kPassPhraseMismatch = -104;   // wrong pass phrase for the signature private key
constexpr TypV2ErrorCode kSignerCertificate = -106;    // signer certificate missing, unreadable or failing its check
constexpr TypV2ErrorCode kOffsetOutOfRange = -107;     // key stream or one-time password offset outside its area
constexpr TypV2ErrorCode kMalformedGreenBlock = -130;  // green block too short for its offsets, or RN length below 2
constexpr TypV2ErrorCode kEmptyKeyStream = -131;       // master key file without key stream

// Message building and reading, and the message plain functions.
constexpr TypV2ErrorCode kAttachmentTooLarge = -54;   // an attachment of more than 500000000 bytes
constexpr TypV2ErrorCode kTooManyEntries = -55;       // attachment list: a 100th entry
constexpr TypV2ErrorCode kNoKeyFileName = -57;        // routing XML without "<C>" (or one over 40 characters)
constexpr TypV2ErrorCode kNoRecipient = -63;          // no recipient in to, cc and bcc
constexpr TypV2ErrorCode kNoContent = -64;            // neither text nor attachment list
constexpr TypV2ErrorCode kNoSubject = -65;            // subject absent
constexpr TypV2ErrorCode kBadSignerName = -66;        // signer name absent, empty or over 34 characters
constexpr TypV2ErrorCode kNoSignerPassPhrase = -67;   // signer pass phrase absent or empty
constexpr TypV2ErrorCode kBlockTooLarge = -93;        // an HTTPS or grey block of more than 1000000000 bytes
constexpr TypV2ErrorCode kNoSendDate = -110;          // send date absent
constexpr TypV2ErrorCode kGreenTooLarge = -111;       // a green or ZORV block of more than 1000000000 bytes
constexpr TypV2ErrorCode kNoRecipientText = -112;     // to, cc, bcc or reply-to absent
constexpr TypV2ErrorCode kNullSendDate = -113;        // send date absent (in-memory builder)
constexpr TypV2ErrorCode kNoMessageIdOutput = -114;   // message id output absent
constexpr TypV2ErrorCode kBadAttachmentEntry = -116;  // attachment entry without NP or NA, or with a longer one
constexpr TypV2ErrorCode kTextHasZeroByte = -118;     // the message text file, or a mail subject, holds a zero byte
constexpr TypV2ErrorCode kV1StructFull = -119;        // older-version structure: 100 texts or 100 attachments held
constexpr TypV2ErrorCode kRoutingValue = -121;        // a routing value holds an element mark the readers parse
constexpr TypV2ErrorCode kReadyRouting = -122;        // ready routing not naming the signer alone, or with "<S>"...
constexpr TypV2ErrorCode kSubjectTooLong = -123;      // a subject over 4096 bytes, the mail's folding room

// MIME mail output and its text encoders.
constexpr TypV2ErrorCode kBadMailDate = -115;   // send date neither 19 nor 24 characters long
constexpr TypV2ErrorCode kSubjectChunk = -175;  // a subject word would grow past 40 bytes: no mail, nothing built
constexpr TypV2ErrorCode kBadCapacity = -179;   // output capacity of 0 or less
}  // namespace ZorErr
#endif
