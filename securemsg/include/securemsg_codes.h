#ifndef SECUREMSG_CODES_H
#define SECUREMSG_CODES_H
/*
 * Result codes of the secure-message library (and exit statuses of
 * ZorV2AESUtility, their low 8 bits). securemsg.h includes this header.
 *
 * 0 is success, a negative number a failure. The numbers are fixed: host
 * programs compare them. A few numbers carry more than one meaning (the
 * function that returned it tells which); their comment lists each one.
 * securemsg.h says, for every function, which codes it returns.
 */

#define SECUREMSG_OK 0 /* done */

/* Files. */
#define SECUREMSG_ERR_SYSTEM (-1)     /* a system call failed (lock, stat, close of a file) */
#define SECUREMSG_ERR_NOT_OPEN (-2)   /* file object not open | ZorV2AESUtility: -a neither e nor d */
#define SECUREMSG_ERR_WRITE (-7)      /* fewer bytes written than given, or a failed flush or close */
#define SECUREMSG_ERR_READ (-8)       /* fewer bytes read than asked */
#define SECUREMSG_ERR_OPEN (-9)       /* a file cannot be opened, or a destination is a folder, FIFO or device */
#define SECUREMSG_ERR_NOT_FOUND (-43) /* the file does not open for reading */
#define SECUREMSG_ERR_BAD_PATH (-99)  /* path null or too long | objects not made | ZorV2AESUtility: code not 41 long */
#define SECUREMSG_ERR_NO_FILE_ACCESS (-101) /* the file object has no file access */

/* Arguments. */
#define SECUREMSG_ERR_NULL_LENGTH (-59)      /* null length output */
#define SECUREMSG_ERR_NULL_BUFFER (-60)      /* null output buffer */
#define SECUREMSG_ERR_EMPTY (-61)            /* empty input (file, pass phrase) or unusable name */
#define SECUREMSG_ERR_NULL_INPUT (-62)       /* a needed input is null */
#define SECUREMSG_ERR_NO_POINTER (-77)       /* the pointer holds no text (or no tree) */
#define SECUREMSG_ERR_BAD_HEX_KEY (-88)      /* hex key null or not 32 bytes, or a pass phrase over 64 characters */
#define SECUREMSG_ERR_NULL_TEXT (-89)        /* null text, or negative position or length */
#define SECUREMSG_ERR_NULL_OUTPUT (-102)     /* null output or null pointer */
#define SECUREMSG_ERR_NULL_BUFFER_ARG (-105) /* null buffer or output path */
#define SECUREMSG_ERR_BAD_CAPACITY (-179)    /* output capacity of 0 or less */

/* Resources. */
#define SECUREMSG_ERR_RANDOM (-52)         /* the system's random source gave no bytes: nothing was made or written */
#define SECUREMSG_ERR_MEMORY (-96)         /* memory exhausted: an object or a buffer cannot be made */
#define SECUREMSG_ERR_CRYPTO_FAILED (-125) /* the crypto library refused an operation for a cause no other code names */

/* Texts, lists and XML light values. */
#define SECUREMSG_ERR_LIST_FULL (-53)         /* list splitting reached its capacity */
#define SECUREMSG_ERR_NOT_KEY_YEAR (-56)      /* suffix is not a key year code */
#define SECUREMSG_ERR_XML_NOT_FOUND (-69)     /* XML light value missing (or its start outside the text) */
#define SECUREMSG_ERR_XML_TOO_LONG (-70)      /* value longer than its maximum, or of the wrong length */
#define SECUREMSG_ERR_BASE64 (-71)            /* Base64 coding failed (a value that is no Base64) */
#define SECUREMSG_ERR_BAD_NAME (-87)          /* key file or user name null, too short or too long */
#define SECUREMSG_ERR_ADDRESS_TOO_LONG (-108) /* mail address of 256 characters or more; a mail line over 998 */
#define SECUREMSG_ERR_NO_ROOM (-109)          /* the result does not fit the output */

/* Key-file over-encryption (zorvanelv2aesutility, ZorV2AESUtility). */
#define SECUREMSG_ERR_KEY_LENGTH (-32)      /* hex key does not give 32 bytes */
#define SECUREMSG_ERR_AES_LENGTH (-34)      /* encrypted value not a multiple of 16 bytes (mbed TLS's AES error) */
#define SECUREMSG_ERR_DIGEST_MISMATCH (-98) /* wrong code or -c, empty or damaged source | key report: bad area size */
#define SECUREMSG_ERR_NOT_BLOCK_MULTIPLE (-100) /* over-encrypted file length not a multiple of 32 */
#define SECUREMSG_ERR_BAD_CHUNK_SIZE (-120)     /* chunk size neither 0 nor a positive multiple of 32 */
#define SECUREMSG_ERR_BAD_MODE (-190)           /* mode neither 0 nor 1 */
#define SECUREMSG_ERR_CODE_TOO_LONG (-191)      /* installation code longer than 41 characters */
#define SECUREMSG_ERR_CODE_TOO_SHORT (-192)     /* installation code shorter than 36 characters */
#define SECUREMSG_ERR_CODE_TOO_FEW_CHARS (-193) /* installation code with fewer than 32 characters other than "-" */

/* Public-key AES texts. */
#define SECUREMSG_ERR_PRIVATE_KEY (-95)  /* private key file unreadable, not RSA, or wrong pass phrase */
#define SECUREMSG_ERR_CERTIFICATE (-501) /* certificate unusable, not RSA, or RSA encryption failed */
#define SECUREMSG_ERR_RSA_DECRYPT (-502) /* RSA decryption failed or did not give a 32-byte key */

/* Block trees and their flat form. */
#define SECUREMSG_ERR_FLAT_DIGEST (-73)   /* flat digest trailer does not match */
#define SECUREMSG_ERR_FLAT_OVERRUN (-74)  /* a block's XML and data run past the end of its chain */
#define SECUREMSG_ERR_FLAT_SHORT (-75)    /* too few bytes for the trailer or a block header */
#define SECUREMSG_ERR_NO_XML_FORK (-76)   /* XML length without an XML fork | null sign block */
#define SECUREMSG_ERR_FLAT_NO_ROOM (-78)  /* the flat form does not fit its capacity */
#define SECUREMSG_ERR_FLAT_BAD_FLAG (-79) /* a block with data whose superblock flag is not 0 */
#define SECUREMSG_ERR_BLOCK_KIND (-80)    /* data for a superblock, or sub-blocks for a leaf */
#define SECUREMSG_ERR_NULL_BLOCK (-81)    /* null block */
#define SECUREMSG_ERR_BLOCK_NAME (-82)    /* null block name, or a leaf name of 5 characters or more */
#define SECUREMSG_ERR_TOO_LARGE (-93)     /* block name over 5 characters | data or HTTPS/grey block over 10^9 bytes */
#define SECUREMSG_ERR_BLOCK_TOO_DEEP (-117) /* flat data nests its blocks deeper than any message does */
#define SECUREMSG_ERR_V1_STRUCT_FULL (-119) /* older-version structure: 100 texts or 100 attachments held */

/* Key files, the one-time-pad message cipher and signatures. */
#define SECUREMSG_ERR_BAD_SIGNATURE (-68) /* signature not verified or payload unreadable; sender is not the signer */
#define SECUREMSG_ERR_SIGNATURE_TOO_LONG (-72) /* signature longer than its buffer */
#define SECUREMSG_ERR_SIGNER_NAME (-66) /* signer name absent, empty or over 34 characters | null sign name output */
#define SECUREMSG_ERR_DATA_BEFORE_START (-83)      /* green block: data end before data start */
#define SECUREMSG_ERR_DATA_END_AT_ZERO (-84)       /* green block: data end at 0 */
#define SECUREMSG_ERR_BAD_KEY_FOLDER (-86)         /* key folder null or of 2048 characters or more */
#define SECUREMSG_ERR_BAD_OPEN_MODE (-90)          /* key file open mode other than 0 and 1 */
#define SECUREMSG_ERR_AES_SETUP (-91)              /* the AES object of a key file cannot be set up */
#define SECUREMSG_ERR_KEY_INTEGRITY (-92)          /* wrong hex password, or a damaged key file header or IV area */
#define SECUREMSG_ERR_SIGN_FAILED (-94)            /* RSA signing failed (text too long for the key in mode 0) */
#define SECUREMSG_ERR_NO_SIGN_KEY (-103)           /* no signature private key file for the signer */
#define SECUREMSG_ERR_PASS_PHRASE_MISMATCH (-104)  /* wrong pass phrase for the signature private key */
#define SECUREMSG_ERR_SIGNER_CERTIFICATE (-106)    /* signer certificate missing, unreadable or failing its check */
#define SECUREMSG_ERR_OFFSET_OUT_OF_RANGE (-107)   /* key stream or one-time password offset outside its area */
#define SECUREMSG_ERR_MALFORMED_GREEN_BLOCK (-130) /* green block too short for its offsets, or RN length below 2 */
#define SECUREMSG_ERR_EMPTY_KEY_STREAM (-131)      /* master key file without key stream */

/* Building and reading messages. */
#define SECUREMSG_ERR_ATTACHMENT_TOO_LARGE (-54)  /* an attachment of more than 500000000 bytes */
#define SECUREMSG_ERR_TOO_MANY_ENTRIES (-55)      /* attachment list: a 100th entry */
#define SECUREMSG_ERR_NO_KEY_FILE_NAME (-57)      /* routing XML without "<C>" (or one over 40 characters) */
#define SECUREMSG_ERR_NO_RECIPIENT (-63)          /* no recipient in to, cc and bcc */
#define SECUREMSG_ERR_NO_CONTENT (-64)            /* neither text nor attachment list */
#define SECUREMSG_ERR_NO_SUBJECT (-65)            /* subject absent */
#define SECUREMSG_ERR_NO_SIGNER_PASS_PHRASE (-67) /* signer pass phrase absent or empty */
#define SECUREMSG_ERR_NO_SEND_DATE (-110)         /* send date absent */
#define SECUREMSG_ERR_GREEN_TOO_LARGE (-111)      /* a green or ZORV block of more than 1000000000 bytes */
#define SECUREMSG_ERR_NO_RECIPIENT_TEXT (-112)    /* to, cc, bcc or reply-to absent */
#define SECUREMSG_ERR_NULL_SEND_DATE (-113)       /* send date absent (Zor2CrypterMem) */
#define SECUREMSG_ERR_NO_MESSAGE_ID_OUTPUT (-114) /* message id output absent */
#define SECUREMSG_ERR_BAD_ATTACHMENT_ENTRY (-116) /* attachment list: malformed entry, NP or NA missing or too long */
#define SECUREMSG_ERR_TEXT_HAS_ZERO_BYTE (-118)   /* the message text file, or a mail subject, holds a zero byte */
#define SECUREMSG_ERR_ROUTING_VALUE (-121)        /* a routing value holds an element mark ("<F>", "</D>", ...) */
#define SECUREMSG_ERR_READY_ROUTING (-122)        /* ready routing: not one "<F>", the signer; or "<S>", "<C>"... */
#define SECUREMSG_ERR_SUBJECT_TOO_LONG (-123)     /* subject over 4096 bytes: more than the mail conversion takes */

/* MIME mail output. */
#define SECUREMSG_ERR_BAD_MAIL_DATE (-115)    /* send date neither 19 nor 24 characters long */
#define SECUREMSG_ERR_SUBJECT_CHUNK (-175)    /* a subject word would grow past 40 bytes: no mail, nothing built */
#define SECUREMSG_ERR_NO_ATTACHMENT (-200)    /* no attachment */
#define SECUREMSG_ERR_EMPTY_ATTACHMENT (-201) /* empty attachment */

#endif /* SECUREMSG_CODES_H */
