#pragma once
// The work of the message plain functions of securemsg.h (which gives their
// buffers, result codes and what they print), with the instance creator
// given by the caller: each plain function makes its own creator and passes
// it here, and a test passes one that supplies failing objects.

#include "TypV2ErrorCode.h"

#include <cstdint>

class TypV2BlockCell;
class TypV2InstanceCreator;

namespace plainmessage {

// Zor2Crypterfile (withHttps) and Zor2Crypterfilegris: a block built from a
// text file and attachments into the file outputPath, which keeps what it
// held when the call fails.
TypV2ErrorCode buildBlockFile(TypV2InstanceCreator& creator, bool withHttps, const char* textPath,
                              const char* attachmentList, const char* keyName, const char* signerName,
                              const char* hexPassword, char* signerPassPhrase, const char* keyFolder, const char* to,
                              const char* cc, const char* bcc, const char* replyTo, const char* subject,
                              const char* sendDate, const char* readyXml, const char* outputPath, char* messageId,
                              int64_t verbose);

// Zor2CrypterMem: an HTTPS block built from a text in memory.
TypV2ErrorCode buildHttpsBlockInMemory(TypV2InstanceCreator& creator, const char* text, const char* attachmentList,
                                       const char* keyName, const char* signerName, const char* keyPassPhrase,
                                       char* signerPassPhrase, const char* keyFolder, const char* to, const char* cc,
                                       const char* bcc, const char* replyTo, const char* subject, const char* sendDate,
                                       unsigned char** https, int64_t* length, char* messageId, int64_t verbose);

// The routing readers: what they find is printed and logged at once, after
// the reading; the grey one also hands the routing out.
TypV2ErrorCode printHttpsRouting(TypV2InstanceCreator& creator, const char* path, const char* keyFolder,
                                 int64_t resultFlag, int64_t verbose);
TypV2ErrorCode printGreyRouting(TypV2InstanceCreator& creator, const char* path, char** routingOut, int64_t resultFlag,
                                int64_t verbose);

TypV2ErrorCode decryptGreyInMemory(TypV2InstanceCreator& creator, bool verbose, const unsigned char* grey,
                                   int64_t length, const char* keyFolder, const char* keyPassPhrase, char** textOut);
// decryptGreyInMemory, its result written to the library log.
TypV2ErrorCode decryptGreyInMemoryLogged(TypV2InstanceCreator& creator, bool verbose, const unsigned char* grey,
                                         int64_t length, const char* keyFolder, const char* keyPassPhrase,
                                         char** textOut);

TypV2ErrorCode decryptGreyFile(TypV2InstanceCreator& creator, const char* path, const char* keyFolder,
                               const char* hexPassword, TypV2BlockCell** red);

TypV2ErrorCode extractSmallValue(TypV2InstanceCreator& creator, const char* text, const char* tag, int64_t occurrence,
                                 char* out, int64_t start, int64_t maximum);

}  // namespace plainmessage
